#include "platform/DirListing.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

CDirListing::CDirListing(const std::string& folder) : m_dir(::opendir(folder.c_str())) {}

CDirListing::~CDirListing() {
    if (m_dir != nullptr) ::closedir(m_dir);
}

bool CDirListing::Next(DirEntry& entry) {
    if (m_dir == nullptr) return false;
    // A read error ends the listing like its end does: the scan reports nothing for it.
    while (const dirent* d = ::readdir(m_dir)) {
        const char* n = d->d_name;
        if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
        entry.name.assign(n);
        switch (d->d_type) {
            case DT_REG:
                entry.kind = EntryKind::File;
                break;
            case DT_DIR:
                entry.kind = EntryKind::Directory;
                break;
            case DT_LNK:
                entry.kind = EntryKind::Symlink;
                break;
            case DT_UNKNOWN:
                entry.kind = EntryKind::Unknown;
                break;
            default:
                entry.kind = EntryKind::Other;
                break;
        }
        return true;
    }
    return false;
}

int CDirListing::Fd() const {
    return m_dir != nullptr ? ::dirfd(m_dir) : -1;
}

namespace {

bool FillFromStatx(int dirFd, const char* name, FileInfo& info) {
    struct statx sx {};
    if (::statx(dirFd, name, AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0) {
        info.mode = sx.stx_mode;
        info.isDirectory = S_ISDIR(sx.stx_mode);
        info.isRegular = S_ISREG(sx.stx_mode);
        info.size = sx.stx_size;
        info.accessed = sx.stx_atime.tv_sec;
        info.written = sx.stx_mtime.tv_sec;
        // Not every file system keeps a birth time; the change time is the nearest stand-in.
        info.created = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_ctime.tv_sec;
        return true;
    }
    if (errno != ENOSYS) return false;
    struct stat st {};
    if (::fstatat(dirFd, name, &st, 0) != 0) return false;
    info.mode = st.st_mode;
    info.isDirectory = S_ISDIR(st.st_mode);
    info.isRegular = S_ISREG(st.st_mode);
    info.size = static_cast<std::uint64_t>(st.st_size);
    info.accessed = st.st_atim.tv_sec;
    info.written = st.st_mtim.tv_sec;
    info.created = st.st_ctim.tv_sec;
    return true;
}

}  // namespace

bool StatAt(int dirFd, const std::string& name, FileInfo& info) {
    if (dirFd < 0 || name.empty()) return false;
    return FillFromStatx(dirFd, name.c_str(), info);
}

bool StatPath(const std::string& path, FileInfo& info) {
    if (path.empty()) return false;
    return FillFromStatx(AT_FDCWD, path.c_str(), info);
}

bool IsSymlink(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}
