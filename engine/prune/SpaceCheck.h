#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/prune/KeepRules.h"

class CFileRecordArray;
struct CEarlierCopy;

// What a run's copies will take on the backup disk: bytes in whole blocks, and one inode each (a
// link to an earlier copy takes neither).
struct CSpaceNeed {
    std::uint64_t bytes = 0;
    std::uint64_t inodes = 0;
    void AddCopy(std::uint64_t size);
};

// What the backup folder's file system has left for us (statvfs: blocks and inodes for users
// without privilege). `known` is false where it cannot be asked; then nothing is refused.
struct CFreeSpace {
    bool known = false;
    std::uint64_t bytes = 0;
    std::uint64_t inodes = 0;  // 0 with known set: the file system counts no inodes (some do not)
    std::uint64_t totalBytes = 0;
    bool countsInodes = true;
};

CFreeSpace FreeSpaceOf(const std::string& folder);
bool Fits(const CSpaceNeed& need, const CFreeSpace& free);

// "Not enough space in the backup folder: <needed> needed, <free> free".
std::string NotEnoughSpaceText(const CSpaceNeed& need, const CFreeSpace& free);

// How a run makes sure its copies fit. Off unless a host turns it on.
struct CSpaceCheckOptions {
    bool check = true;
    // PruneWhenFull: delete the oldest sets the rules let go until the copies fit.
    bool pruneWhenFull = false;
    CKeepRules rules;
    std::string cataloguePath;  // opened on its own connection for the deletes
    // The free space of a folder; FreeSpaceOf when empty (tests fill a small file system instead).
    std::function<CFreeSpace(const std::string&)> freeSpace;
};

// The check with the settings of Support.ini in `appFolder`: PruneWhenFull (1: on) and the keeping
// rules (rules that cannot be read let no set go).
CSpaceCheckOptions ReadSpaceCheckOptions(const std::string& appFolder, const std::string& cataloguePath);

// The need of the records a run will copy: every file but those `linkPlan` links (it may be empty:
// nothing linked).
CSpaceNeed NeedOfRecords(const CFileRecordArray& records, const std::vector<const CEarlierCopy*>& linkPlan);

// Whether `need` fits in the backup folder. When it does not, with pruneWhenFull, deletes the oldest
// sets the rules let go, one by one with a line each on `log`, until it does, never one of `spare`
// (the sets the run links unchanged files to: their copies cost nothing only while they stand).
// False when it still does not fit, after logging the "Not enough space" line. `now` is the local
// time as a stamp.
bool MakeRoomForCopies(const CSpaceCheckOptions& options, const std::string& backupFolder,
                       const std::string& now, const CSpaceNeed& need,
                       const std::function<void(const std::string&)>& log,
                       const std::vector<std::string>& spare = {});
