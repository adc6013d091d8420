#include "settings/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/Path.h"

namespace {

// The file a write should replace: the target of a symbolic link, else the path itself.
std::string ResolveTarget(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) != nullptr) return resolved;
    return path;  // a dangling link is replaced by the new file
}

mode_t CurrentUmask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

int ReplaceFileAtomically(const std::string& path, std::string_view bytes, mode_t newMode) {
    const std::string target = ResolveTarget(path);
    mode_t mode = newMode & ~CurrentUmask();
    struct stat st {};
    if (stat(target.c_str(), &st) == 0) {
        // Replacing a folder or a device by a file would lose it; only regular files are rewritten.
        if (!S_ISREG(st.st_mode)) return EISDIR;
        mode = st.st_mode & 07777;
    }

    std::string folder = DirName(target);
    std::string temp = folder + "." + BaseName(target) + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return errno;

    int error = 0;
    if (!WriteAll(fd, bytes)) error = errno;
    if (error == 0 && fchmod(fd, mode) != 0) error = errno;
    if (close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && rename(temp.c_str(), target.c_str()) != 0) error = errno;
    if (error != 0) unlink(temp.c_str());
    return error;
}
