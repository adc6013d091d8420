#pragma once

#include <functional>
#include <string>

#include "companion/CompanionRun.h"

// What the scheduler daemon takes besides the companion's context. The programs use the defaults;
// tests shorten the periods and stop the daemon through `stopFd`.
struct CDaemonOptions {
    // How often the stored schedule is read again.
    int schedulePollMs = 2000;
    // How long a due run waits before trying again when another process holds the lock file.
    int lockRetryMs = 3000;
    // The lock file; LocateLockFile() at each run when empty.
    std::string lockFilePath;
    // When this descriptor becomes readable the daemon stops as on SIGTERM; -1 for none.
    int stopFd = -1;
    // The daemon's own lines; standard error (the journal) when empty. Called on the daemon's thread.
    std::function<void(const std::string&)> log;
    // The D-Bus address desktop notifications go to; the user's session bus when empty.
    std::string notificationBus;
};

// The scheduler daemon (ArkelleService started with no switch, normally by the systemd user manager):
// follows the stored schedule, runs each due backup while holding the lock file, stores each run's
// result in the hive, tells the desktop when a run had problems or a missed slot is made up, and
// exits 0 on SIGTERM or SIGINT. Returns the process's exit status.
int RunDaemon(const CCompanionContext& context, const CDaemonOptions& options = {});
