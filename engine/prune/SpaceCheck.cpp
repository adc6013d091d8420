/*
 * Weighs the space a run's copies need against what the file system has free, and can delete old
 * sets until they fit. NeedOfRecords sums the need, FreeSpaceOf or the options' own function
 * measures the disk, and MakeRoomForCopies puts both to Fits, first as things stand and again
 * after each set deleted. Free space that cannot be measured counts as enough.
 */
#include "engine/prune/SpaceCheck.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "engine/catalogue/Catalogue.h"
#include "engine/prune/Prune.h"
#include "engine/run/EarlierCopies.h"
#include "engine/scanner/FileRecord.h"
#include "platform/Path.h"
#include "settings/BackupResult.h"
#include "settings/ProfileFile.h"
#include "settings/SupportSettings.h"

namespace {

// Files take whole blocks; 4 kB is the block of every file system a backup disk is likely to have.
constexpr std::uint64_t kBlock = 4096;
// A manifest line and the set's folders, counted once per copy and once per run: small, but a
// disk that is full to the byte must not pass.
constexpr std::uint64_t kLineBytes = 512;

}  // namespace

void CSpaceNeed::AddCopy(std::uint64_t size) {
    // Rounded up to whole blocks: 1 byte takes 4096 + 512 = 4608, 4097 bytes take 8192 + 512 =
    // 8704, and an empty file still takes the 512.
    bytes += (size + kBlock - 1) / kBlock * kBlock + kLineBytes;
    ++inodes;
}

CFreeSpace FreeSpaceOf(const std::string& folder) {
    CFreeSpace free;
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) != 0) return free;
    free.known = true;
    // statvfs counts blocks in units of f_frsize, so that is the factor here, not f_bsize.
    free.bytes = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
    free.totalBytes = static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize;
    free.inodes = st.f_favail;
    free.countsInodes = st.f_files != 0;
    return free;
}

bool Fits(const CSpaceNeed& need, const CFreeSpace& free) {
    if (!free.known) return true;
    // No inodes means nothing to copy: a run that links every file passes even on a full disk.
    if (need.inodes == 0) return true;
    // Two blocks and two inodes stay in reserve: a single 1-byte copy needs 4608 + 8192 = 12800
    // bytes and 3 inodes free.
    return need.bytes + 2 * kBlock <= free.bytes && (!free.countsInodes || need.inodes + 2 <= free.inodes);
}

std::string NotEnoughSpaceText(const CSpaceNeed& need, const CFreeSpace& free) {
    // Out of inodes with bytes to spare: the counts say what is short.
    if (free.countsInodes && need.bytes + 2 * kBlock <= free.bytes)
        return "Not enough space in the backup folder: " + std::to_string(need.inodes) + " files needed, " +
               std::to_string(free.inodes) + " free";
    return "Not enough space in the backup folder: " + ByteCountText(need.bytes) + " needed, " +
           ByteCountText(free.bytes) + " free";
}

CSpaceNeed NeedOfRecords(const CFileRecordArray& records, const std::vector<const CEarlierCopy*>& linkPlan) {
    CSpaceNeed need;
    // The plan runs parallel to the records by index; a record past its end counts as a copy.
    for (std::size_t i = 0; i < records.GetSize(); ++i)
        if (i >= linkPlan.size() || linkPlan[i] == nullptr) need.AddCopy(records[i].m_nSize);
    return need;
}

bool MakeRoomForCopies(const CSpaceCheckOptions& options, const std::string& backupFolder,
                       const std::string& now, const CSpaceNeed& need,
                       const std::function<void(const std::string&)>& log,
                       const std::vector<std::string>& spare) {
    if (!options.check) return true;
    const auto freeSpace = [&] {
        return options.freeSpace ? options.freeSpace(backupFolder) : FreeSpaceOf(backupFolder);
    };
    CFreeSpace free = freeSpace();
    if (Fits(need, free)) return true;
    if (options.pruneWhenFull && options.rules.AnySet()) {
        std::unique_ptr<CCatalogue> catalogue = CCatalogue::Open(options.cataloguePath);
        std::vector<CSetPlan> plan;
        if (catalogue && PlanPrune(*catalogue, backupFolder, options.rules, now, plan)) {
            for (const CSetPlan& set : plan) {
                if (set.keep || std::find(spare.begin(), spare.end(), set.stamp) != spare.end()) continue;
                const CSetDeleteResult result = DeleteBackupSet(*catalogue, backupFolder, set.stamp);
                if (!result.deleted) {
                    log("The backup set " + set.stamp + " was not deleted: " + result.problem);
                    continue;
                }
                log("Deleted the backup set " + set.stamp + " to make room");
                // Measured afresh, not reckoned from the set's size: copies hard-linked into other
                // sets give back no bytes when this one goes.
                free = freeSpace();
                if (Fits(need, free)) return true;
            }
        }
    }
    // Also reached when the catalogue cannot be opened or no plan can be made; `free` holds the
    // last measurement, taken after any successful delete.
    log(NotEnoughSpaceText(need, free));
    return false;
}

CSpaceCheckOptions ReadSpaceCheckOptions(const std::string& appFolder, const std::string& cataloguePath) {
    CSpaceCheckOptions options;
    options.cataloguePath = cataloguePath;
    CProfileFile profile(WithTrailingSlash(appFolder) + kSupportIniName);
    profile.SetSection("Support");
    options.pruneWhenFull = profile.ReadString("PruneWhenFull", "0") == "1";
    std::vector<std::string> problems;
    // Rules that failed to read are dropped whole, so a half-read set of rules cannot choose what
    // gets deleted.
    if (!ReadKeepRules(appFolder, options.rules, problems)) options.rules = CKeepRules{};
    return options;
}
