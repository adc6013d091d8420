#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>

#include "platform/FileCopyFallback.h"
#include "platform/FileOps.h"
#include "platform/Path.h"

namespace {

class CFd {
public:
    explicit CFd(int fd = -1) : m_fd(fd) {}
    ~CFd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

CopyResult Fail(CopyStatus status, int error) {
    return CopyResult{status, error};
}

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Copies from the current offset of `in` to its end with plain reads and writes. The buffer is
// kept per thread (a run copies thousands of small files) and small enough to stay in the cache.
int CopyByReadWrite(int in, int out) {
    constexpr std::size_t kBufferSize = 128 * 1024;
    // Page-aligned: the kernel copies to and from whole pages faster.
    static thread_local std::unique_ptr<char, decltype(&std::free)> buffer(nullptr, &std::free);
    if (!buffer) buffer.reset(static_cast<char*>(std::aligned_alloc(4096, kBufferSize)));
    if (!buffer) return ENOMEM;
    ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
    for (;;) {
        const ssize_t n = ::read(in, buffer.get(), kBufferSize);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return 0;
        if (!WriteAll(out, buffer.get(), static_cast<std::size_t>(n))) return errno;
    }
}

// Fills `out` with the contents of `in`: a reflink where the file system shares blocks, else an
// in-kernel copy, else reads and writes. Returns 0 or the errno.
int FillCopy(int in, int out) {
    if (::ioctl(out, FICLONE, in) == 0) return 0;
    // Large chunks: each call may be split by the kernel, the loop carries on from the offsets.
    constexpr std::size_t kChunk = std::size_t{1} << 30;
    bool copiedAny = false;
    for (;;) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, kChunk, 0);
        if (n > 0) {
            copiedAny = true;
            continue;
        }
        if (n == 0) {
            // Files whose size the kernel does not know (some virtual files) give 0 at once;
            // reading them tells the truth.
            return copiedAny ? 0 : CopyByReadWrite(in, out);
        }
        if (errno == EINTR) continue;
        if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL || errno == EBADF ||
            errno == ETXTBSY || errno == EPERM) {
            // Not offered here: finish from where the in-kernel copy stopped (the file offsets).
            return CopyByReadWrite(in, out);
        }
        return errno;
    }
}

std::string RandomSuffix() {
    static thread_local std::mt19937_64 gen{std::random_device{}()};
    static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string s(6, 'X');
    for (char& c : s) c = kChars[gen() % (sizeof kChars - 1)];
    return s;
}

