// CTargetFolder, declared in StagedCopy.h beside the copies it holds.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

#include "platform/DirListing.h"
#include "platform/Path.h"
#include "platform/StagedCopy.h"

namespace {

// statfs' f_type of a FUSE file system.
constexpr decltype(statfs::f_type) kFuseMagic = 0x65735546;

}  // namespace

CTargetFolder::CTargetFolder(const std::string& path) {
    // A restore may go back to a folder deeper than PATH_MAX; such a path is opened piece by piece.
    m_fd = OpenAnyLength(path.empty() ? std::string(".") : path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (m_fd < 0) {
        m_error = errno;
        return;
    }
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) {
        m_error = errno;
        ::close(std::exchange(m_fd, -1));
        return;
    }
    m_error = 0;
    m_device = st.st_dev;
}

CTargetFolder CTargetFolder::Subfolder(const std::string& name, bool make) const {
    CTargetFolder sub;
    if (m_fd < 0) {
        sub.m_error = m_error;
        return sub;
    }
    if (!IsPlainName(name)) {
        sub.m_error = EINVAL;
        return sub;
    }
    // mkdirat does not follow a link in its last component, and the open below refuses one.
    if (make) ::mkdirat(m_fd, name.c_str(), 0777);
    sub.m_fd = ::openat(m_fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub.m_fd < 0) {
        // A link opened with O_NOFOLLOW gives ENOTDIR or ELOOP; either way it is no folder of ours.
        sub.m_error = errno == ELOOP ? ENOTDIR : errno;
        return sub;
    }
    struct stat st {};
    const bool stated = ::fstat(sub.m_fd, &st) == 0;
    if (!stated || !S_ISDIR(st.st_mode)) {
        sub.m_error = stated ? ENOTDIR : errno;
        ::close(std::exchange(sub.m_fd, -1));
        return sub;
    }
    sub.m_error = 0;
    sub.m_device = st.st_dev;
    return sub;
}

void CTargetFolder::LearnWhetherAttributesAreKept() {
    if (m_fd < 0) return;
    // The folder is open for its path only, which the attribute calls on a descriptor refuse; its
    // /proc path reaches the same folder. Any answer but "not supported" (no such attribute, no
    // /proc) leaves the copies listing their attributes as before.
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", m_fd);
    const auto refused = [&path](const char* name) {
        return ::getxattr(path, name, nullptr, 0) < 0 && errno == EOPNOTSUPP;
    };
    if (!refused("user.quillarc")) return;
    // A FUSE file system (exfat-fuse, as desktops mount sticks) passes every attribute, ACLs
    // included, to its program, and one that refuses a user attribute keeps none; the kernel then
    // answers ACL questions with "no ACL" instead of saying so.
    struct statfs fs {};
    const bool fuse = ::fstatfs(m_fd, &fs) == 0 && fs.f_type == kFuseMagic;
    m_keepsAttributes = !(fuse || refused("system.posix_acl_access"));
}

CTargetFolder::~CTargetFolder() {
    CloseAll();
    if (m_fd >= 0) ::close(m_fd);
}

CTargetFolder::CTargetFolder(CTargetFolder&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)),
      m_error(std::exchange(other.m_error, EBADF)),
      m_device(other.m_device),
      m_keepsAttributes(other.m_keepsAttributes),
      m_named(std::exchange(other.m_named, nullptr)),
      m_unnamedRefused(other.m_unnamedRefused.load()) {}

CTargetFolder& CTargetFolder::operator=(CTargetFolder&& other) noexcept {
    if (this != &other) {
        CloseAll();
        if (m_fd >= 0) ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_error = std::exchange(other.m_error, EBADF);
        m_device = other.m_device;
        m_keepsAttributes = other.m_keepsAttributes;
        m_named = std::exchange(other.m_named, nullptr);
        m_unnamedRefused.store(other.m_unnamedRefused.load());
    }
    return *this;
}

void CTargetFolder::CloseNamedCopiesLater() const {
    if (m_named) m_named->later.store(true);
}

void CTargetFolder::CloseNamedCopies() const {
    if (!m_named) return;
    m_named->later.store(false);
    CloseAll();
}

void CTargetFolder::CloseNamed(int fd) const {
    if (fd < 0) return;
    if (m_named && m_named->later.load(std::memory_order_relaxed)) {
        for (std::atomic<int>& slot : m_named->fds) {
            int free = -1;
            if (slot.compare_exchange_strong(free, fd)) {
                m_named->waiting.fetch_add(1);
                return;
            }
        }
    }
    // Closed at once where asked, or where every slot is taken.
    ::close(fd);
}

void CTargetFolder::CloseWaitingCopies() const {
    // In batches: a sweep of the slots for each copy would cost more than the close it saves.
    constexpr std::size_t kBatch = 8;
    if (m_named && m_named->waiting.load(std::memory_order_relaxed) >= kBatch) CloseAll();
}

void CTargetFolder::CloseAll() const {
    if (!m_named) return;
    for (std::atomic<int>& slot : m_named->fds) {
        if (slot.load(std::memory_order_relaxed) < 0) continue;
        const int fd = slot.exchange(-1);
        if (fd < 0) continue;
        m_named->waiting.fetch_sub(1);
        ::close(fd);
    }
}
