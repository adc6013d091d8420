#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/Catalogue.h"

// Where recovery, rebuild and verify write their report lines, and how far they are.
using CRecoveryLog = std::function<void(const std::string&)>;
// Sets (or bytes, for verify) done so far of the total.
using CRecoveryProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// What mending or rebuilding a catalogue from a backup folder did.
struct CRecoveryReport {
    bool folderRead = true;           // the backup folder could be listed
    std::uint64_t sets = 0;           // backup sets looked at
    std::uint64_t rowsAdded = 0;      // rows inserted
    std::uint64_t rowsThere = 0;      // copies whose row the catalogue had already
    std::uint64_t copiesMissing = 0;  // lines whose copy is not in the set (never named, or lost)
    std::uint64_t badLines = 0;       // manifest lines skipped as unreadable or unsafe
    std::uint64_t setsWithoutManifest = 0;
    std::uint64_t rowsFromNames = 0;  // rows of sets without a manifest, made from folder names
    std::uint64_t insertsFailed = 0;
};

// The backup sets of `backupFolder` (ending in "/"): its folders whose names are backup stamps,
// oldest first. False when the folder cannot be listed.
bool ListBackupSets(const std::string& backupFolder, std::vector<std::string>& stamps);

// `folder` with a trailing "/" into `backupFolder` and its sets into `stamps`; when it cannot be
// listed, says why on `log` and returns false.
bool ReadBackupSets(const std::string& folder, const CRecoveryLog& log, std::string& backupFolder,
                    std::vector<std::string>& stamps);

// After a crash: for every set of `backupFolder` whose manifest does not end in an end line (its
// run was cut off), inserts the rows that the manifest holds and the catalogue lacks, for copies
// that are there, and then closes the manifest so the set is not read again (rows the user
// deletes later stay deleted). Sets whose manifests are closed cost one small read each.
CRecoveryReport ReconcileManifests(CCatalogue& catalogue, const std::string& backupFolder,
                                   const CRecoveryLog& log);

// Makes the rows of every set of `backupFolder` from its manifest, into `catalogue` (fresh or not:
// a copy whose row is there already gets no second one). Sets without a manifest are read from
// their folders as far as names tell (type, name, stamp, the copy's date; no source path) and
// reported. Inserts go in groups, so a million rows take seconds.
CRecoveryReport RebuildCatalogue(const std::string& backupFolder, CCatalogue& catalogue,
                                 const CRecoveryLog& log, const CRecoveryProgress& progress);

// Every backed-up copy of one source file, newest first, as rows of the restore query.
bool ListVersions(CCatalogue& catalogue, const std::string& sourcePath, std::vector<CQueryRow>& versions);

// The log line that sums up a rebuild or a recovery.
std::string DescribeRecovery(const CRecoveryReport& report);
