#include "platform/StagedCopy.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "platform/ContentHash.h"
#include "platform/DirListing.h"
#include "platform/FileMetadata.h"
#include "platform/Path.h"
#include "platform/PresenceCheck.h"
#include "platform/Signals.h"
#include "platform/TemporaryOwner.h"
#include "platform/UniqueFd.h"
#include "platform/Utf8.h"

namespace {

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
int CopyByReadWrite(int in, int out, bool sequential) {
    constexpr std::size_t kBufferSize = 128 * 1024;
    // Page-aligned: the kernel copies to and from whole pages faster.
    static thread_local std::unique_ptr<char, decltype(&std::free)> buffer(nullptr, &std::free);
    if (!buffer) buffer.reset(static_cast<char*>(std::aligned_alloc(4096, kBufferSize)));
    if (!buffer) return ENOMEM;
    if (sequential) ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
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

// Copies the first `size` bytes of `in` (from its current offset) to `out` through a buffer small
// enough to stay in the cache, hashing them on the way: the bytes are read from memory once for
// both. A source that ends early ends the copy. Returns 0 or the errno.
int CopyHashing(int in, int out, off_t size, CContentHasher& hasher, std::uint64_t& copied) {
    constexpr std::size_t kBufferSize = 128 * 1024;
    static thread_local std::unique_ptr<char, decltype(&std::free)> buffer(nullptr, &std::free);
    if (!buffer) buffer.reset(static_cast<char*>(std::aligned_alloc(4096, kBufferSize)));
    if (!buffer) return ENOMEM;
    if (size > static_cast<off_t>(kBufferSize)) ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
    copied = 0;
    // 0: a file whose size says nothing (empty, or virtual): read to its end.
    const bool toEnd = size <= 0;
    while (toEnd || copied < static_cast<std::uint64_t>(size)) {
        const std::size_t want = toEnd ? kBufferSize
                                       : static_cast<std::size_t>(std::min<std::uint64_t>(
                                             kBufferSize, static_cast<std::uint64_t>(size) - copied));
        const ssize_t n = ::read(in, buffer.get(), want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return 0;
        hasher.Update(buffer.get(), static_cast<std::size_t>(n));
        if (!WriteAll(out, buffer.get(), static_cast<std::size_t>(n))) return errno;
        copied += static_cast<std::uint64_t>(n);
    }
    return 0;
}

// Pairs of source and target file systems where a reflink was refused. Kept per thread, so it
// needs no lock; a refusal is permanent for a pair, and asking again costs one failing call per file.
bool CloneRefusedBefore(dev_t from, dev_t to, bool remember) {
    static thread_local std::vector<std::pair<dev_t, dev_t>> refused;
    const std::pair<dev_t, dev_t> key{from, to};
    if (std::find(refused.begin(), refused.end(), key) != refused.end()) return true;
    if (remember) refused.push_back(key);
    return false;
}

// Copies `length` bytes at `offset` of `in` to the same offset of `out`: in the kernel where it
// can, else by reads and writes. Returns 0 or the errno; a source that ends early ends the copy, and
// `reached` tells where.
int CopyRange(int in, int out, off_t offset, off_t length, off_t& reached) {
    reached = offset + length;
    const off_t end = offset + length;
    while (offset < end) {
        off_t from = offset;
        off_t to = offset;
        const ssize_t n = ::copy_file_range(in, &from, out, &to, static_cast<std::size_t>(end - offset), 0);
        if (n > 0) {
            offset += n;
            continue;
        }
        if (n == 0) {
            reached = offset;
            return 0;
        }
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL && errno != EBADF &&
            errno != ETXTBSY && errno != EPERM)
            return errno;
        break;
    }
    constexpr std::size_t kBufferSize = 128 * 1024;
    std::vector<char> buffer;
    while (offset < end) {
        if (buffer.empty()) buffer.resize(kBufferSize);
        const ssize_t n =
            ::pread(in, buffer.data(), std::min<std::size_t>(kBufferSize, end - offset), offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) {
            reached = offset;
            return 0;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w =
                ::pwrite(out, buffer.data() + done, static_cast<std::size_t>(n - done), offset + done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return w < 0 ? errno : EIO;
            done += w;
        }
        offset += n;
    }
    return 0;
}

// A file with holes: only its data extents are copied, and the size set at the end, so the copy
// takes the space its data takes (on a file system without holes, the gaps are written as zeros
// by the size change). Returns 0, the errno, or -1 when the file system cannot tell the extents.
int CopySparse(int in, int out, off_t size) {
    off_t data = 0;
    while (data < size) {
        data = ::lseek(in, data, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) break;  // no data past this point
            return errno == EINVAL || errno == EOPNOTSUPP ? -1 : errno;
        }
        if (data >= size) break;
        off_t hole = ::lseek(in, data, SEEK_HOLE);
        if (hole < 0) return errno;
        hole = std::min(hole, size);
        off_t reached = 0;
        if (const int error = CopyRange(in, out, data, hole - data, reached); error != 0) return error;
        // A virtual file gives less than its size says: the copy holds what there was to read.
        if (reached < hole) return ::ftruncate(out, reached) == 0 ? 0 : errno;
        data = hole;
    }
    return ::ftruncate(out, size) == 0 ? 0 : errno;
}

// Fills `out` with the `size` bytes of `in`: a reflink where the file system shares blocks, else an
// in-kernel copy, else reads and writes; a file with holes keeps them. With `hasher`, a copy that
// passes through memory is hashed on the way and `hashed` is set (a reflink or a file with holes is
// hashed afterwards by the caller). Returns 0 or the errno.
int FillCopy(int in, int out, const struct stat& st, dev_t to, CContentHasher* hasher, bool& hashed,
             std::uint64_t& hashedBytes) {
    hashed = false;
    const off_t size = st.st_size;
    // Empty by its size: a regular empty file, or a virtual file whose size the kernel does not
    // know; reading tells the truth at the cost of one call.
    if (size <= 0) {
        hashed = hasher != nullptr;
        return hasher ? CopyHashing(in, out, 0, *hasher, hashedBytes) : CopyByReadWrite(in, out, false);
    }
    if (!CloneRefusedBefore(st.st_dev, to, false)) {
        if (::ioctl(out, FICLONE, in) == 0) return 0;
        if (errno == EOPNOTSUPP || errno == EINVAL || errno == EXDEV || errno == ENOTTY)
            CloneRefusedBefore(st.st_dev, to, true);
    }
    const bool holes = static_cast<off_t>(st.st_blocks) * 512 < size;
    if (hasher != nullptr && !holes) {
        // Hashing a copy made in the kernel would read every byte once more; through a small buffer
        // the bytes are read once for the copy and the hash.
        hashed = true;
        return CopyHashing(in, out, size, *hasher, hashedBytes);
    }
    // Fewer blocks than the size needs: there are holes (or the file system compresses, where the
    // extent walk is still right).
    if (static_cast<off_t>(st.st_blocks) * 512 < size) {
        const int error = CopySparse(in, out, size);
        if (error >= 0) return error;
        ::lseek(out, 0, SEEK_SET);
        ::lseek(in, 0, SEEK_SET);
    }
    // Large chunks: each call may be split by the kernel, the loop carries on from the offsets.
    constexpr off_t kChunk = off_t{1} << 30;
    off_t copied = 0;
    // Stops at the size the file had when opened, which saves the call that would only find the end.
    while (copied < size) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr,
                                            static_cast<std::size_t>(std::min(size - copied, kChunk)), 0);
        if (n > 0) {
            copied += n;
            continue;
        }
        if (n == 0) {
            // The end came early: a file that shrank meanwhile is complete; a file that gives
            // nothing at all may be a virtual one the in-kernel copy cannot read.
            return copied > 0 ? 0 : CopyByReadWrite(in, out, true);
        }
        if (errno == EINTR) continue;
        if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL || errno == EBADF ||
            errno == ETXTBSY || errno == EPERM) {
            // Not offered here: finish from where the in-kernel copy stopped (the file offsets).
            return CopyByReadWrite(in, out, true);
        }
        return errno;
    }
    return 0;
}

