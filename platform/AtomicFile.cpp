#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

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

// Creates a new temporary file beside `target` with `mode` (the kernel masks it with the umask).
int CreateTemporary(const std::string& target, mode_t mode, std::string& temp) {
    static std::atomic<unsigned> counter{0};
    const std::string stem = DirName(target) + "." + BaseName(target) + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = stem + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1)) + "~";
        const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

void SyncFolder(const std::string& folder) {
    const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)fsync(fd);  // the new name is in place; a folder flush that fails loses nothing written
    close(fd);
}

}  // namespace

std::string AtomicWriteResult::Text() const {
    if (error == 0) return {};
    return step + " " + file + ": " + std::strerror(error);
}

AtomicWriteResult ReplaceFileAtomically(const std::string& path, std::string_view bytes, mode_t newMode) {
    const std::string target = ResolveTarget(path);
    AtomicWriteResult result;
    result.file = target;
    auto fail = [&](const char* step, int error) {
        result.step = step;
        result.error = error != 0 ? error : EIO;
        return result;
    };

    bool keepMode = false;
    mode_t mode = newMode;
    struct stat st {};
    if (stat(target.c_str(), &st) == 0) {
        // Replacing a folder or a device by a file would lose it; only regular files are rewritten.
        if (!S_ISREG(st.st_mode)) return fail("replace", EISDIR);
        mode = st.st_mode & 07777;
        keepMode = true;
    }

    std::string temp;
    const int fd = CreateTemporary(target, newMode, temp);
    if (fd < 0) return fail("create", errno);

    const char* step = nullptr;
    int error = 0;
    if (!WriteAll(fd, bytes)) step = "write", error = errno;
    if (step == nullptr && keepMode && fchmod(fd, mode) != 0) step = "chmod", error = errno;
    if (step == nullptr && fsync(fd) != 0) step = "flush", error = errno;
    if (close(fd) != 0 && step == nullptr) step = "close", error = errno;
    if (step == nullptr && rename(temp.c_str(), target.c_str()) != 0) step = "rename", error = errno;
    if (step != nullptr) {
        unlink(temp.c_str());
        return fail(step, error);
    }
    SyncFolder(DirName(target));
    return result;
}
