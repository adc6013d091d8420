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
#include "platform/Clock.h"
#include "platform/Process.h"
#include "settings/Registry.h"

#if __has_include("companion/Daemon.h")
#include "companion/Daemon.h"
#define QUILLARC_HAVE_DAEMON 1
#endif
#if __has_include("companion/UnitInstall.h")
#include "companion/UnitInstall.h"
#define QUILLARC_HAVE_UNIT_INSTALL 1
#endif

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

std::string WorkingDirectory() {
    std::vector<char> buffer(4096);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) return "./";
        buffer.resize(buffer.size() * 2);
    }
    std::string dir(buffer.data());
    if (dir.empty() || dir.back() != '/') dir.push_back('/');
    return dir;
}

[[maybe_unused]] int NotAvailable(const char* what) {
    std::fprintf(stderr, "ArkelleService: %s is not available yet\n", what);
    return 1;
}

int Usage() {
    std::fprintf(stderr, "usage: ArkelleService [-backup-now | -service | -unregserver]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    if (argc > 2) return Usage();

    CSystemClock clock;
    CCompanionContext context;
    context.appDir = ExecutableDirectory();
    context.workDir = WorkingDirectory();
    context.hiveRoot = CRegistryHive::DefaultRoot();
    context.clock = &clock;

    if (argc == 1) {
#ifdef QUILLARC_HAVE_DAEMON
        return RunDaemon(context);
#else
        return NotAvailable("the scheduler");
#endif
    }
    const std::string command = argv[1];
    if (command == "-backup-now") {
        InstallStopHandlers();
        return RunBackupNow(context, &g_stopRequested);
    }
    if (command == "-service") {
#ifdef QUILLARC_HAVE_UNIT_INSTALL
        return RegisterService(context);
#else
        return NotAvailable("-service");
#endif
    }
    if (command == "-unregserver") {
#ifdef QUILLARC_HAVE_UNIT_INSTALL
        return UnregisterService(context);
#else
        return NotAvailable("-unregserver");
#endif
    }
    return Usage();
}
