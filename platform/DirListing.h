#pragma once

#include <dirent.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Clock.h"

enum class EntryKind : std::uint8_t { Unknown, File, Directory, Symlink, Other };

struct DirEntry {
    std::string name;
    // From d_type; Unknown where the file system does not report it (call StatAt then).
    EntryKind kind = EntryKind::Unknown;
};

// Which file or folder a path leads to, whatever its spelling ("//", "/./", "..", links on the way).
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileId&) const = default;
};

// What a stat of one entry gives (symbolic links followed, unless asked otherwise).
struct FileInfo {
    bool isDirectory = false;
    bool isRegular = false;
    bool isSymlink = false;  // only from a stat that does not follow links
    FileId id;
    std::uint32_t mode = 0;  // st_mode: type and permission bits
    std::uint64_t size = 0;
    TimeSeconds created = 0;  // birth time where the file system keeps it, else change time
    TimeSeconds accessed = 0;
    TimeSeconds written = 0;
    // The modification and status-change times to the nanosecond (since the epoch).
    std::int64_t writtenNs = 0;
    std::int64_t changedNs = 0;
    // What a copy made from the scan's look takes besides: the access time and the blocks held.
    std::int64_t accessedNs = 0;
    std::uint64_t blocks = 0;
};

// Lists one folder with opendir/readdir. "." and ".." are never returned.
// A folder that cannot be opened (missing, no access, not a folder) lists nothing.
class CDirListing {
public:
    explicit CDirListing(const std::string& folder);
    ~CDirListing();
    CDirListing(const CDirListing&) = delete;
    CDirListing& operator=(const CDirListing&) = delete;

    bool IsOpen() const { return m_dir != nullptr; }
    // Next entry; false at the end of the listing.
    bool Next(DirEntry& entry);
    // The listing's directory descriptor, for StatAt; -1 when not open.
    int Fd() const;

private:
    DIR* m_dir = nullptr;
};

// The entries of the open folder `fd`, from its start, into `entries[0, count)`; the strings of
// earlier calls are reused, so listing many folders into one vector allocates little. Returns 0, or
// the errno that cut the listing short (the entries read before it are kept).
int ReadFolder(int fd, std::vector<DirEntry>& entries, std::size_t& count);

// Opens the folder `name` inside the open folder `dirFd` for listing; a symbolic link is refused
// (ELOOP or ENOTDIR). -1 with errno on failure.
int OpenFolderAt(int dirFd, const std::string& name);
// Opens the folder at `path` (of any length) for listing, links followed. -1 with errno on failure.
int OpenFolder(const std::string& path);

// open(2) for a path of any length: a path past PATH_MAX is opened piece by piece, each piece
// relative to the folder the one before it led to, so it resolves as open would resolve it.
int OpenAnyLength(const std::string& path, int flags, unsigned mode = 0);

// stat (following links) of `name` inside the open directory `dirFd`.
bool StatAt(int dirFd, const std::string& name, FileInfo& info);
// stat of `name` inside `dirFd` that does not follow a symbolic link (isSymlink tells).
bool LStatAt(int dirFd, const std::string& name, FileInfo& info);
// stat of an open descriptor.
bool StatFd(int fd, FileInfo& info);
// The identity of what `path` leads to (links followed); false when it cannot be stat'ed.
bool IdOfPath(const std::string& path, FileId& id);
// stat (following links) of a full path of any length.
bool StatPath(const std::string& path, FileInfo& info);
// lstat-like: true when the path itself is a symbolic link.
bool IsSymlink(const std::string& path);
