#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/DirListing.h"

// A backup folder walked without trusting what stands in it. The backup folder is the user's
// choice, so a link to it is followed; below it, anyone who can write to the disk may have put a
// link where a set, a type folder or a copy should be. So each of them is opened relative to the
// folder above it and never through a symbolic link, and copies are read and stat'ed the same way.

// One descriptor, closed when it goes.
class COwnedFd {
public:
    explicit COwnedFd(int fd = -1) : m_fd(fd) {}
    ~COwnedFd();
    COwnedFd(COwnedFd&& other) noexcept;
    COwnedFd& operator=(COwnedFd&& other) noexcept;
    COwnedFd(const COwnedFd&) = delete;
    COwnedFd& operator=(const COwnedFd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Whether `name` is a hidden temporary of a staged copy (".quillarc.<...>.tmp"): never a copy.
bool IsHiddenTemporary(const std::string& name);

// A copy's path inside its set ("DOC/a.doc") from a catalogue row's BackupPath, when the folder
// above its type folder is the set `stamp`; empty for a row of another shape. Rows are matched to
// copies by this, not by the spelling of the backup folder they were made under.
std::string PathInSet(const std::string& backupPath, const std::string& stamp);

// The open backup folder.
class CBackupFolderFd {
public:
    explicit CBackupFolderFd(const std::string& path);
    bool ok() const { return m_fd.get() >= 0; }
    int error() const { return m_error; }
    int fd() const { return m_fd.get(); }
    // The names of its set folders (backup stamps; no links), oldest first. 0 or the errno.
    int ListSets(std::vector<std::string>& stamps) const;

private:
    COwnedFd m_fd;
    int m_error = 0;
};

// What stands under a name in a type folder.
enum class ECopyKind { Copy, Missing, NotACopy, Unreadable };

// One set folder, opened from its backup folder without following a link, and its type folders.
class CSetFolderFd {
public:
    CSetFolderFd(const CBackupFolderFd& backup, const std::string& stamp);
    bool ok() const { return m_fd.get() >= 0; }
    int error() const { return m_error; }
    int fd() const { return m_fd.get(); }

    // Its type folders (folders, no links), sorted; the names of links in it into `links` when
    // given. 0 or the errno.
    int ListTypes(std::vector<std::string>& types, std::vector<std::string>* links = nullptr) const;
    // The type folder `type`, opened without following a link (kept open while this set is): the
    // descriptor, or -1 with errno (ELOOP or ENOTDIR for a link, ENOENT when there is none).
    int TypeFd(const std::string& type) const;
    // The copies of one type folder: regular files (no links), hidden temporaries left out, sorted;
    // the names of links in it into `links` when given. 0 or the errno.
    int ListCopies(const std::string& type, std::vector<std::string>& names,
                   std::vector<std::string>* links = nullptr) const;
    // The hidden temporaries (regular files) of one type folder, sorted. 0 or the errno.
    int ListTemporaries(const std::string& type, std::vector<std::string>& names) const;
    // Opens the copy at `pathInSet` ("DOC/a.doc") for reading. `kind` says what stands there; the
    // descriptor is open only for a Copy. `error` is the errno behind Unreadable.
    COwnedFd OpenCopy(const std::string& pathInSet, ECopyKind& kind, int& error) const;
    // What stands at `pathInSet`, without opening it.
    ECopyKind StatCopy(const std::string& pathInSet, FileInfo* info = nullptr) const;

private:
    COwnedFd m_fd;
    int m_error = 0;
    mutable std::map<std::string, COwnedFd> m_types;
    mutable std::map<std::string, int> m_typeErrors;
};
