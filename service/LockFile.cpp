#include "service/LockFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/Path.h"

namespace {

constexpr const char* kLockFileName = "Arkelle.lock";

void CloseKeepingErrno(int fd) {
    const int saved = errno;
    close(fd);
    errno = saved;
}

// Opens the lock file without following a link at its name, and only keeps a regular file we own:
// anything else planted there (a link to some other file, a FIFO, another user's file) is refused.
// -1 when refused.
int OpenLockFile(const std::string& path) {
    if (path.empty()) return -1;
    const int fd =
        open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        CloseKeepingErrno(fd);
        return -1;
    }
    return fd;
}

// Opens and locks; on success *fdOut holds the locked descriptor.
ELockStatus LockPath(const std::string& path, int* fdOut) {
    const int fd = OpenLockFile(path);
    if (fd < 0) return ELockStatus::Unusable;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool contended = errno == EWOULDBLOCK || errno == EINTR;
        close(fd);
        return contended ? ELockStatus::HeldElsewhere : ELockStatus::Unusable;
    }
    *fdOut = fd;
    return ELockStatus::Acquired;
}

// The fallback folder must be ours alone: a folder someone else made (or a link to one) in the shared
// /tmp could let them swap the lock file under us.
bool EnsurePrivateFolder(const std::string& folder) {
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
    // Our own folder with wider rights (made by hand, say) is narrowed rather than refused.
    if (ok && (st.st_mode & 077) != 0) ok = fchmod(fd, 0700) == 0;
    close(fd);
    return ok;
}

}  // namespace

CLockFile::CLockFile(std::string path) : m_strPath(std::move(path)) {}

CLockFile::~CLockFile() {
    Release();
}

ELockStatus CLockFile::Acquire() {
    if (m_bHeld) return ELockStatus::Acquired;
    int fd = -1;
    const ELockStatus status = LockPath(m_strPath, &fd);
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
    const ELockStatus status = LockPath(m_strPath, &fd);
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

std::string DefaultLockFilePath() {
    // A relative XDG_RUNTIME_DIR is invalid and ignored, as the base-directory rules say.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') return JoinPath(runtime, kLockFileName);
    return LockFilePathInPrivateFolder("/tmp/Arkelle-" + std::to_string(getuid()));
}

std::string LockFilePathInPrivateFolder(const std::string& folder) {
    if (folder.empty() || !EnsurePrivateFolder(folder)) return std::string();
    return JoinPath(folder, kLockFileName);
}
