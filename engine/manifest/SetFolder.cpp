/*
 * Turns a backup folder, a stamp and a path inside the set into open descriptors, name lists or an
 * ECopyKind, going down one folder at a time. A CBackupFolderFd comes first, a CSetFolderFd is
 * opened from it, and the listing and copy methods then reach a type folder through TypeFd, which
 * remembers both descriptors and failures. The constructors don't throw on a failed open but keep
 * its errno, which later calls hand on. Listings share ListNames and differ in their filter, while
 * OpenCopy and StatCopy turn an errno into a kind with KindOfError.
 */
#include "engine/manifest/SetFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "engine/manifest/SetListing.h"
#include "platform/Path.h"

namespace {

enum class EWanted { Folder, RegularFile };

// Some file systems give no type with a directory entry, so only an Unknown kind costs an lstat.
// An entry whose lstat fails counts as no link here and as unwanted in IsWanted, so it drops out
// of both lists.
bool IsLink(int dirFd, const DirEntry& entry) {
    if (entry.kind != EntryKind::Unknown) return entry.kind == EntryKind::Symlink;
    FileInfo info;
    return LStatAt(dirFd, entry.name, info) && info.isSymlink;
}

bool IsWanted(int dirFd, const DirEntry& entry, EWanted wanted) {
    const EntryKind kind = wanted == EWanted::Folder ? EntryKind::Directory : EntryKind::File;
    if (entry.kind != EntryKind::Unknown) return entry.kind == kind;
    FileInfo info;
    if (!LStatAt(dirFd, entry.name, info) || info.isSymlink) return false;
    return wanted == EWanted::Folder ? info.isDirectory : info.isRegular;
}

// The names in the open folder `dirFd` that `keep` takes, sorted. The folder is listed through a
// descriptor of its own, so `dirFd` stays usable for opening what is in it.
template <typename Keep>
int ListNames(int dirFd, std::vector<std::string>& names, Keep&& keep) {
    names.clear();
    // Opening "." gives a new read position, which a dup would share with `dirFd`, so a second
    // listing of the same folder starts at its beginning again.
    const COwnedFd listing(::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (listing.get() < 0) return errno;
    std::vector<DirEntry> entries;
    std::size_t count = 0;
    const int error = ReadFolder(listing.get(), entries, count);
    // After a read error the names got so far are still filtered and sorted, so a caller that gets
    // a nonzero result may hold a partial list.
    for (std::size_t i = 0; i < count; ++i)
        if (keep(entries[i])) names.push_back(std::move(entries[i].name));
    std::sort(names.begin(), names.end());
    return error;
}

bool SplitPathInSet(const std::string& pathInSet, std::string& type, std::string& name) {
    const std::size_t slash = pathInSet.find('/');
    if (slash == std::string::npos) return false;
    type = pathInSet.substr(0, slash);
    name = pathInSet.substr(slash + 1);
    return IsPlainName(type) && IsPlainName(name);
}

// EACCES or EIO, for example, gives Unreadable, so a copy that is there but can't be read isn't
// taken for a missing one.
ECopyKind KindOfError(int error) {
    if (error == ENOENT) return ECopyKind::Missing;
    // O_NOFOLLOW refuses a link with ELOOP (or ENOTDIR for a link where a folder should be).
    if (error == ELOOP || error == ENOTDIR || error == EMLINK) return ECopyKind::NotACopy;
    return ECopyKind::Unreadable;
}

}  // namespace

COwnedFd::~COwnedFd() {
    if (m_fd >= 0) ::close(m_fd);
}

COwnedFd::COwnedFd(COwnedFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

// Without the self test, a self-move would close the descriptor and then keep its number, which
// the system may give to another file.
COwnedFd& COwnedFd::operator=(COwnedFd&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

// The two patterns may share a dot: ".quillarc.tmp" matches both and counts as a temporary.
bool IsHiddenTemporary(const std::string& name) {
    return name.starts_with(".quillarc.") && name.ends_with(".tmp");
}

std::string PathInSet(const std::string& backupPath, const std::string& stamp) {
    const std::size_t nameSlash = backupPath.rfind('/');
    // A slash at 0 has no folder name before it, and `nameSlash - 1` would wrap round and search
    // the whole string.
    if (nameSlash == std::string::npos || nameSlash == 0) return {};
    const std::size_t typeSlash = backupPath.rfind('/', nameSlash - 1);
    // For "/b/S1/DOC/a.doc" and stamp "S1", typeSlash is 5 and setStart is 3, with the needed
    // slash at 2. "S1/DOC/a.doc" has typeSlash 2, below 3, and gives an empty result; the bound
    // keeps `setStart - 1` from wrapping.
    if (typeSlash == std::string::npos || typeSlash < stamp.size() + 1) return {};
    const std::size_t setStart = typeSlash - stamp.size();
    if (backupPath[setStart - 1] != '/' || backupPath.compare(setStart, stamp.size(), stamp) != 0) return {};
    return backupPath.substr(typeSlash + 1);
}

CBackupFolderFd::CBackupFolderFd(const std::string& path)
    : m_fd(OpenFolder(path.empty() ? std::string(".") : path)) {
    m_error = ok() ? 0 : errno;
}

int CBackupFolderFd::ListSets(std::vector<std::string>& stamps) const {
    if (!ok()) {
        stamps.clear();
        return m_error;
    }
    return ListNames(fd(), stamps, [this](const DirEntry& entry) {
        return IsStampName(entry.name) && IsWanted(fd(), entry, EWanted::Folder);
    });
}

// `backup` is used only during construction, so the set's descriptor stays usable after it is
// gone.
CSetFolderFd::CSetFolderFd(const CBackupFolderFd& backup, const std::string& stamp) {
    if (!backup.ok()) {
        m_error = backup.error();
        return;
    }
    if (!IsPlainName(stamp)) {
        m_error = EINVAL;
        return;
    }
    m_fd = COwnedFd(OpenFolderAt(backup.fd(), stamp));
    m_error = ok() ? 0 : errno;
}

int CSetFolderFd::ListTypes(std::vector<std::string>& types, std::vector<std::string>* links) const {
    if (links != nullptr) links->clear();
    if (!ok()) {
        types.clear();
        return m_error;
    }
    const int error = ListNames(fd(), types, [&](const DirEntry& entry) {
        if (links != nullptr && IsLink(fd(), entry)) links->push_back(entry.name);
        return IsWanted(fd(), entry, EWanted::Folder);
    });
    if (links != nullptr) std::sort(links->begin(), links->end());
    return error;
}

// The descriptor belongs to m_types, so callers must not close it. A failed open is remembered
// too: a type folder made later stays unseen by this object. Being const doesn't stop it from
// changing both maps, so threads sharing one object need a lock.
int CSetFolderFd::TypeFd(const std::string& type) const {
    if (const auto it = m_types.find(type); it != m_types.end()) return it->second.get();
    if (const auto it = m_typeErrors.find(type); it != m_typeErrors.end()) {
        // Callers read errno after -1, so a remembered failure has to set it again.
        errno = it->second;
        return -1;
    }
    if (!ok() || !IsPlainName(type)) {
        errno = ok() ? EINVAL : m_error;
        return -1;
    }
    COwnedFd typeFd(OpenFolderAt(fd(), type));
    if (typeFd.get() < 0) {
        m_typeErrors[type] = errno;
        return -1;
    }
    return m_types.emplace(type, std::move(typeFd)).first->second.get();
}

int CSetFolderFd::ListCopies(const std::string& type, std::vector<std::string>& names,
                             std::vector<std::string>* links) const {
    names.clear();
    if (links != nullptr) links->clear();
    const int typeFd = TypeFd(type);
    if (typeFd < 0) return errno;
    const int error = ListNames(typeFd, names, [&](const DirEntry& entry) {
        // A run cut off can leave a hidden temporary beside the copies; it is no copy.
        if (IsHiddenTemporary(entry.name)) return false;
        if (links != nullptr && IsLink(typeFd, entry)) links->push_back(entry.name);
        return IsWanted(typeFd, entry, EWanted::RegularFile);
    });
    if (links != nullptr) std::sort(links->begin(), links->end());
    return error;
}

int CSetFolderFd::ListTemporaries(const std::string& type, std::vector<std::string>& names) const {
    names.clear();
    const int typeFd = TypeFd(type);
    if (typeFd < 0) return errno;
    return ListNames(typeFd, names, [&](const DirEntry& entry) {
        return IsHiddenTemporary(entry.name) && IsWanted(typeFd, entry, EWanted::RegularFile);
    });
}

COwnedFd CSetFolderFd::OpenCopy(const std::string& pathInSet, ECopyKind& kind, int& error) const {
    error = 0;
    std::string type, name;
    if (!SplitPathInSet(pathInSet, type, name)) {
        kind = ECopyKind::NotACopy;
        return COwnedFd();
    }
    const int typeFd = TypeFd(type);
    if (typeFd < 0) {
        error = errno;
        kind = KindOfError(error);
        return COwnedFd();
    }
    // O_NONBLOCK keeps the open from waiting for a writer when a FIFO stands under the name, and
    // O_NOCTTY keeps a terminal from becoming the controlling one.
    COwnedFd copy(::openat(typeFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (copy.get() < 0) {
        error = errno;
        kind = KindOfError(error);
        return COwnedFd();
    }
    struct stat st {};
    // The type is checked on the open descriptor, so it holds for the very file the caller will
    // read, even if the name is replaced meanwhile.
    if (::fstat(copy.get(), &st) != 0) {
        error = errno;
        kind = ECopyKind::Unreadable;
        return COwnedFd();
    }
    kind = S_ISREG(st.st_mode) ? ECopyKind::Copy : ECopyKind::NotACopy;
    return kind == ECopyKind::Copy ? std::move(copy) : COwnedFd();
}

// `info` is also filled for something that is there but is no copy, so go by the returned kind
// before using it.
ECopyKind CSetFolderFd::StatCopy(const std::string& pathInSet, FileInfo* info) const {
    std::string type, name;
    if (!SplitPathInSet(pathInSet, type, name)) return ECopyKind::NotACopy;
    const int typeFd = TypeFd(type);
    if (typeFd < 0) return KindOfError(errno);
    FileInfo local;
    FileInfo& out = info != nullptr ? *info : local;
    if (!LStatAt(typeFd, name, out)) return KindOfError(errno);
    return out.isRegular && !out.isSymlink ? ECopyKind::Copy : ECopyKind::NotACopy;
}
