#pragma once

#include <atomic>
#include <string>

#include "engine/run/BackupRun.h"
#include "platform/Clock.h"

// What the companion's runs need to know of their surroundings; built once in main().
struct CCompanionContext {
    std::string appDir;    // the executable's folder, ending in "/" (Support.ini lives there)
    std::string workDir;   // the working folder, ending in "/" (db.sqlite lives there)
    std::string hiveRoot;  // root folder of the settings hive
    IClock* clock = nullptr;
    // Off only where a benchmark measures what the manifest costs.
    bool writeManifest = true;
};

// The companion reports a run by the run's own counts (exit status and the log's end line).
using CCompanionRunResult = CBackupRunSummary;

// One backup run with the stored settings: BackupFolder and ServiceSupport from appDir's Support.ini,
// source folders from the catalogue in workDir. Log lines go to standard error. The service is not
// stopped or restarted (this is the service). When *abortFlag becomes non-zero the run finishes the
// file in hand, closes the catalogue and returns.
CCompanionRunResult RunStoredBackup(const CCompanionContext& context, const std::atomic<int>* abortFlag);

// "-backup-now": RunStoredBackup in the foreground while holding the service's lock file, so a
// scheduled run and the window's stop-and-wait see it as busy, and records the run's end for the
// service's catch-up. No lock, no run: a lock held elsewhere or unusable ends it with one line.
// Returns the exit status: 0 only when the run was Complete().
int RunBackupNow(const CCompanionContext& context, const std::atomic<int>* abortFlag);
