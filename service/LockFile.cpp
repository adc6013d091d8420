#include "service/LockFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "platform/Path.h"

namespace {

constexpr const char* kLockFileName = "Arkelle.lock";

// Opens the lock file without following a link at its name, and only keeps a regular file we own:
// anything else planted there (a link to some other file, a FIFO, another user's file) is refused.
// -1 when refused, with the reason in *why.
int OpenLockFile(const std::string& path, std::string* why) {
    if (path.empty()) {
        *why = "no path";
        return -1;
    }
    const int fd =
        open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP)
            *why = "a symbolic link stands at its path";
        else if (error == EISDIR)
            *why = "a folder stands at its path";
        else
            *why = std::strerror(error);
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        *why = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        *why = "it is not a regular file";
    } else if (st.st_uid != geteuid()) {
        *why = "it belongs to another user";
    } else {
        return fd;
    }
    close(fd);
    return -1;
}

// Why `folder` may not hold the lock, or empty when it is a real folder owned by `uid` (a link is
// refused, not followed). With `narrow`, our own folder with wider rights than 0700 is narrowed.
std::string CheckOwnFolder(const std::string& folder, uid_t uid, bool narrow) {
    // Named first from what stands there, so a folder we may not even open is reported for what it is.
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0) return folder + ": " + std::strerror(errno);
    if (S_ISLNK(st.st_mode)) return folder + " is a symbolic link";
    if (!S_ISDIR(st.st_mode)) return folder + " is not a folder";
    if (st.st_uid != uid) return folder + " belongs to another user";
    // Then checked again on the open folder, which cannot be swapped under us any more.
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return folder + ": " + std::strerror(errno);
    std::string problem;
    if (fstat(fd, &st) != 0)
        problem = folder + ": " + std::strerror(errno);
    else if (!S_ISDIR(st.st_mode) || st.st_uid != uid)
        problem = folder + " changed while it was checked";
    else if (narrow && (st.st_mode & 077) != 0 && fchmod(fd, 0700) != 0)
        problem = folder + ": " + std::strerror(errno);
    close(fd);
    return problem;
}

// The fallback folder must be ours alone: a folder someone else made (or a link to one) in the shared
// /tmp could let them swap the lock file under us.
std::string EnsurePrivateFolder(const std::string& folder, uid_t uid) {
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return folder + ": " + std::strerror(errno);
    return CheckOwnFolder(folder, uid, true);
}

bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

}  // namespace

CLockFile::CLockFile(std::string path) : m_strPath(std::move(path)) {}

CLockFile::~CLockFile() {
    Release();
}

// Opens and locks; on success *fdOut holds the locked descriptor.
ELockStatus CLockFile::Lock(int* fdOut) {
    m_strUnusable.clear();
    const int fd = OpenLockFile(m_strPath, &m_strUnusable);
    if (fd < 0) return ELockStatus::Unusable;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        close(fd);
        if (error == EWOULDBLOCK || error == EINTR) return ELockStatus::HeldElsewhere;
        m_strUnusable = std::strerror(error);
        return ELockStatus::Unusable;
    }
    *fdOut = fd;
    return ELockStatus::Acquired;
}

ELockStatus CLockFile::Acquire() {
    if (m_bHeld) return ELockStatus::Acquired;
    int fd = -1;
    const ELockStatus status = Lock(&fd);
    if (status == ELockStatus::Acquired) {
        m_fd = fd;
        m_bHeld = true;
    }
    return status;
}

bool CLockFile::TryAcquire() {
    return Acquire() == ELockStatus::Acquired;
}

ELockStatus CLockFile::Probe() {
    // Held by this very object: it is not held elsewhere.
    if (m_bHeld) return ELockStatus::Acquired;
    int fd = -1;
    const ELockStatus status = Lock(&fd);
    if (status == ELockStatus::Acquired) {
        flock(fd, LOCK_UN);
        close(fd);
    }
    return status;
}

bool CLockFile::IsHeldElsewhere() {
    return Probe() != ELockStatus::Acquired;
}

void CLockFile::Release() {
    if (!m_bHeld) return;
    m_bHeld = false;
    flock(m_fd, LOCK_UN);
    close(m_fd);
    m_fd = -1;
}

std::string UnusableLockLine(const std::string& path, const std::string& why) {
    return "unusable lock file " + path + ": " + why;
}

CLockFileLocation LocateLockFile(const char* xdgRuntimeDir, uid_t uid, const std::string& runUserBase,
                                 const std::string& tmpBase) {
    // A relative XDG_RUNTIME_DIR is invalid and ignored, as the base-directory rules say.
    if (xdgRuntimeDir && xdgRuntimeDir[0] == '/' && CheckOwnFolder(xdgRuntimeDir, uid, false).empty())
        return {JoinPath(xdgRuntimeDir, kLockFileName), ""};
    const std::string runUser = JoinPath(runUserBase, std::to_string(uid));
    if (Exists(runUser)) return {JoinPath(runUser, kLockFileName), CheckOwnFolder(runUser, uid, false)};
    const std::string folder = JoinPath(tmpBase, "Arkelle-" + std::to_string(uid));
    return {JoinPath(folder, kLockFileName), EnsurePrivateFolder(folder, uid)};
}

CLockFileLocation LocateLockFile() {
    return LocateLockFile(std::getenv("XDG_RUNTIME_DIR"), geteuid(), "/run/user", "/tmp");
}

std::string DefaultLockFilePath() {
    CLockFileLocation location = LocateLockFile();
    return location.ok() ? location.path : std::string();
}

std::string LockFilePathInPrivateFolder(const std::string& folder) {
    if (folder.empty() || !EnsurePrivateFolder(folder, geteuid()).empty()) return std::string();
    return JoinPath(folder, kLockFileName);
}
