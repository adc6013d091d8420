#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "engine/catalogue/Catalogue.h"
#include "engine/manifest/RecoveryReport.h"

// What checking backup copies against their manifests found.
struct CVerifyReport {
    bool folderRead = true;
    std::uint64_t sets = 0;
    std::uint64_t checked = 0;     // copies read and hashed
    std::uint64_t sound = 0;       // of them, the hash and size their line gives
    std::uint64_t damaged = 0;     // read, but another hash or size, or unreadable
    std::uint64_t missing = 0;     // recorded in the catalogue, or named in a closed run, but not there
    std::uint64_t unchecked = 0;   // copies (or links) in a set that no manifest line checks
    std::uint64_t badLines = 0;    // manifest lines skipped
    std::uint64_t setsUnread = 0;  // set folders that could not be opened
    std::uint64_t setsLive = 0;    // sets a run is writing now, left to it
    std::uint64_t temporariesRemoved = 0;  // of runs that are gone
    bool aborted = false;
    bool stampFound = true;  // the asked-for set exists

    bool AllSound() const {
        return folderRead && stampFound && !aborted && damaged == 0 && missing == 0 && unchecked == 0 &&
               badLines == 0 && setsUnread == 0;
    }
};

// Reads every copy of the set `stamp` of `backupFolder` (every set when `stamp` is empty) once and
// compares it with its manifest line, reporting each missing and damaged copy by name on `log`.
// `catalogue` (may be null) tells which copies were named: a line whose copy is not there and has no
// row is a copy that never got its name, not a lost one. Copies in the type folders that no line
// names (with a row or without) are reported as not checkable, and so are links in a set; no link
// below the backup folder is followed. A set that a live run is writing is left to it. Hidden
// temporaries of runs that are gone are removed first. `progress` gets bytes read of bytes to read.
// Stops soon after `abortFlag` is set.
CVerifyReport VerifySets(const std::string& backupFolder, const std::string& stamp, CCatalogue* catalogue,
                         const CRecoveryLog& log, const CRecoveryProgress& progress,
                         const std::atomic<int>* abortFlag);

// The log line that sums up a check.
std::string DescribeVerify(const CVerifyReport& report);
