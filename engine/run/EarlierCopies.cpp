#include "engine/run/EarlierCopies.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <functional>
#include <system_error>
#include <utility>

#include "engine/scanner/FileRecord.h"
#include "platform/StagedCopy.h"

namespace {

// A status change at least this long before the scan began cannot share a clock tick with a change
// made after the copy (file times come from a clock that lags by at most a tick of a few
// milliseconds).
constexpr std::int64_t kSettledNs = 100'000'000;

}  // namespace

CEarlierCopies::CEarlierCopies(std::string backupFolder, const std::string& runStamp,
                               std::vector<std::string> stamps)
    : m_backupFolder(std::move(backupFolder)), m_user(::geteuid()) {
    if (!m_backupFolder.empty() && m_backupFolder.back() != '/') m_backupFolder += '/';
    // Stamps sort as their times do.
    std::sort(stamps.begin(), stamps.end(), std::greater<>());
    stamps.erase(std::unique(stamps.begin(), stamps.end()), stamps.end());
    for (std::string& stamp : stamps)
        if (stamp < runStamp && m_stamps.size() < kMaxSets) m_stamps.push_back(std::move(stamp));
    if (m_stamps.empty()) return;
    // Without a thread the set is read when it is first needed.
    try {
        m_readAhead = std::thread([this] { ReadSet(0, m_lines); });
    } catch (const std::system_error&) {
        return;
    }
    m_next = 1;
}

void CEarlierCopies::ReadSet(std::size_t n, std::unordered_map<std::string, CEarlierCopy>& lines) const {
    const std::string_view stamp = m_stamps[n];
    // A manifest a live run holds is not read (ReadManifest leaves it alone), nor one of a version
    // this program does not know.
    ReadManifest(
        m_backupFolder + m_stamps[n] + "/", m_stamps[n],
        [&](const CManifestEntry& entry) {
            // A newer set's line counts; within a set the first line for a path does.
            const auto [it, inserted] = lines.try_emplace(entry.row.filePath);
            if (!inserted) return;
            CEarlierCopy& copy = it->second;
            copy.stamp = stamp;
            copy.fileType = entry.row.fileType;
            copy.backupName = entry.row.backupName;
            copy.size = entry.size;
            copy.hash = entry.hash;
            copy.hasIdentity = entry.hasIdentity;
            copy.identity = entry.identity;
        },
        nullptr);
}

void CEarlierCopies::ReadNextSet() {
    TakeReadAhead();
    // The newer sets' lines count: a path they hold stays theirs.
    std::unordered_map<std::string, CEarlierCopy> lines;
    ReadSet(m_next++, lines);
    m_lines.merge(lines);
}

void CEarlierCopies::TakeReadAhead() {
    if (m_readAhead.joinable()) m_readAhead.join();
}

const CEarlierCopy* CEarlierCopies::Find(const std::string& filePath) {
    TakeReadAhead();
    for (;;) {
        const auto it = m_lines.find(filePath);
        if (it != m_lines.end()) return &it->second;
        if (m_next >= m_stamps.size()) return nullptr;
        ReadNextSet();
    }
}

CEarlierCopies::~CEarlierCopies() {
    TakeReadAhead();
    for (const auto& [key, folder] : m_typeFolders)
        if (folder.fd >= 0) ::close(folder.fd);
}

const CEarlierCopies::CTypeFolder& CEarlierCopies::TypeFolder(std::string_view stamp,
                                                              const std::string& fileType) {
    std::string key(stamp);
    key += '/';
    key += fileType;
    const std::lock_guard<std::mutex> lock(m_typeFoldersLock);
    const auto known = m_typeFolders.find(key);
    if (known != m_typeFolders.end()) return known->second;
    CTypeFolder folder;
    const int setFd = OpenSetFolder(m_backupFolder + std::string(stamp) + "/");
    if (setFd >= 0) {
        folder.fd = OpenTypeFolder(setFd, fileType);
        ::close(setFd);
    }
    struct stat st {};
    if (folder.fd >= 0 && ::fstat(folder.fd, &st) == 0) {
        folder.device = st.st_dev;
    } else if (folder.fd >= 0) {
        ::close(folder.fd);
        folder.fd = -1;
    }
    return m_typeFolders.emplace(key, folder).first->second;
}

