#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/manifest/Manifest.h"
#include "platform/FileOps.h"

class CFileRecord;
class CFileRecordArray;
class CTargetFolder;

// One earlier set's line for a source path: where its copy is and what its source was.
struct CEarlierCopy {
    std::string_view stamp;  // held by the CEarlierCopies that found the line
    std::string fileType;
    std::string backupName;
    std::uint64_t size = 0;
    CContentHash hash;
    bool hasIdentity = false;
    CSourceIdentity identity{};
};

// The copies of earlier sets that an unchanged file can be linked to. Only sets this catalogue's
// runs made or rebuilt are read (a set that merely stands on the disk could name any file), newest
// first, each when a path is first looked for that the sets read so far do not hold, and no more
// than kMaxSets of them: a file whose newest copy is older than that is copied again.
//
// The newest set's manifest is read on a thread of its own from the start, beside the scan.
class CEarlierCopies {
public:
    static constexpr std::size_t kMaxSets = 4;

    // `stamps`: the catalogue's own sets; only those before `runStamp` are read.
    CEarlierCopies(std::string backupFolder, const std::string& runStamp, std::vector<std::string> stamps);
    ~CEarlierCopies();
    CEarlierCopies(const CEarlierCopies&) = delete;
    CEarlierCopies& operator=(const CEarlierCopies&) = delete;

    // The line of `filePath` in the newest earlier set that has one; null when none has.
    const CEarlierCopy* Find(const std::string& filePath);
    // How many manifests were read so far, the one being read ahead included.
    std::size_t SetsRead() const { return m_next; }

    // Opens the copy of `copy` for linking, from the backup folder down without following a link
    // below it: a regular file of the line's size, the very inode the line names, owned by this
    // user, still with the source's modification time it was given (a copy written to since has
    // another). -1 when it is anything else or cannot be opened. Open may be called from several
    // threads at once; the rest only from the run's.
    int Open(const CEarlierCopy& copy);

private:
    // Reads the set m_stamps[n] into `lines`.
    void ReadSet(std::size_t n, std::unordered_map<std::string, CEarlierCopy>& lines) const;
    void ReadNextSet();
    // Waits for the newest set's lines read ahead, and takes them.
    void TakeReadAhead();
    // The type folder `fileType` of set `stamp`, opened once (without following a link) for every
    // copy in it, with its device; fd -1 when it could not be.
    struct CTypeFolder {
        int fd = -1;
        std::uint64_t device = 0;
    };
    const CTypeFolder& TypeFolder(std::string_view stamp, const std::string& fileType);

    std::string m_backupFolder;
    std::vector<std::string> m_stamps;  // newest first
    std::size_t m_next = 0;
    std::unordered_map<std::string, CEarlierCopy> m_lines;
    std::thread m_readAhead;  // reads the newest set into m_lines; joined before m_lines is looked at
    std::mutex m_typeFoldersLock;
    std::unordered_map<std::string, CTypeFolder> m_typeFolders;  // by stamp + "/" + type
    std::uint32_t m_user;                                        // the copies must be this user's
};

// For each of `records`, the earlier copy it is unchanged since (null: it is copied).
std::vector<const CEarlierCopy*> PlanLinks(CEarlierCopies& earlier, const CFileRecordArray& records);

// The earlier sets a pair's planned links lead to (null: a record to be copied): a prune that makes
// room must leave them, or the links would turn into copies the room was not made for.
std::vector<std::string> StampsOfLinks(const std::vector<const CEarlierCopy*>& linkPlan);

// Whether `record` is the very file, unchanged, that `copy` was made from: same device, inode,
// size, mode and both times to the nanosecond. A line without the source's identity never is.
bool IsUnchangedSince(const CFileRecord& record, const CEarlierCopy& copy);

// The identity of `record` as its scan saw it, for a copy whose inode is `copyInode`. False when it
// cannot vouch for the copy: a status change so recent that a later change in the same clock tick
// could leave it as it is (the next run then copies the file again).
bool SettledIdentity(const CFileRecord& record, std::int64_t scanStartNs, std::uint64_t copyInode,
                     CSourceIdentity& identity);

// Gives the file open as `fd` the name `name` in `folder` as a hard link, never replacing a file:
// Ok, TargetExists for a taken name, or Failed with the errno (no hard links on this file system,
// another device, the link limit, no permission).
CopyResult LinkOpenFileAs(int fd, const CTargetFolder& folder, const std::string& name);

// Whether a link that failed with `error` means that no link can be made in that backup folder at
// all (no hard links on its file system, another device), so a run stops trying.
bool NoLinksHere(int error);

// The real time now, in nanoseconds since the epoch.
std::int64_t RealTimeNs();
