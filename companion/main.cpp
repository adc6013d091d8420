#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "companion/CommandLine.h"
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

}  // namespace

int main(int argc, char** argv) {
    KeepFileSignalsHarmless();
    std::setlocale(LC_ALL, "");

    CSystemClock clock;
    CCompanionContext context;
    context.appDir = ExecutableDirectory();
    context.workDir = WorkingDirectory();
    context.hiveRoot = CRegistryHive::DefaultRoot();
    context.clock = &clock;

    if (argc == 1) {
        return RunDaemon(context);
    }
    const std::vector<std::string> args(argv + 1, argv + argc);
    // The switches that need this function's signal handling, with the arguments the table gives them;
    // wrong arguments, the settings switches, -status and --help go through the table.
    const CSwitch* known = FindSwitch(args[0]);
    if (known != nullptr && TakesArguments(*known, argc - 2)) {
        const std::string command = known->name;
        if (command == "-verify") {
            InstallStopHandlers();
            return RunVerify(context, argc == 3 ? argv[2] : "", &g_stopRequested);
        }
        if (command == "-backup-now") {
            InstallStopHandlers();
            return RunBackupNow(context, &g_stopRequested);
        }
        if (command == "-service") return RegisterService(context);
        if (command == "-unregserver") return UnregisterService(context);
    }
    return RunCommandLine(context, args);
}
