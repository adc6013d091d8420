#include "engine/restore/PrivateCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/FileOps.h"
#include "platform/Path.h"

namespace {

constexpr const char* kOpenFolderName = "quillarc-open";

bool IsOwnFolder(const std::string& path, uid_t uid) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid;
}

// Closes on every way out, and keeps the errno of the step that failed.
class CDirFd {
public:
    explicit CDirFd(int fd) : m_fd(fd) {}
    ~CDirFd() {
        if (m_fd < 0) return;
        const int saved = errno;
        ::close(m_fd);
        errno = saved;
    }
    CDirFd(const CDirFd&) = delete;
    CDirFd& operator=(const CDirFd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// The folder `path`, made 0700 when missing and opened without following a link; it must be ours,
// and rights it gives anyone else are taken away, as nobody else may reach what goes into it.
int OpenPrivateFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return -1;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    int error = 0;
    if (::fstat(fd, &st) != 0)
        error = errno;
    else if (st.st_uid != ::geteuid())
        error = EPERM;
    else if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0)
        error = errno;
    if (error == 0) return fd;
    ::close(fd);
    errno = error;
    return -1;
}

}  // namespace

std::string PrivateOpenFolder(const char* xdgRuntimeDir, uid_t uid, const std::string& runUserBase,
                              const std::string& tmpBase) {
    // A relative XDG_RUNTIME_DIR is invalid and ignored, as the base-directory rules say.
    if (xdgRuntimeDir != nullptr && xdgRuntimeDir[0] == '/' && IsOwnFolder(xdgRuntimeDir, uid))
        return JoinPath(xdgRuntimeDir, kOpenFolderName);
    const std::string runUser = JoinPath(runUserBase, std::to_string(uid));
    if (IsOwnFolder(runUser, uid)) return JoinPath(runUser, kOpenFolderName);
    return JoinPath(tmpBase, std::string(kOpenFolderName) + "-" + std::to_string(uid));
}

std::string PrivateOpenFolder() {
    return PrivateOpenFolder(std::getenv("XDG_RUNTIME_DIR"), ::geteuid(), "/run/user", "/tmp");
}

std::string MakePrivateCopy(int sourceFd, const std::string& name, const std::string& folder) {
    if (sourceFd < 0 || !IsPlainName(name)) {
        errno = EINVAL;
        return {};
    }
    const CDirFd top(OpenPrivateFolder(folder));
    if (top.get() < 0) return {};
    // A fresh subfolder for each copy: the name stays the file's own (so the default program knows
    // it by its extension), and a copy opened before, perhaps still open in its program, is not
    // touched. Made through the open folder's descriptor, so it lands in the folder just checked.
    std::string inProc = "/proc/self/fd/" + std::to_string(top.get()) + "/XXXXXX";
    if (::mkdtemp(inProc.data()) == nullptr) return {};
    const std::string sub = BaseName(inProc);
    const std::string target = JoinPath(inProc, name);
    // The descriptor's own entry opens the very file the restore reached, whatever its path names now.
    const CopyResult copied = CopyFileNoReplace("/proc/self/fd/" + std::to_string(sourceFd), target);
    if (!copied.ok() || ::chmod(target.c_str(), 0400) != 0) {
        const int error = copied.ok() ? errno : (copied.error != 0 ? copied.error : EIO);
        ::unlink(target.c_str());
        ::unlinkat(top.get(), sub.c_str(), AT_REMOVEDIR);
        errno = error;
        return {};
    }
    return JoinPath(JoinPath(folder, sub), name);
}