// A hidden temporary name beside the target, created exclusively. Returns the fd or -1 (errno set).
int CreateHidden(int dirFd, const std::string& base, std::string& hidden) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        hidden = "." + base + "." + RandomSuffix();
        const int fd =
            ::openat(dirFd, hidden.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// Gives the finished unnamed file a name in `dirFd`, never replacing one. Returns 0 or the errno.
int LinkUnnamed(int fd, int dirFd, const char* name) {
    if (::linkat(fd, "", dirFd, name, AT_EMPTY_PATH) == 0) return 0;
    if (errno != ENOENT && errno != EPERM && errno != EINVAL) return errno;
    // AT_EMPTY_PATH needs a capability an ordinary user lacks; /proc gives the same link without it.
    char procPath[64];
    std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", fd);
    return ::linkat(AT_FDCWD, procPath, dirFd, name, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// Renames a hidden temporary over nothing: the final name must still be free.
int RenameNoReplace(int dirFd, const std::string& from, const std::string& to) {
    if (::renameat2(dirFd, from.c_str(), dirFd, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // Without RENAME_NOREPLACE a hard link refuses a taken name just the same.
    if (::linkat(dirFd, from.c_str(), dirFd, to.c_str(), 0) != 0) return errno;
    ::unlinkat(dirFd, from.c_str(), 0);
    return 0;
}

CopyResult CopyFile(const std::string& source, const std::string& target, bool replace, bool allowUnnamed) {
    CFd in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (in.get() < 0) return Fail(CopyStatus::SourceUnreadable, errno);
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) return Fail(CopyStatus::SourceUnreadable, errno);
    if (!S_ISREG(st.st_mode))
        return Fail(CopyStatus::SourceUnreadable, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);

    const std::string base = BaseName(target);
    if (base.empty() || base == "." || base == "..") return Fail(CopyStatus::Failed, EINVAL);
    std::string folder = DirName(target);
    if (folder.empty()) folder = ".";
    CFd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return Fail(CopyStatus::Failed, errno);

    // A taken name is known before any data is copied; the final link still checks again.
    struct stat existing {};
    if (!replace && ::fstatat(dir.get(), base.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0)
        return Fail(CopyStatus::TargetExists, EEXIST);

    // The copy is written to a file without a name, so neither a failure nor a crash can leave a
    // partial file anywhere. File systems without O_TMPFILE get a hidden name, removed on failure.
    std::string hidden;
    bool unnamed = true;
    int outFd = allowUnnamed ? ::openat(dir.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600) : -1;
    if (outFd < 0) {
        if (allowUnnamed && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return Fail(CopyStatus::Failed, errno);
        unnamed = false;
        outFd = CreateHidden(dir.get(), base, hidden);
        if (outFd < 0) return Fail(CopyStatus::Failed, errno);
    }
    CFd out(outFd);
    const auto removeHidden = [&] {
        if (!hidden.empty()) ::unlinkat(dir.get(), hidden.c_str(), 0);
        hidden.clear();
    };

    int error = FillCopy(in.get(), out.get());
    if (error == 0 && ::fchmod(out.get(), st.st_mode & 07777) != 0) error = errno;
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (error == 0 && ::futimens(out.get(), times) != 0) error = errno;
    if (error != 0) {
        removeHidden();
        return Fail(CopyStatus::Failed, error);
    }

    if (unnamed) {
        if (!replace) {
            error = LinkUnnamed(out.get(), dir.get(), base.c_str());
            if (error == EEXIST) return Fail(CopyStatus::TargetExists, error);
            if (error != 0) return Fail(CopyStatus::Failed, error);
        } else {
            // rename() needs a name to move, so the unnamed file gets a hidden one first.
            for (int attempt = 0; attempt < 100; ++attempt) {
                hidden = "." + base + "." + RandomSuffix();
                error = LinkUnnamed(out.get(), dir.get(), hidden.c_str());
                if (error != EEXIST) break;
            }
            if (error != 0) {
                hidden.clear();
                return Fail(CopyStatus::Failed, error);
            }
            if (::renameat(dir.get(), hidden.c_str(), dir.get(), base.c_str()) != 0) {
                error = errno;
                removeHidden();
                return Fail(CopyStatus::Failed, error);
            }
            hidden.clear();
        }
    } else if (!replace) {
        error = RenameNoReplace(dir.get(), hidden, base);
        if (error != 0) {
            removeHidden();
            return Fail(error == EEXIST ? CopyStatus::TargetExists : CopyStatus::Failed, error);
        }
        hidden.clear();
    } else {
        if (::renameat(dir.get(), hidden.c_str(), dir.get(), base.c_str()) != 0) {
            error = errno;
            removeHidden();
            return Fail(CopyStatus::Failed, error);
        }
        hidden.clear();
    }
    return CopyResult{CopyStatus::Ok, 0};
}

}  // namespace

CopyResult CopyFileNoReplace(const std::string& source, const std::string& target) {
    return CopyFile(source, target, false, true);
}

CopyResult CopyFileReplace(const std::string& source, const std::string& target) {
    return CopyFile(source, target, true, true);
}

CopyResult CopyFileNoReplaceViaHiddenName(const std::string& source, const std::string& target) {
    return CopyFile(source, target, false, false);
}

CopyResult CopyFileReplaceViaHiddenName(const std::string& source, const std::string& target) {
    return CopyFile(source, target, true, false);
}
