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
    const std::string& excludeFolder;  // with trailing "/", empty for none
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
};

int ScanFolder(ScanContext& ctx, const std::string& folder);

// A real subfolder (never a link to one): its record first when asked for, then its contents.
int VisitSubfolder(ScanContext& ctx, const std::string& folder, const std::string& name, int dirFd,
                   const FileInfo* knownInfo) {
    std::string subfolder;
    subfolder.reserve(folder.size() + name.size() + 1);
    subfolder.append(folder).append(name).push_back('/');
    // The excluded folder (the backup folder, for a run) is left out whole, record included.
    if (!ctx.excludeFolder.empty() && subfolder == ctx.excludeFolder) return 0;

    int count = 0;
    if (ctx.bIncludeFolders) {
        FileInfo info;
        if (knownInfo != nullptr) {
            info = *knownInfo;
        } else if (!StatAt(dirFd, name, info)) {
            info = FileInfo{};
            info.isDirectory = true;
            info.mode = 0040000;  // S_IFDIR: it was listed as a folder even if it went away since
        }
        ctx.Add(name, info, folder);
        ++count;
    }
    if (ctx.bRecurse) count += ScanFolder(ctx, subfolder);
    return count;
}

// One listing pass gives the order of two: subfolders are walked as they are met, and the folder's
// own matches are added after the listing, in listing order.
int ScanFolder(ScanContext& ctx, const std::string& folder) {
    int count = 0;
    const std::size_t pendingBase = ctx.pendingUsed;
    {
        CDirListing listing(folder);
        DirEntry entry;
        FileInfo info;
        // Checked before each entry, which is after the previous one: a flag set beforehand stops
        // the scan before it adds anything.
        while (!ctx.Aborted() && listing.Next(entry)) {
            switch (entry.kind) {
                case EntryKind::Directory:
                    count += VisitSubfolder(ctx, folder, entry.name, listing.Fd(), nullptr);
                    break;
                case EntryKind::Other:
                    break;  // sockets, pipes and devices are not files to back up
                case EntryKind::File:
                    // Only matches cost a stat.
                    if (MatchWildcard(ctx.pattern, entry.name) && StatAt(listing.Fd(), entry.name, info) &&
                        info.isRegular)
                        ctx.Defer(entry.name, info);
                    break;
                case EntryKind::Symlink:
                    // A link is never entered (a loop would never end), so a link that does not
                    // match can be passed over unseen; one that matches counts when it leads to a
                    // regular file.
                    if (MatchWildcard(ctx.pattern, entry.name) && StatAt(listing.Fd(), entry.name, info) &&
                        info.isRegular)
                        ctx.Defer(entry.name, info);
                    break;
                case EntryKind::Unknown: {
                    // The file system does not say what the entry is: ask.
                    if (!StatAt(listing.Fd(), entry.name, info)) break;
                    if (info.isDirectory) {
                        if (!IsSymlink(folder + entry.name))
                            count += VisitSubfolder(ctx, folder, entry.name, listing.Fd(), &info);
                    } else if (info.isRegular && MatchWildcard(ctx.pattern, entry.name)) {
                        ctx.Defer(entry.name, info);
                    }
                    break;
                }
            }
        }
    }  // the listing is closed before the files are added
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
    const std::string folder = WithTrailingSlash(strFolder);
    const std::string exclude = WithTrailingSlash(strExcludeFolder);
    if (folder.empty() || (!exclude.empty() && folder == exclude)) return 0;
    ScanContext ctx{*this,   strPattern,    bRecurse, nSortMode, bIncludeFolders, pAbortFlag, pCounter,
                    exclude, CFileRecord{}, {},       0};
    return ScanFolder(ctx, folder);
}
