#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <string>
#include <vector>

#include "engine/scanner/FileRecord.h"
#include "platform/DirListing.h"
#include "platform/Path.h"
#include "platform/Wildcard.h"

namespace {

// A matching file met in a folder's listing, held until that folder's subfolders are done.
struct PendingFile {
    std::string name;
    FileInfo info;
};

// One folder's listing, read whole before anything below it is opened.
struct Listing {
    std::vector<DirEntry> entries;
    std::size_t count = 0;
};

// State shared by every folder of one scan. The pending files form a stack of slots that is never
// shrunk: a folder uses the slots above its parent's, and reusing a slot reuses its name buffer.
struct ScanContext {
    CFileRecordArray& array;
    const std::string& pattern;
    bool bRecurse;
    int nSortMode;
    bool bIncludeFolders;
    const std::atomic<int>* pAbortFlag;
    std::atomic<std::int32_t>* pCounter;
    const FileId* pExclude;
    std::vector<CUnreadFolder>* pUnread;
    CFileRecord scratch;
    std::vector<PendingFile> pending;
    std::size_t pendingUsed = 0;

    bool Aborted() const { return pAbortFlag != nullptr && pAbortFlag->load(std::memory_order_relaxed) != 0; }

    void Add(const std::string& name, const FileInfo& info, const std::string& folder) {
        scratch.SetFromFindData(name, info, folder);
        array.AddSorted(scratch, nSortMode);
        if (pCounter != nullptr) pCounter->fetch_add(1, std::memory_order_relaxed);
    }

    void Defer(const std::string& name, const FileInfo& info) {
        if (pendingUsed == pending.size()) pending.emplace_back();
        PendingFile& slot = pending[pendingUsed++];
        slot.name.assign(name);
        slot.info = info;
    }