int CEarlierCopies::Open(const CEarlierCopy& copy) {
    if (!copy.hasIdentity || copy.identity.copyInode == 0) return -1;
    const CTypeFolder& folder = TypeFolder(copy.stamp, copy.fileType);
    if (folder.fd < 0) return -1;
    const int fd =
        ::openat(folder.fd, copy.backupName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    const bool sound =
        ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == folder.device &&
        static_cast<std::uint64_t>(st.st_size) == copy.size && st.st_ino == copy.identity.copyInode &&
        st.st_uid == m_user &&
        st.st_mtim.tv_sec * std::int64_t{1000000000} + st.st_mtim.tv_nsec == copy.identity.writtenNs;
    if (!sound) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::vector<const CEarlierCopy*> PlanLinks(CEarlierCopies& earlier, const CFileRecordArray& records) {
    std::vector<const CEarlierCopy*> plan(records.GetSize(), nullptr);
    for (std::size_t i = 0; i < records.GetSize(); ++i) {
        const CEarlierCopy* copy = earlier.Find(records[i].m_strPath);
        if (copy != nullptr && IsUnchangedSince(records[i], *copy)) plan[i] = copy;
    }
    return plan;
}

std::vector<std::string> StampsOfLinks(const std::vector<const CEarlierCopy*>& linkPlan) {
    std::vector<std::string> stamps;
    for (const CEarlierCopy* earlier : linkPlan)
        if (earlier != nullptr && std::find(stamps.begin(), stamps.end(), earlier->stamp) == stamps.end())
            stamps.emplace_back(earlier->stamp);
    return stamps;
}

bool IsUnchangedSince(const CFileRecord& record, const CEarlierCopy& copy) {
    if (!copy.hasIdentity) return false;
    const CSourceIdentity& id = copy.identity;
    return S_ISREG(record.m_dwAttributes) && record.m_dwAttributes == id.mode &&
           record.m_device == id.device && record.m_inode == id.inode && record.m_nSize == copy.size &&
           record.m_writtenNs == id.writtenNs && record.m_changedNs == id.changedNs;
}

bool SettledIdentity(const CFileRecord& record, std::int64_t scanStartNs, std::uint64_t copyInode,
                     CSourceIdentity& identity) {
    if (copyInode == 0 || record.m_inode == 0 || record.m_changedNs >= scanStartNs - kSettledNs) return false;
    identity.device = record.m_device;
    identity.inode = record.m_inode;
    identity.writtenNs = record.m_writtenNs;
    identity.changedNs = record.m_changedNs;
    identity.mode = record.m_dwAttributes;
    identity.copyInode = copyInode;
    return true;
}

CopyResult LinkOpenFileAs(int fd, const CTargetFolder& folder, const std::string& name) {
    if (fd < 0 || !folder.ok()) return CopyResult{CopyStatus::Failed, EBADF};
    // The descriptor's own file, whatever now stands under the name it was opened by. AT_EMPTY_PATH
    // saves looking up a path in /proc, but needs a capability (or, on newer kernels, a file this
    // process opened) that an ordinary user may lack; once refused on a thread, the run goes
    // straight to /proc there, which needs no privilege.
    static thread_local bool emptyPathRefused = false;
    if (!emptyPathRefused) {
        if (::linkat(fd, "", folder.fd(), name.c_str(), AT_EMPTY_PATH) == 0)
            return CopyResult{CopyStatus::Ok, 0};
        if (errno == EEXIST) return CopyResult{CopyStatus::TargetExists, EEXIST};
        if (errno != ENOENT && errno != EPERM && errno != EINVAL)
            return CopyResult{CopyStatus::Failed, errno};
        emptyPathRefused = true;
    }
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, self, folder.fd(), name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return CopyResult{CopyStatus::Ok, 0};
    if (errno == EEXIST) return CopyResult{CopyStatus::TargetExists, EEXIST};
    return CopyResult{CopyStatus::Failed, errno};
}

bool NoLinksHere(int error) {
    return error == EXDEV || error == EPERM || error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS ||
           error == ENOENT;
}

std::int64_t RealTimeNs() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec * std::int64_t{1000000000} + now.tv_nsec;
}
