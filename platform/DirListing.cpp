/*
 * Lists folders, opens paths and reads file metadata with Linux system calls, handing the results
 * back in plain structs. There are two ways to list: the class wraps a directory stream and yields
 * one entry per call, while ReadFolder fills a reusable vector from a descriptor; both skip the
 * dot entries and map the kernel's type byte the same way. The calls that fill a FileInfo meet in
 * one helper that prefers statx. Descriptors returned by the open functions belong to the caller.
 */
#include "platform/DirListing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

CDirListing::CDirListing(const std::string& folder) : m_dir(::opendir(folder.c_str())) {}

// closedir also closes the descriptor that Fd hands out, so that number must neither be closed
// separately nor used once the listing is gone.
CDirListing::~CDirListing() {
    if (m_dir != nullptr) ::closedir(m_dir);
}

namespace {

bool IsDotOrDotDot(const char* n) {
    return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'));
}

// DT_UNKNOWN stays apart from Other: the first means the kind has still to be looked up, the
// second a known kind such as a FIFO, socket or device.
EntryKind KindOf(unsigned char type) {
    switch (type) {
        case DT_REG:
            return EntryKind::File;
        case DT_DIR:
            return EntryKind::Directory;
        case DT_LNK:
            return EntryKind::Symlink;
        case DT_UNKNOWN:
            return EntryKind::Unknown;
        default:
            return EntryKind::Other;
    }
}

}  // namespace

bool CDirListing::Next(DirEntry& entry) {
    if (m_dir == nullptr) return false;
    // A read error ends the listing like its end does.
    while (const dirent* d = ::readdir(m_dir)) {
        if (IsDotOrDotDot(d->d_name)) continue;
        // The record may be overwritten by the next readdir, so the name is copied out.
        entry.name.assign(d->d_name);
        entry.kind = KindOf(d->d_type);
        return true;
    }
    return false;
}

