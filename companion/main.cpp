#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "companion/CompanionRun.h"
#include "companion/Daemon.h"
#include "companion/ManifestCommands.h"
#include "companion/UnitInstall.h"
#include "platform/Clock.h"
#include "platform/Process.h"
#include "platform/Signals.h"
#include "settings/Registry.h"

namespace {

// Set by SIGTERM or SIGINT during -backup-now: the run finishes the file in hand and ends.
std::atomic<int> g_stopRequested{0};

void OnStopSignal(int) {
    g_stopRequested.store(1);
}

void InstallStopHandlers() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

int Usage() {
    std::fprintf(stderr,
                 "usage: ArkelleService [-backup-now | -service | -unregserver | -rebuild-catalogue FOLDER |"
                 " -verify [STAMP]]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    KeepFileSignalsHarmless();
    std::setlocale(LC_ALL, "");
    if (argc > 3) return Usage();

    CSystemClock clock;
    CCompanionContext context;
    context.appDir = ExecutableDirectory();
    context.workDir = WorkingDirectory();
    context.hiveRoot = CRegistryHive::DefaultRoot();
    context.clock = &clock;

    if (argc == 1) {
        return RunDaemon(context);
    }
    const std::string command = argv[1];
    const std::string argument = argc > 2 ? argv[2] : "";
    if (command == "-rebuild-catalogue") {
        return argc == 3 ? RunRebuildCatalogue(context, argument) : Usage();
    }
    if (command == "-verify") {
        InstallStopHandlers();
        return RunVerify(context, argument, &g_stopRequested);
    }
    if (argc > 2) return Usage();
    if (command == "-backup-now") {
        InstallStopHandlers();
        return RunBackupNow(context, &g_stopRequested);
    }
    if (command == "-service") {
        return RegisterService(context);
    }
    if (command == "-unregserver") {
        return UnregisterService(context);
    }
    return Usage();
}