    void Unread(const std::string& folder, int error) {
        if (pUnread != nullptr) pUnread->push_back({folder, error});
    }
};

// Errors that only say the entry is no longer a folder: it went away or was replaced by a link or
// a file since the listing. Such an entry is passed over as if it had not been listed.
bool IsGoneOrNoFolder(int error) {
    return error == ENOENT || error == ELOOP || error == ENOTDIR;
}

void Close(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Opens `folder` again after one of its subfolders: through the subfolder's "..", else by its path,
// and only if it is still the same folder. -1 and the reason when it cannot be found again (it was
// moved or replaced during the scan).
int Reopen(int childFd, const std::string& folder, const FileId& id, int& error) {
    FileInfo info;
    int fd = childFd >= 0 ? OpenFolderAt(childFd, "..") : -1;
    if (fd >= 0 && StatFd(fd, info) && info.id == id) return fd;
    Close(fd);
    fd = OpenFolder(folder);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    if (StatFd(fd, info) && info.id == id) return fd;
    Close(fd);
    error = ENOENT;  // the place holds another folder now
    return -1;
}

// One folder being walked. Its listing is read whole on entry; `next` is the entry to look at next.
// `fd` is closed while a subfolder is walked and opened again after, so a tree of any depth holds
// only a couple of descriptors; it is -1 when the folder could not be found again.
struct Frame {
    int fd = -1;
    std::string folder;  // ends in "/"
    FileId id;
    Listing listing;
    std::size_t next = 0;
    std::size_t pendingBase = 0;
    int statError = 0;  // why a match in this folder could not be looked at
    int count = 0;
};

// The frames of the folders being walked, the scanned folder first. Kept on the heap, so the depth
// of the tree costs no stack; a frame left is kept for reuse of its buffers.
class CWalk {
public:
    explicit CWalk(ScanContext& ctx) : m_ctx(ctx) {}
    ~CWalk() {
        for (std::size_t i = 0; i < m_depth; ++i) Close(m_frames[i].fd);
    }

    // Walks the folder open as `fd` (taken over) and returns the number of records added.
    int Run(int fd, const std::string& folder, const FileId& id) {
        Enter(fd, folder, id);
        int count = 0;
        while (m_depth > 0) {
            if (Step()) continue;  // went down into a subfolder
            count = Leave();
        }
        return count;
    }

private:
    Frame& Top() { return m_frames[m_depth - 1]; }

    void Enter(int fd, const std::string& folder, const FileId& id) {
        if (m_depth == m_frames.size()) m_frames.emplace_back();
        Frame& frame = m_frames[m_depth++];
        frame.fd = fd;
        frame.folder.assign(folder);
        frame.id = id;
        frame.next = 0;
        frame.pendingBase = m_ctx.pendingUsed;
        frame.statError = 0;
        frame.count = 0;
        if (const int error = ReadFolder(fd, frame.listing.entries, frame.listing.count); error != 0)
            m_ctx.Unread(frame.folder, error);
    }

    // Looks at the top folder's entries in listing order until it meets a subfolder to walk (then
    // true, with that subfolder on top) or its listing ends (false). Matching files wait in the
    // pending slots. The abort flag is checked before each entry, which is after the previous one:
    // a flag set beforehand stops the scan before it adds anything.
    bool Step() {
        FileInfo info;
        while (!m_ctx.Aborted()) {
            Frame& frame = Top();
            if (frame.fd < 0 || frame.next == frame.listing.count) return false;
            const DirEntry& entry = frame.listing.entries[frame.next++];
            EntryKind kind = entry.kind;
            if (kind == EntryKind::Unknown) {
                // The file system does not say what the entry is: ask, without following a link.
                if (!LStatAt(frame.fd, entry.name, info)) {
                    if (errno != ENOENT) frame.statError = errno;
                    continue;
                }
                kind = info.isDirectory ? EntryKind::Directory
                       : info.isRegular ? EntryKind::File
                       : info.isSymlink ? EntryKind::Symlink
                                        : EntryKind::Other;
            }
            switch (kind) {
                case EntryKind::Directory:
                    if (EnterSubfolder(frame, entry.name)) return true;
                    break;
                case EntryKind::File:
                    // Only matches cost a stat.
                    if (!MatchWildcard(m_ctx.pattern, entry.name)) break;
                    if (!StatAt(frame.fd, entry.name, info)) {
                        if (errno != ENOENT) frame.statError = errno;
                    } else if (info.isRegular) {
                        m_ctx.Defer(entry.name, info);
                    }
                    break;
                case EntryKind::Symlink:
                    // A link is never entered (a loop would never end), so a link that does not
                    // match can be passed over unseen; one that matches counts when it leads to a
                    // regular file.
                    if (MatchWildcard(m_ctx.pattern, entry.name) && StatAt(frame.fd, entry.name, info) &&
                        info.isRegular)
                        m_ctx.Defer(entry.name, info);
                    break;
                case EntryKind::Other:
                case EntryKind::Unknown:
                    break;  // sockets, pipes and devices are not files to back up
            }
        }
        return false;
    }

    // A real subfolder (never a link to one): its record first when asked for, then, with
    // recursion, it goes on top (true).
    bool EnterSubfolder(Frame& parent, const std::string& name) {
        int childFd = OpenFolderAt(parent.fd, name);
        if (childFd < 0) {
            if (!IsGoneOrNoFolder(errno)) m_ctx.Unread(parent.folder + name + "/", errno);
            return false;
        }
        FileInfo info;
        if (!StatFd(childFd, info)) {
            m_ctx.Unread(parent.folder + name + "/", errno);
            Close(childFd);
            return false;
        }
        // The excluded folder (the backup folder, for a run) is left out whole, record included.
        if (m_ctx.pExclude != nullptr && info.id == *m_ctx.pExclude) {
            Close(childFd);
            return false;
        }
        if (m_ctx.bIncludeFolders) {
            m_ctx.Add(name, info, parent.folder);
            ++parent.count;
        }
        if (!m_ctx.bRecurse) {
            Close(childFd);
            return false;
        }
        m_path.assign(parent.folder).append(name).push_back('/');
        Close(parent.fd);
        Enter(childFd, m_path, info.id);  // `parent` may have moved
        return true;
    }

    // Adds the top folder's own matches after everything below it, leaves it, and opens its parent
    // again. Returns the top folder's count.
    int Leave() {
        Frame& frame = Top();
        if (frame.statError != 0) m_ctx.Unread(frame.folder, frame.statError);
        for (std::size_t i = frame.pendingBase; i < m_ctx.pendingUsed && !m_ctx.Aborted(); ++i) {
            m_ctx.Add(m_ctx.pending[i].name, m_ctx.pending[i].info, frame.folder);
            ++frame.count;
        }
        m_ctx.pendingUsed = frame.pendingBase;
        const int count = frame.count;
        int childFd = frame.fd;
        frame.fd = -1;
        --m_depth;
        if (m_depth > 0) {
            Frame& parent = Top();
            parent.count += count;
            int error = 0;
            parent.fd = Reopen(childFd, parent.folder, parent.id, error);
            if (parent.fd < 0) m_ctx.Unread(parent.folder, error);
        }
        Close(childFd);
        return count;
    }

    ScanContext& m_ctx;
    std::deque<Frame> m_frames;
    std::size_t m_depth = 0;
    std::string m_path;
};

}  // namespace

int CFileRecordArray::FindFiles(const std::string& strFolder, const std::string& strPattern, bool bRecurse,
                                int nSortMode, bool bIncludeFolders, const std::atomic<int>* pAbortFlag,
                                std::atomic<std::int32_t>* pCounter, const std::string& strExcludeFolder) {
    FileId exclude;
    const bool excluding = !strExcludeFolder.empty() && IdOfPath(strExcludeFolder, exclude);
    return FindFiles(strFolder, strPattern, bRecurse, nSortMode, bIncludeFolders, pAbortFlag, pCounter,
                     excluding ? &exclude : nullptr, nullptr);
}

int CFileRecordArray::FindFiles(const std::string& strFolder, const std::string& strPattern, bool bRecurse,
                                int nSortMode, bool bIncludeFolders, const std::atomic<int>* pAbortFlag,
                                std::atomic<std::int32_t>* pCounter, const FileId* pExcludeFolder,
                                std::vector<CUnreadFolder>* pUnread) {
    const std::string folder = WithTrailingSlash(strFolder);
    if (folder.empty()) return 0;
    ScanContext ctx{*this,           strPattern,    bRecurse, nSortMode,
                    bIncludeFolders, pAbortFlag,    pCounter, pExcludeFolder,
                    pUnread,         CFileRecord{}, {},       0};
    int fd = OpenFolder(folder);
    FileInfo info;
    if (fd < 0 || !StatFd(fd, info)) {
        ctx.Unread(folder, errno);
        Close(fd);
        return 0;
    }
    if (pExcludeFolder != nullptr && info.id == *pExcludeFolder) {
        Close(fd);
        return 0;
    }
    return CWalk(ctx).Run(fd, folder, info.id);
}
