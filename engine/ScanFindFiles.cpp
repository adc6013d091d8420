#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <string>
#include <vector>

#include "engine/FileRecord.h"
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
// shrunk: a folder uses the slots above its parent's, and reusing a slot reuses its name buffer. The
// listings are kept one per depth for the same reason (a deque, so a deeper one never moves them).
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
    std::deque<Listing> listings;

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

    Listing& ListingAt(std::size_t depth) {
        while (listings.size() <= depth) listings.emplace_back();
        return listings[depth];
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

int ScanFolder(ScanContext& ctx, int& fd, const std::string& folder, const FileId& id, std::size_t depth);

// A real subfolder (never a link to one): its record first when asked for, then its contents. The
// parent's descriptor is closed while the subfolder is walked and opened again after, so a tree of
// any depth holds only a couple of descriptors.
int VisitSubfolder(ScanContext& ctx, int& parentFd, const std::string& folder, const FileId& parentId,
                   const std::string& name, std::size_t depth) {
    int childFd = OpenFolderAt(parentFd, name);
    if (childFd < 0) {
        if (!IsGoneOrNoFolder(errno)) ctx.Unread(folder + name + "/", errno);
        return 0;
    }
    FileInfo info;
    if (!StatFd(childFd, info)) {
        ctx.Unread(folder + name + "/", errno);
        Close(childFd);
        return 0;
    }
    // The excluded folder (the backup folder, for a run) is left out whole, record included.
    if (ctx.pExclude != nullptr && info.id == *ctx.pExclude) {
        Close(childFd);
        return 0;
    }
    int count = 0;
    if (ctx.bIncludeFolders) {
        ctx.Add(name, info, folder);
        ++count;
    }
    if (ctx.bRecurse) {
        std::string subfolder;
        subfolder.reserve(folder.size() + name.size() + 1);
        subfolder.append(folder).append(name).push_back('/');
        Close(parentFd);
        count += ScanFolder(ctx, childFd, subfolder, info.id, depth + 1);
        int error = 0;
        parentFd = Reopen(childFd, folder, parentId, error);
        if (parentFd < 0) ctx.Unread(folder, error);
    }
    Close(childFd);
    return count;
}

// The folder's listing is read first; then subfolders are walked in listing order as they are met,
// and the folder's own matches are added after them, in listing order. `fd` may be closed and
// opened again on the way; it is -1 when the folder could not be found again.
int ScanFolder(ScanContext& ctx, int& fd, const std::string& folder, const FileId& id, std::size_t depth) {
    int count = 0;
    const std::size_t pendingBase = ctx.pendingUsed;
    Listing& listing = ctx.ListingAt(depth);
    if (const int error = ReadFolder(fd, listing.entries, listing.count); error != 0)
        ctx.Unread(folder, error);
    int statError = 0;  // why a match in this folder could not be looked at
    FileInfo info;
    // Checked before each entry, which is after the previous one: a flag set beforehand stops the
    // scan before it adds anything.
    for (std::size_t i = 0; i < listing.count && fd >= 0 && !ctx.Aborted(); ++i) {
        const DirEntry& entry = listing.entries[i];
        EntryKind kind = entry.kind;
        if (kind == EntryKind::Unknown) {
            // The file system does not say what the entry is: ask, without following a link.
            if (!LStatAt(fd, entry.name, info)) {
                if (errno != ENOENT) statError = errno;
                continue;
            }
            kind = info.isDirectory ? EntryKind::Directory
                   : info.isRegular ? EntryKind::File
                   : info.isSymlink ? EntryKind::Symlink
                                    : EntryKind::Other;
        }
        switch (kind) {
            case EntryKind::Directory:
                count += VisitSubfolder(ctx, fd, folder, id, entry.name, depth);
                break;
            case EntryKind::File:
                // Only matches cost a stat.
                if (!MatchWildcard(ctx.pattern, entry.name)) break;
                if (!StatAt(fd, entry.name, info)) {
                    if (errno != ENOENT) statError = errno;
                } else if (info.isRegular) {
                    ctx.Defer(entry.name, info);
                }
                break;
            case EntryKind::Symlink:
                // A link is never entered (a loop would never end), so a link that does not match
                // can be passed over unseen; one that matches counts when it leads to a regular file.
                if (MatchWildcard(ctx.pattern, entry.name) && StatAt(fd, entry.name, info) && info.isRegular)
                    ctx.Defer(entry.name, info);
                break;
            case EntryKind::Other:
            case EntryKind::Unknown:
                break;  // sockets, pipes and devices are not files to back up
        }
    }
    if (statError != 0) ctx.Unread(folder, statError);
    for (std::size_t i = pendingBase; i < ctx.pendingUsed && !ctx.Aborted(); ++i) {
        // Index each time: the slots may have moved while subfolders deferred their own files.
        ctx.Add(ctx.pending[i].name, ctx.pending[i].info, folder);
        ++count;
    }
    ctx.pendingUsed = pendingBase;
    return count;
}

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
    ScanContext ctx{*this,
                    strPattern,
                    bRecurse,
                    nSortMode,
                    bIncludeFolders,
                    pAbortFlag,
                    pCounter,
                    pExcludeFolder,
                    pUnread,
                    CFileRecord{},
                    {},
                    0,
                    {}};
    int fd = OpenFolder(folder);
    FileInfo info;
    if (fd < 0 || !StatFd(fd, info)) {
        ctx.Unread(folder, errno);
        Close(fd);
        return 0;
    }
    int count = 0;
    if (pExcludeFolder == nullptr || !(info.id == *pExcludeFolder))
        count = ScanFolder(ctx, fd, folder, info.id, 0);
    Close(fd);
    return count;
}
