#include "engine/restore/BackupCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "engine/restore/Restore.h"
#include "engine/restore/SourceMetadata.h"
#include "platform/DirListing.h"
#include "platform/Folders.h"
#include "platform/Path.h"
#include "platform/StagedCopy.h"
#include "platform/UniqueFd.h"

namespace {

// Splits off the last part of `path` (everything after its last slash) into `name`.
bool TakeLast(std::string_view& path, std::string_view& name) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return false;
    name = path.substr(slash + 1);
    path = path.substr(0, slash);
    return true;
}

// A folder inside `dirFd` that is no link. Returns the descriptor or -1 with errno set.
int OpenSubfolder(int dirFd, std::string_view name) {
    const std::string text(name);
    const int fd = ::openat(dirFd, text.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    // O_PATH with O_NOFOLLOW would open a link itself; O_DIRECTORY refuses it, and so does this.
    struct stat st {};
    const bool stated = ::fstat(fd, &st) == 0;
    if (!stated || !S_ISDIR(st.st_mode)) {
        const int error = stated ? ENOTDIR : errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Splits the copy's path into its type folder's path and its name, checking its shape.
bool SplitCopyPath(std::string_view backupPath, std::string_view stamp, std::string_view& typeFolder,
                   std::string_view& name) {
    std::string_view rest = backupPath;
    std::string_view type, set;
    if (!TakeLast(rest, name) || !TakeLast(rest, type) || !TakeLast(rest, set) || !IsPlainName(name) ||
        !IsPlainName(type) || set != stamp || !IsPlainName(set)) {
        errno = EINVAL;
        return false;
    }
    typeFolder = backupPath.substr(0, backupPath.size() - name.size() - 1);
    return true;
}

// The type folder of a copy whose path SplitCopyPath took apart.
int OpenCopysTypeFolder(std::string_view backupPath, std::string_view typeFolder) {
    std::string_view rest = typeFolder;
    std::string_view type, set;
    TakeLast(rest, type);
    TakeLast(rest, set);
    // The backup folder: "" is the root (the copy's path began with its stamp's slash).
    const std::string folder =
        rest.empty() && backupPath.front() == '/' ? std::string("/") : std::string(rest);
    CFd top(OpenAnyLength(folder.empty() ? std::string(".") : folder, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (top.get() < 0) return -1;
    CFd setFd(OpenSubfolder(top.get(), set));
    if (setFd.get() < 0) return -1;
    return OpenSubfolder(setFd.get(), type);
}

// The copy `name` in the open type folder: a regular file, not a link.
int OpenCopyIn(int typeFd, std::string_view name, struct stat* seen = nullptr) {
    // O_NONBLOCK: a FIFO planted as a copy must not block the open.
    const std::string file(name);
    CFd copy(::openat(typeFd, file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (copy.get() < 0) return -1;
    struct stat st {};
    if (::fstat(copy.get(), &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    if (seen != nullptr) *seen = st;
    return copy.release();
}

}  // namespace

int OpenBackupCopy(std::string_view backupPath, std::string_view stamp) {
    std::string_view typeFolder, name;
    if (!SplitCopyPath(backupPath, stamp, typeFolder, name)) return -1;
    CFd typeFd(OpenCopysTypeFolder(backupPath, typeFolder));
    if (typeFd.get() < 0) return -1;
    return OpenCopyIn(typeFd.get(), name);
}

int CBackupCopyReader::Open(std::string_view backupPath, std::string_view stamp, struct stat* st) {
    std::string_view typeFolder, name;
    if (!SplitCopyPath(backupPath, stamp, typeFolder, name)) return -1;
    if (!m_typeFd.ok() || typeFolder != m_typeFolder) {
        m_typeFolder.clear();
        m_typeFd.Reset(OpenCopysTypeFolder(backupPath, typeFolder));
        if (!m_typeFd.ok()) return -1;
        m_typeFolder = std::string(typeFolder);
    }
    return OpenCopyIn(m_typeFd.get(), name, st);
}

bool IsReachableBackupCopy(std::string_view backupPath, std::string_view stamp) {
    const int fd = OpenBackupCopy(backupPath, stamp);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool RestoreFileFrom(int sourceFd, const std::string& target, const CSourceMetadata* metadata) {
    if (sourceFd < 0) return false;
    // The descriptor's own entry in /proc opens the very file it holds, not whatever a path names.
    const std::string source = "/proc/self/fd/" + std::to_string(sourceFd);
    if (metadata == nullptr) return RestoreFile(source, target);
    // The file is staged beside the target and given what the copy lost before it takes the
    // target's place, so it never shows the stick's looser mode. The folders are made as
    // RestoreFile makes them, and the file goes into the folder that was opened.
    const std::string folder = DirName(target);
    const std::string name = BaseName(target);
    int fd = -1;
    bool madeAny = false;
    if (folder.empty() || !IsPlainName(name) || OpenFoldersNoFollow(folder, 0777, fd, madeAny) != 0)
        return false;
    const CFd opened(fd);
    const CTargetFolder into("/proc/self/fd/" + std::to_string(fd));
    CStagedCopy staged;
    if (!staged.Stage(source, into, false, name).ok()) return false;
    ApplySourceMetadata(staged.fd(), *metadata, ::geteuid() == 0);
    return staged.ReplaceAs(name).ok();
}
