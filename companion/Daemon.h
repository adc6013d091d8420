#pragma once

#include "companion/CompanionRun.h"

// The scheduler daemon (ArkelleService started with no switch, normally by the systemd user manager):
// follows the stored schedule, runs each due backup while holding the lock file, and exits 0 on
// SIGTERM or SIGINT. Returns the process's exit status.
int RunDaemon(const CCompanionContext& context);
