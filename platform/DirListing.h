#pragma once

#include <dirent.h>

#include <cstdint>
#include <string>

#include "platform/Clock.h"

enum class EntryKind : std::uint8_t { Unknown, File, Directory, Symlink, Other };

struct DirEntry {
    std::string name;
    // From d_type; Unknown where the file system does not report it (call StatAt then).
    EntryKind kind = EntryKind::Unknown;
};

// What a stat of one entry gives (symbolic links followed).
struct FileInfo {
    bool isDirectory = false;
    bool isRegular = false;
    std::uint32_t mode = 0;  // st_mode: type and permission bits
    std::uint64_t size = 0;
    TimeSeconds created = 0;  // birth time where the file system keeps it, else change time
    TimeSeconds accessed = 0;
    TimeSeconds written = 0;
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

// stat (following links) of `name` inside the open directory `dirFd`.
bool StatAt(int dirFd, const std::string& name, FileInfo& info);
// stat (following links) of a full path.
bool StatPath(const std::string& path, FileInfo& info);
// lstat-like: true when the path itself is a symbolic link.
bool IsSymlink(const std::string& path);