// True when the source is no longer the file whose copy began: another file, type or mode, another
// size, another modification or change time (a write, a truncation, a rewrite in place of the same size).
// `seen` gets the look, for what the scan does not tell (the owner).
bool SourceChangedSince(int fd, const struct stat& before, struct stat* seen = nullptr) {
    struct stat local {};
    struct stat& after = seen != nullptr ? *seen : local;
    if (::fstat(fd, &after) != 0) return true;
    const auto same = [](const timespec& a, const timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    return after.st_ino != before.st_ino || after.st_dev != before.st_dev ||
           after.st_mode != before.st_mode || after.st_size != before.st_size ||
           !same(after.st_mtim, before.st_mtim) || !same(after.st_ctim, before.st_ctim);
}

timespec TimeOfNs(std::int64_t ns) {
    constexpr std::int64_t kNs = 1000000000;
    std::int64_t sec = ns / kNs;
    std::int64_t rest = ns % kNs;
    if (rest < 0) {
        rest += kNs;
        --sec;
    }
    return timespec{static_cast<time_t>(sec), static_cast<long>(rest)};
}

// The status a scan saw, in the form the copy reads it from fstat.
struct stat StatOfLook(const CSourceLook& seen) {
    struct stat st {};
    st.st_mode = seen.mode;
    st.st_size = static_cast<off_t>(seen.size);
    st.st_blocks = static_cast<blkcnt_t>(seen.blocks);
    st.st_dev = static_cast<dev_t>(seen.device);
    st.st_ino = static_cast<ino_t>(seen.inode);
    st.st_atim = TimeOfNs(seen.accessedNs);
    st.st_mtim = TimeOfNs(seen.writtenNs);
    st.st_ctim = TimeOfNs(seen.changedNs);
    return st;
}

// Sources up to this size keep their read lease until the copy is made and the source closed: a
// writer that opens one meanwhile waits that long (less than a millisecond) instead of the run
// giving the lease back with a call of its own. Larger files give it back at once.
constexpr off_t kLeaseKeptBytes = 256 * 1024;

// Mode bits and times are kept where the file system can hold them. Backup sticks (exFAT, FAT)
// refuse most modes and some times; the data is sound all the same, so such a refusal does not
// fail the copy. Other errors (an I/O error) do.
bool IsRefusedAttribute(int error) {
    return error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL;
}

// The permission bits a copy of `source` gets. The copy belongs to whoever makes it, so the
// set-user-ID and set-group-ID bits are kept only where it has the source's owner or group: a run
// as root over another user's files must not turn that user's program into one that runs as root.
mode_t CopyMode(const struct stat& copy, const struct stat& source) {
    mode_t mode = source.st_mode & 07777;
    if ((mode & (S_ISUID | S_ISGID)) == 0) return mode;
    if (copy.st_uid != source.st_uid) mode &= ~S_ISUID;
    if (copy.st_gid != source.st_gid) mode &= ~S_ISGID;
    return mode;
}

std::string RandomSuffix() {
    static thread_local std::mt19937_64 gen{std::random_device{}()};
    static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string s(6, 'X');
    for (char& c : s) c = kChars[gen() % (sizeof kChars - 1)];
    return s;
}

// A hidden temporary name for `base`: ".quillarc." + base + "." + six random characters + "." + the
// writer's identity + ".tmp". The base is cut (at a character boundary) so that the whole stays
// within the longest name the file systems take. A crash can leave such a file beside the copies,
// and nothing else; the identity lets a later run tell that its writer is gone and remove it.
std::string HiddenName(const std::string& base) {
    const std::string tag = OwnTemporaryTag();
    const std::string owner = tag.empty() ? std::string() : "." + tag;
    const std::size_t maxBase = 255 - 21 - owner.size();
    return ".quillarc." + base.substr(0, Utf8CutLength(base, maxBase)) + "." + RandomSuffix() + owner +
           ".tmp";
}

// A hidden temporary name beside the target, created exclusively. Returns the fd or -1 (errno set).
int CreateHidden(int dirFd, const std::string& base, std::string& hidden) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        hidden = HiddenName(base);
        const int fd =
            ::openat(dirFd, hidden.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    hidden.clear();
    errno = EEXIST;
    return -1;
}

// Gives the finished unnamed file a name in `dirFd`, never replacing one. Returns 0 or the errno.
int LinkUnnamed(int fd, int dirFd, const char* name) {
    // AT_EMPTY_PATH needs a capability an ordinary user lacks; /proc gives the same link without it.
    // Once refused on a thread, the run goes straight to /proc there.
    static thread_local bool emptyPathRefused = false;
    if (!emptyPathRefused) {
        if (::linkat(fd, "", dirFd, name, AT_EMPTY_PATH) == 0) return 0;
        if (errno != ENOENT && errno != EPERM && errno != EINVAL) return errno;
        emptyPathRefused = true;
    }
    char procPath[64];
    std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", fd);
    return ::linkat(AT_FDCWD, procPath, dirFd, name, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// File systems where neither a no-replace rename nor a hard link is offered (exFAT and FAT through
// FUSE). Kept per thread, so it needs no lock; asking again would cost two failing calls per copy.
bool NoReplaceRefusedBefore(dev_t device, bool remember) {
    static thread_local std::vector<dev_t> refused;
    if (std::find(refused.begin(), refused.end(), device) != refused.end()) return true;
    if (remember) refused.push_back(device);
    return false;
}

// Renames a hidden temporary over nothing: the final name must still be free.
int RenameNoReplace(int dirFd, dev_t device, const std::string& from, const std::string& to) {
    if (!NoReplaceRefusedBefore(device, false)) {
        if (::renameat2(dirFd, from.c_str(), dirFd, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
        if (errno != EINVAL && errno != ENOSYS) return errno;
        // Without RENAME_NOREPLACE a hard link refuses a taken name just the same.
        if (::linkat(dirFd, from.c_str(), dirFd, to.c_str(), 0) == 0) {
            ::unlinkat(dirFd, from.c_str(), 0);
            return 0;
        }
        if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK) return errno;
        NoReplaceRefusedBefore(device, true);
    }
    // Neither is offered: the name is looked up right before a plain rename. The file system's own
    // lookup answers, so on a file system that ignores case "Report.doc" finds "report.doc". Only
    // another program that makes this very name in the instant between the two calls, in a folder
    // this program made for its copies, could lose its file; no call of these file systems closes
    // that gap without leaving an empty file under the final name after a crash.
    struct stat st {};
    if (::fstatat(dirFd, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    if (errno != ENOENT) return errno;
    return ::renameat(dirFd, from.c_str(), dirFd, to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

CStagedCopy::~CStagedCopy() {
    Discard();
}

CStagedCopy::CStagedCopy(CStagedCopy&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)),
      m_dirFd(std::exchange(other.m_dirFd, -1)),
      m_folder(std::exchange(other.m_folder, nullptr)),
      m_device(other.m_device),
      m_inode(other.m_inode),
      m_hidden(std::move(other.m_hidden)) {
    other.m_hidden.clear();
}

CStagedCopy& CStagedCopy::operator=(CStagedCopy&& other) noexcept {
    if (this != &other) {
        Discard();
        m_fd = std::exchange(other.m_fd, -1);
        m_dirFd = std::exchange(other.m_dirFd, -1);
        m_folder = std::exchange(other.m_folder, nullptr);
        m_device = other.m_device;
        m_inode = other.m_inode;
        m_hidden = std::move(other.m_hidden);
        other.m_hidden.clear();
    }
    return *this;
}

void CStagedCopy::Discard() {
    if (!m_hidden.empty() && m_dirFd >= 0) ::unlinkat(m_dirFd, m_hidden.c_str(), 0);
    m_hidden.clear();
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_dirFd = -1;
    m_folder = nullptr;
}

CopyResult CStagedCopy::Stage(const std::string& source, const CTargetFolder& folder, bool checkPresence,
                              const std::string& nameHint, bool allowUnnamed, CCopyDigest* digest,
                              const CSourceLook* seen) {
    Discard();
    // A copy past the file-size limit must fail with EFBIG, not end the process with SIGXFSZ.
    KeepFileSignalsHarmless();
    // No O_NOFOLLOW: a link to a file is that file. O_NONBLOCK keeps a FIFO from blocking the open.
    // The scanner finds files deeper than PATH_MAX; such a path is opened piece by piece.
    CFd in(source.empty() ? -1 : OpenAnyLength(source, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (in.get() < 0) {
        // Out of descriptors or memory: the source is not to blame, the copy failed.
        const int error = source.empty() ? ENOENT : errno;
        if (error == EMFILE || error == ENFILE || error == ENOMEM) return Fail(CopyStatus::Failed, error);
        return Fail(CopyStatus::SourceUnreadable, error);
    }
    return StageOpened(in.get(), folder, checkPresence, nameHint, allowUnnamed, digest, seen);
}

CopyResult CStagedCopy::StageFrom(int sourceFd, const CTargetFolder& folder, bool checkPresence,
                                  const std::string& nameHint, const CSourceLook* seen) {
    Discard();
    KeepFileSignalsHarmless();
    if (sourceFd < 0) return Fail(CopyStatus::SourceUnreadable, EBADF);
    return StageOpened(sourceFd, folder, checkPresence, nameHint, true, nullptr, seen);
}

CopyResult CStagedCopy::StageOpened(int in, const CTargetFolder& folder, bool checkPresence,
                                    const std::string& nameHint, bool allowUnnamed, CCopyDigest* digest,
                                    const CSourceLook* seen) {
    // What the scan saw stands in for a look of our own, except where the owner matters (the
    // set-ID bits): a file opened since it was seen that is another file, or no regular file, or
    // changed, fails the look after the copy and is copied again by the caller.
    const bool fromScan = seen != nullptr && S_ISREG(seen->mode) && (seen->mode & (S_ISUID | S_ISGID)) == 0;
    struct stat st {};
    if (fromScan) st = StatOfLook(*seen);
    if (!fromScan) {
        if (::fstat(in, &st) != 0) return Fail(CopyStatus::SourceUnreadable, errno);
        if (!S_ISREG(st.st_mode))
            return Fail(CopyStatus::SourceUnreadable, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    }
    if (checkPresence && !HasNoWriter(in, st.st_size <= kLeaseKeptBytes))
        return Fail(CopyStatus::SourceUnreadable, EBUSY);
    if (!folder.ok()) return Fail(CopyStatus::Failed, folder.error());
    folder.CloseWaitingCopies();

    // The copy is written to a file without a name, so neither a failure nor a crash can leave a
    // partial file anywhere. File systems without O_TMPFILE get a hidden name, removed on failure.
    // An unnamed file is made with the source's permission bits, which saves setting them after;
    // a hidden name is the owner's alone until the copy is complete.
    const int dirFd = folder.fd();
    std::string hidden;
    // Readable as well, so a copy made by a reflink can be hashed from its own data.
    int outFd = -1;
    if (allowUnnamed && folder.TakesUnnamedFiles()) {
        outFd = ::openat(dirFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, st.st_mode & 0777);
        if (outFd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return Fail(CopyStatus::Failed, errno);
        if (outFd < 0) folder.NoteUnnamedRefused();
    }
    if (outFd < 0) {
        outFd = CreateHidden(dirFd, nameHint.empty() ? std::string("copy") : nameHint, hidden);
        if (outFd < 0) return Fail(CopyStatus::Failed, errno);
    }
    // Owned from here, so a failure below discards it.
    m_fd = outFd;
    m_dirFd = dirFd;
    m_folder = &folder;
    m_device = folder.device();
    m_hidden = std::move(hidden);

    // One look at the copy tells its inode (for the manifest) and whether the umask or the folder's
    // default permissions left the bits it was made with as asked.
    struct stat made {};
    int error = ::fstat(m_fd, &made) == 0 ? 0 : errno;
    m_inode = made.st_ino;
    static thread_local CContentHasher hasher;
    hasher.Reset();
    bool hashed = false;
    std::uint64_t copied = 0;
    if (error == 0)
        error = FillCopy(in, m_fd, st, folder.device(), digest ? &hasher : nullptr, hashed, copied);
    const mode_t mode = CopyMode(made, st);
    if (error == 0 && (made.st_mode & 07777) != mode && ::fchmod(m_fd, mode) != 0 &&
        !IsRefusedAttribute(errno))
        error = errno;
    // After the mode: an ACL set first would have its mask changed by the chmod.
    if (error == 0 && folder.KeepsAttributes()) CopyExtendedAttributes(in, m_fd);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (error == 0 && ::futimens(m_fd, times) != 0 && !IsRefusedAttribute(errno)) error = errno;
    if (error != 0) {
        Discard();
        // Read as the scan saw it, a file replaced since (by a folder, say) fails here: it is
        // looked at afresh by the caller.
        if (fromScan && SourceChangedSince(in, st)) return Fail(CopyStatus::SourceChanged, EAGAIN);
        return Fail(CopyStatus::Failed, error);
    }
    // A copy made while its source changed may hold parts of two versions, or a cut-off start:
    // it is no copy of either and is not kept.
    // The owner comes from this look, not from the scan's, which has none: a chown since the
    // scan changed the status time and is caught as a change.
    struct stat after {};
    if (SourceChangedSince(in, st, &after)) {
        Discard();
        return Fail(CopyStatus::SourceChanged, EAGAIN);
    }
    if (digest != nullptr) {
        digest->hasOwner = true;
        digest->owner = after.st_uid;
        digest->group = after.st_gid;
        if (hashed) {
            digest->hash = hasher.Final();
            digest->size = copied;
        } else if (const int hashError = HashOpenFile(m_fd, digest->hash, digest->size); hashError != 0) {
            // A copy that cannot be read back is no copy to keep.
            Discard();
            return Fail(CopyStatus::Failed, hashError);
        }
    }
    return CopyResult{CopyStatus::Ok, 0};
}

CopyResult CStagedCopy::LinkAs(const std::string& name) {
    if (!staged()) return Fail(CopyStatus::Failed, EBADF);
    if (!IsPlainName(name)) return Fail(CopyStatus::Failed, EINVAL);
    const int error = m_hidden.empty() ? LinkUnnamed(m_fd, m_dirFd, name.c_str())
                                       : RenameNoReplace(m_dirFd, m_device, m_hidden, name);
    if (error == EEXIST) return Fail(CopyStatus::TargetExists, error);
    if (error != 0) return Fail(CopyStatus::Failed, error);
    // Named: nothing is left to discard, and the folder closes the copy.
    m_hidden.clear();
    m_folder->CloseNamed(std::exchange(m_fd, -1));
    Discard();
    return CopyResult{CopyStatus::Ok, 0};
}

CopyResult CStagedCopy::ReplaceAs(const std::string& name) {
    if (!staged()) return Fail(CopyStatus::Failed, EBADF);
    if (!IsPlainName(name)) return Fail(CopyStatus::Failed, EINVAL);
    // The data must be on the disk before the new file takes the old one's place: otherwise a power
    // cut soon after could leave an empty file where the user's file was. Data that could not be
    // written is no copy to keep.
    if (::fdatasync(m_fd) != 0) {
        const int error = errno;
        Discard();
        return Fail(CopyStatus::Failed, error);
    }
    if (m_hidden.empty()) {
        // rename() needs a name to move, so the unnamed file gets a hidden one first.
        int error = EEXIST;
        std::string hidden;
        for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
            hidden = HiddenName(name);
            error = LinkUnnamed(m_fd, m_dirFd, hidden.c_str());
        }
        if (error != 0) return Fail(CopyStatus::Failed, error);
        m_hidden = std::move(hidden);
    }
    if (::renameat(m_dirFd, m_hidden.c_str(), m_dirFd, name.c_str()) != 0)
        return Fail(CopyStatus::Failed, errno);
    m_hidden.clear();
    Discard();
    return CopyResult{CopyStatus::Ok, 0};
}

void CStagedCopy::StartWriteback() const {
    if (m_fd >= 0) ::sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}
