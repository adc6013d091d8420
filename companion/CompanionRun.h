#pragma once

#include <atomic>
#include <string>

#include "platform/Clock.h"

// What the companion's runs need to know of their surroundings; built once in main().
struct CCompanionContext {
    std::string appDir;    // the executable's folder, ending in "/" (Support.ini lives there)
    std::string workDir;   // the working folder, ending in "/" (db.sqlite lives there)
    std::string hiveRoot;  // root folder of the settings hive
    IClock* clock = nullptr;
};

// Counts of one run, for the exit status and the log's end line.
struct CCompanionRunResult {
    bool catalogueOpened = false;
    bool aborted = false;      // stopped early by the abort flag
    int copied = 0;            // copied and recorded
    int copyFailed = 0;        // " Copy Failed"
    int unreadable = 0;        // " Skipped, cannot be read"
    int unrecorded = 0;        // " Copy OK, but not recorded in database"
    bool flushFailed = false;  // the copies could not be flushed to disk at the end
    // Every selected file copied, recorded and flushed.
    bool Complete() const {
        return catalogueOpened && !aborted && copyFailed == 0 && unreadable == 0 && unrecorded == 0 &&
               !flushFailed;
    }
};

// One backup run with the stored settings: BackupFolder and ServiceSupport from appDir's Support.ini,
// source folders from the catalogue in workDir. Log lines go to standard error. The service is not
// stopped or restarted (this is the service). When *abortFlag becomes non-zero the run finishes the
// file in hand, closes the catalogue and returns.
CCompanionRunResult RunStoredBackup(const CCompanionContext& context, const std::atomic<int>* abortFlag);

// "-backup-now": RunStoredBackup in the foreground while holding the service's lock file, so a
// scheduled run and the window's stop-and-wait see it as busy. Returns the exit status: 0 only when
// the run was Complete().
int RunBackupNow(const CCompanionContext& context, const std::atomic<int>* abortFlag);
