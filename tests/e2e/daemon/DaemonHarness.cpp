// The scheduler daemon as ArkelleService runs it, with the periods given on the command line, so the
// end-to-end tests need not wait for the program's own periods:
//     DaemonHarness <schedule poll ms> <lock retry ms>
#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "companion/Daemon.h"
#include "platform/Clock.h"
#include "platform/Process.h"
#include "settings/Registry.h"

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    if (argc != 3) {
        std::fprintf(stderr, "usage: DaemonHarness <schedule poll ms> <lock retry ms>\n");
        return 2;
    }
    CSystemClock clock;
    CCompanionContext context;
    context.appDir = ExecutableDirectory();
    context.workDir = "./";
    context.hiveRoot = CRegistryHive::DefaultRoot();
    context.clock = &clock;
    CDaemonOptions options;
    options.schedulePollMs = std::atoi(argv[1]);
    options.lockRetryMs = std::atoi(argv[2]);
    return RunDaemon(context, options);
}