// The vector never shrinks: with 5 entries left from an earlier call and 3 names read now, `count`
// is 3 and the last two elements still hold old names.
int ReadFolder(int fd, std::vector<DirEntry>& entries, std::size_t& count) {
    count = 0;
    // Read in large blocks straight from the kernel: one call for a few hundred entries.
    alignas(dirent64) char buffer[32768];
    for (;;) {
        const ssize_t got = ::getdents64(fd, buffer, sizeof buffer);
        if (got == 0) return 0;
        if (got < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        for (ssize_t at = 0; at < got;) {
            const auto* d = reinterpret_cast<const dirent64*>(buffer + at);
            // Records vary in length, so the step comes from the record itself; it is taken before
            // the dot check so that a skipped entry still moves the loop on.
            at += d->d_reclen;
            if (IsDotOrDotDot(d->d_name)) continue;
            if (count == entries.size()) entries.emplace_back();
            DirEntry& entry = entries[count++];
            entry.name.assign(d->d_name);
            entry.kind = KindOf(d->d_type);
        }
    }
}

int OpenFolderAt(int dirFd, const std::string& name) {
    return ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int OpenFolder(const std::string& path) {
    return OpenAnyLength(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int CDirListing::Fd() const {
    return m_dir != nullptr ? ::dirfd(m_dir) : -1;
}

// PATH_MAX counts the ending NUL, so a piece holds at most 4095 bytes. For a 5000-byte path whose
// last slash up to index 4094 is at 4090, bytes 0 to 4089 are opened first, `start` becomes 4091,
// and the remaining 909 bytes go to the final open with the caller's flags.
int OpenAnyLength(const std::string& path, int flags, unsigned mode) {
    constexpr std::size_t kPiece = PATH_MAX - 1;
    if (path.size() <= kPiece) return ::open(path.c_str(), flags, mode);
    int dirFd = AT_FDCWD;
    std::size_t start = 0;
    while (path.size() - start > kPiece) {
        // The longest run of whole components that fits; a single name is never longer than 255.
        const std::size_t cut = path.rfind('/', start + kPiece - 1);
        if (cut == std::string::npos || cut < start) {
            if (dirFd != AT_FDCWD) ::close(dirFd);
            errno = ENAMETOOLONG;
            return -1;
        }
        const std::string piece = cut == start ? std::string("/") : path.substr(start, cut - start);
        // O_PATH asks for no read permission on the folders passed through, only the search
        // permission that an ordinary path lookup needs too.
        const int next = ::openat(dirFd, piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        const int error = errno;
        if (dirFd != AT_FDCWD) ::close(dirFd);
        if (next < 0) {
            errno = error;
            return -1;
        }
        dirFd = next;
        start = cut + 1;
    }
    const int fd = ::openat(dirFd, path.c_str() + start, flags, mode);
    // close may change errno, so the result of the open is kept across it.
    const int error = errno;
    ::close(dirFd);
    errno = error;
    return fd;
}

namespace {

bool FillFromStatx(int dirFd, const char* name, FileInfo& info, int flags = 0) {
    struct statx sx {};
    if (::statx(dirFd, name, AT_STATX_SYNC_AS_STAT | flags, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0) {
        info.mode = sx.stx_mode;
        info.isDirectory = S_ISDIR(sx.stx_mode);
        info.isRegular = S_ISREG(sx.stx_mode);
        info.isSymlink = S_ISLNK(sx.stx_mode);
        // statx reports the device in two halves; joining them gives the same number as st_dev
        // below, so ids from either branch compare equal.
        info.id = {makedev(sx.stx_dev_major, sx.stx_dev_minor), sx.stx_ino};
        info.size = sx.stx_size;
        info.accessed = sx.stx_atime.tv_sec;
        info.written = sx.stx_mtime.tv_sec;
        info.writtenNs = sx.stx_mtime.tv_sec * std::int64_t{1000000000} + sx.stx_mtime.tv_nsec;
        info.changedNs = sx.stx_ctime.tv_sec * std::int64_t{1000000000} + sx.stx_ctime.tv_nsec;
        info.accessedNs = sx.stx_atime.tv_sec * std::int64_t{1000000000} + sx.stx_atime.tv_nsec;
        info.blocks = sx.stx_blocks;
        // Not every file system keeps a birth time; the change time is the nearest stand-in.
        info.created = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_ctime.tv_sec;
        return true;
    }
    // Only ENOSYS, meaning statx is not available, leads to the older call. Other errors stay in
    // errno, where StatPath looks for ENAMETOOLONG.
    if (errno != ENOSYS) return false;
    struct stat st {};
    if (::fstatat(dirFd, name, &st, flags) != 0) return false;
    info.mode = st.st_mode;
    info.isDirectory = S_ISDIR(st.st_mode);
    info.isRegular = S_ISREG(st.st_mode);
    info.isSymlink = S_ISLNK(st.st_mode);
    info.id = {st.st_dev, st.st_ino};
    info.size = static_cast<std::uint64_t>(st.st_size);
    info.accessed = st.st_atim.tv_sec;
    info.written = st.st_mtim.tv_sec;
    info.created = st.st_ctim.tv_sec;
    info.writtenNs = st.st_mtim.tv_sec * std::int64_t{1000000000} + st.st_mtim.tv_nsec;
    info.changedNs = st.st_ctim.tv_sec * std::int64_t{1000000000} + st.st_ctim.tv_nsec;
    info.accessedNs = st.st_atim.tv_sec * std::int64_t{1000000000} + st.st_atim.tv_nsec;
    info.blocks = static_cast<std::uint64_t>(st.st_blocks);
    return true;
}

}  // namespace

bool StatAt(int dirFd, const std::string& name, FileInfo& info) {
    // AT_FDCWD is negative too, so it is refused here and a relative name is not looked up in the
    // working directory.
    if (dirFd < 0 || name.empty()) return false;
    return FillFromStatx(dirFd, name.c_str(), info);
}

bool LStatAt(int dirFd, const std::string& name, FileInfo& info) {
    if (dirFd < 0 || name.empty()) return false;
    return FillFromStatx(dirFd, name.c_str(), info, AT_SYMLINK_NOFOLLOW);
}

bool StatFd(int fd, FileInfo& info) {
    if (fd < 0) return false;
    return FillFromStatx(fd, "", info, AT_EMPTY_PATH);
}

bool IdOfPath(const std::string& path, FileId& id) {
    FileInfo info;
    if (!StatPath(path, info)) return false;
    id = info.id;
    return true;
}

bool StatPath(const std::string& path, FileInfo& info) {
    if (path.empty()) return false;
    if (FillFromStatx(AT_FDCWD, path.c_str(), info)) return true;
    if (errno != ENAMETOOLONG) return false;
    // Past PATH_MAX: the path is opened piece by piece, without reading it, and the open file stat'ed.
    const int fd = OpenAnyLength(path, O_PATH | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = StatFd(fd, info);
    const int error = errno;
    ::close(fd);
    errno = error;
    return ok;
}

bool IsSymlink(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}
