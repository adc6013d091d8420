#pragma once

#include <functional>
#include <string>

#include "engine/run/BackupRun.h"

// After the window's run, which gave the lock file back when it restarted the service: with the
// lock taken again, a prune of `backupFolder` by the rules of Support.ini in `appFolder`. A lock
// that someone else holds by then (the service's catch-up) leaves the prune to that run.
void PruneAfterWindowRun(const std::string& appFolder, const std::string& cataloguePath,
                         const std::string& backupFolder, const CBackupRunSummary& summary,
                         const std::function<void(const std::string&)>& log);
