/*
 * Lists, keeps, deletes and prunes backup sets for the command line, prunes after a run and words
 * the warning about a nearly full backup disk. The switches go the same way: stored backup folder,
 * then the lock where sets may be deleted, then the catalogue, then the work. Listing and keeping
 * take no lock. The helpers log their own failure and return an empty or false value, so a caller
 * just gives up with a failure status. Plans and tables go to standard output, everything else to
 * standard error.
 */
#include "companion/PruneCommands.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <vector>

#include "companion/ExitStatus.h"
#include "companion/JournalLog.h"
#include "engine/catalogue/CatalogueLocation.h"
#include "engine/manifest/SetListing.h"
#include "engine/prune/Prune.h"
#include "engine/prune/SetSizes.h"
#include "platform/Clock.h"
#include "platform/FileOps.h"
#include "platform/Path.h"
#include "service/LockFile.h"
#include "settings/BackupResult.h"
#include "settings/ProfileFile.h"
#include "settings/SupportSettings.h"

namespace {

void LogLine(const std::string& line, ELogPriority priority = ELogPriority::Info) {
    WriteLogRecord(stderr, line, priority);
}

// A clock in the context takes the place of the system's, so the stamp can be made for a chosen
// time.
std::string NowStamp(const CCompanionContext& context) {
    const TimeSeconds now = context.clock ? context.clock->Now() : CSystemClock().Now();
    return FormatLocalTime(now, kStampFormat);
}

std::string SupportValue(const CCompanionContext& context, const char* key, const char* fallback) {
    CProfileFile profile(context.appDir + kSupportIniName);
    profile.SetSection("Support");
    return profile.ReadString(key, fallback);
}

// What every switch here starts from: the stored backup folder, ending in "/"; empty (said why) when
// there is none usable.
std::string StoredBackupFolder(const CCompanionContext& context) {
    const std::string folder = ReadBackupFolder(context.appDir);
    // Refused because a relative path would depend on the folder the process happens to run in.
    if (folder.empty() || folder.front() != '/') {
        LogLine("ArkelleService: no usable backup folder in " + context.appDir + kSupportIniName,
                ELogPriority::Error);
        return {};
    }
    // The callers append a stamp directly to this path, so the slash has to be there.
    return WithTrailingSlash(folder);
}

// The catalogue of the working folder, never made where there is none.
std::unique_ptr<CCatalogue> OpenCatalogue(const CCompanionContext& context) {
    const std::string path = CatalogueLocation(context.appDir, context.workDir);
    if (!CatalogueExists(path)) {
        LogLine("ArkelleService: no catalogue at " + DescribeCatalogue(path), ELogPriority::Error);
        return nullptr;
    }
    std::string error;
    std::unique_ptr<CCatalogue> catalogue = CCatalogue::Open(path, &error);
    if (!catalogue) LogLine("Unable to open the catalogue: " + error, ELogPriority::Error);
    return catalogue;
}

// The lock file that keeps runs, rebuilds and other prunes out, taken without waiting.
bool TakeLock(CLockFile& lock, const std::string& what) {
    // The caller owns the lock object and keeps it for as long as the work lasts. `what` ends the
    // message, as in "not pruning".
    switch (lock.Acquire()) {
        case ELockStatus::Acquired:
            return true;
        case ELockStatus::HeldElsewhere:
            LogLine("ArkelleService: a backup run or another prune holds " + lock.GetPath() + "; not " +
                        what + ", try again later",
                    ELogPriority::Error);
            return false;
        case ELockStatus::Unusable:
            break;
    }
    LogLine("ArkelleService: " + UnusableLockLine(lock.GetPath(), lock.UnusableReason()) + "; not " + what,
            ELogPriority::Error);
    return false;
}

// Finds the path without taking the lock, so that the caller can make the CLockFile in its own
// scope. Empty means the location is unusable and the reason has been logged.
std::string LockPath(const std::string& what) {
    const CLockFileLocation where = LocateLockFile();
    if (!where.ok()) {
        LogLine("ArkelleService: " + UnusableLockLine(where.path, where.problem) + "; not " + what,
                ELogPriority::Error);
        return {};
    }
    return where.path;
}

// Must succeed before a set is judged: rules read in part could let go of sets that the unread
// rest would keep.
bool ReadRules(const CCompanionContext& context, CKeepRules& rules) {
    std::vector<std::string> problems;
    if (ReadKeepRules(context.appDir, rules, problems)) return true;
    for (const std::string& problem : problems) LogLine(problem, ELogPriority::Error);
    LogLine("The keeping rules cannot be read; nothing was deleted", ELogPriority::Error);
    return false;
}

// Whether the catalogue or the disk knows the set `stamp`.
bool KnownSet(CCatalogue& catalogue, const std::string& backupFolder, const std::string& stamp) {
    // Once true, known stays true through the three readings. Origin Kept is not asked, so a keep
    // mark alone does not make a set known, while a folder on disk without rows does.
    bool known = false;
    const auto match = [&](const std::string& s) { known = known || s == stamp; };
    catalogue.ReadBackupDates(match);
    catalogue.ReadRunStamps(ERunOrigin::Run, match);
    catalogue.ReadRunStamps(ERunOrigin::Rebuild, match);
    return known || IsDirectory(backupFolder + stamp);
}

}  // namespace

// A dry run goes through the same checks, takes the lock too and prints the same kind of plan,
// then stops before the deleting.
int RunPruneSwitch(const CCompanionContext& context, bool dryRun) {
    CKeepRules rules;
    if (!ReadRules(context, rules)) return kExitFailed;
    const std::string backupFolder = StoredBackupFolder(context);
    if (backupFolder.empty()) return kExitFailed;
    const std::string lockPath = LockPath("pruning");
    if (lockPath.empty()) return kExitFailed;
    CLockFile lock(lockPath);
    if (!TakeLock(lock, "pruning")) return kExitFailed;
    std::unique_ptr<CCatalogue> catalogue = OpenCatalogue(context);
    if (!catalogue) return kExitFailed;
    // Deletes noted earlier are finished first, so that the plan is made from what is left. A dry
    // run must change nothing and leaves them.
    if (!dryRun) FinishNotedDeletes(*catalogue, backupFolder, [](const std::string& line) { LogLine(line); });
    std::vector<CSetPlan> plan;
    if (!PlanPrune(*catalogue, backupFolder, rules, NowStamp(context), plan)) {
        LogLine("The backup sets of " + backupFolder + " cannot be read; nothing was deleted",
                ELogPriority::Error);
        return kExitFailed;
    }
    for (const CSetPlan& set : plan) std::printf("%s\n", FormatPlanLine(set).c_str());
    // Flushed before the deleting starts, so the plan is out even if the process ends midway.
    std::fflush(stdout);
    if (dryRun) return kExitOk;
    const CPruneReport report =
        CarryOutPrune(*catalogue, backupFolder, plan, [](const std::string& line) { LogLine(line); });
    // One failed set is enough for the failure status, even when others were deleted.
    return report.failed == 0 ? kExitOk : kExitFailed;
}

// Joins what the catalogue counts with what lies on disk, so a set known to just one of them is
// listed as well. The std::set drops duplicates and sorts; as stamps run from year to second, that
// order is oldest first.
int RunListSets(const CCompanionContext& context) {
    const std::string backupFolder = StoredBackupFolder(context);
    if (backupFolder.empty()) return kExitFailed;
    std::unique_ptr<CCatalogue> catalogue = OpenCatalogue(context);
    if (!catalogue) return kExitFailed;
    std::vector<std::pair<std::string, std::int64_t>> counts;
    std::set<std::string> kept, stamps;
    // The second reading is skipped when the first fails, so LastError belongs to the call that
    // failed.
    if (!catalogue->CountRowsByStamp(
            [&](const std::string& s, std::int64_t n) { counts.emplace_back(s, n); }) ||
        !catalogue->ReadRunStamps(ERunOrigin::Kept, [&](const std::string& s) { kept.insert(s); })) {
        LogLine("Unable to read the catalogue: " + catalogue->LastError(), ELogPriority::Error);
        return kExitFailed;
    }
    std::vector<std::string> onDisk;
    ListBackupSets(backupFolder, onDisk);
    for (const auto& [stamp, rows] : counts) stamps.insert(stamp);
    stamps.insert(onDisk.begin(), onDisk.end());
    std::printf("%-19s  %10s  %10s  %10s  %s\n", "stamp", "copies", "bytes", "own bytes", "kept");
    for (const std::string& stamp : stamps) {
        // Needs counts in ascending order of stamp; it is filled in the order of the callbacks and
        // not sorted here. Pairs compare by stamp first, then by number, so a search for a stamp
        // with 0 lands on its entry with 12 rows. A stamp without rows lands on a later one or the
        // end, hence the comparison below, which then gives 0.
        const auto row =
            std::lower_bound(counts.begin(), counts.end(), std::make_pair(stamp, std::int64_t{0}));
        const std::int64_t rows = row != counts.end() && row->first == stamp ? row->second : 0;
        const CSetSize size = SizeOfSet(backupFolder, stamp);
        // A set whose folder could not be read still gets its line, with its row count, "no
        // folder" and a dash in place of the sizes.
        std::printf("%-19s  %10lld  %10s  %10s  %s\n", stamp.c_str(), static_cast<long long>(rows),
                    size.read ? ByteCountText(size.bytes).c_str() : "no folder",
                    size.read ? ByteCountText(size.ownBytes).c_str() : "-", kept.count(stamp) ? "kept" : "-");
    }
    return kExitOk;
}

int RunDeleteSet(const CCompanionContext& context, const std::string& stamp) {
    // Checked before anything else because the stamp is later appended to the backup folder: an
    // empty one or ".." would name a folder that is no backup set.
    if (!IsStampName(stamp)) {
        LogLine("ArkelleService: not a backup stamp (YYYY-MM-DD HH-MM-SS): " + stamp, ELogPriority::Error);
        return kExitUsage;
    }
    const std::string backupFolder = StoredBackupFolder(context);
    if (backupFolder.empty()) return kExitFailed;
    const std::string lockPath = LockPath("deleting");
    if (lockPath.empty()) return kExitFailed;
    CLockFile lock(lockPath);
    if (!TakeLock(lock, "deleting")) return kExitFailed;
    std::unique_ptr<CCatalogue> catalogue = OpenCatalogue(context);
    if (!catalogue) return kExitFailed;
    // Asked with the lock held, so no run or prune that honours the lock changes the answer before
    // the delete.
    if (!KnownSet(*catalogue, backupFolder, stamp)) {
        LogLine("ArkelleService: there is no backup set " + stamp, ELogPriority::Error);
        return kExitFailed;
    }
    // Measured before the delete, since the closing line reports the copies and bytes and nothing
    // is left to measure afterwards.
    const CSetSize size = SizeOfSet(backupFolder, stamp);
    // Rows of a set in another backup folder name copies that are still there.
    if (!size.read) {
        LogLine("The backup set " + stamp + " is not in the backup folder " + backupFolder +
                    "; its rows are left as they are (set that backup folder to delete it)",
                ELogPriority::Error);
        return kExitFailed;
    }
    const CSetDeleteResult result = DeleteBackupSet(*catalogue, backupFolder, stamp);
    if (!result.deleted) {
        LogLine("The backup set " + stamp + " was not deleted: " + result.problem, ELogPriority::Error);
        return kExitFailed;
    }
    // The figure is ownBytes, not bytes: where sets share a file by hard links, removing one name
    // frees no space while another remains.
    LogLine("Deleted the backup set " + stamp + " (" + std::to_string(size.copies) + " copies, " +
            ByteCountText(size.ownBytes) + " freed)");
    return kExitOk;
}

// Adds a mark to the catalogue and touches no files. Rows alone are enough here, so a set whose
// folder is elsewhere can be marked, while RunDeleteSet refuses it.
int RunKeepSet(const CCompanionContext& context, const std::string& stamp) {
    if (!IsStampName(stamp)) {
        LogLine("ArkelleService: not a backup stamp (YYYY-MM-DD HH-MM-SS): " + stamp, ELogPriority::Error);
        return kExitUsage;
    }
    const std::string backupFolder = StoredBackupFolder(context);
    if (backupFolder.empty()) return kExitFailed;
    std::unique_ptr<CCatalogue> catalogue = OpenCatalogue(context);
    if (!catalogue) return kExitFailed;
    // Without this a mistyped stamp of the right form would leave a mark for a set that does not
    // exist.
    if (!KnownSet(*catalogue, backupFolder, stamp)) {
        LogLine("ArkelleService: there is no backup set " + stamp, ELogPriority::Error);
        return kExitFailed;
    }
    // The mark is a run record of origin Kept, which RunListSets reads back for its last column.
    if (!catalogue->RecordRun(stamp, ERunOrigin::Kept)) {
        LogLine("Unable to mark the backup set: " + catalogue->LastError(), ELogPriority::Error);
        return kExitFailed;
    }
    LogLine("The backup set " + stamp + " is kept for ever");
    return kExitOk;
}

CSpaceCheckOptions StoredSpaceCheck(const CCompanionContext& context) {
    return ReadSpaceCheckOptions(context.appDir, CatalogueLocation(context.appDir, context.workDir));
}

// Returns nothing, so what the prune did shows in the log and does not change the run's own
// result.
void PruneAfterRun(const CCompanionContext& context, const CBackupRunSummary& summary) {
    // A run told to stop ends soon; the prune waits for the next one.
    if (!summary.Ran() || summary.aborted) return;
    PruneByStoredRules(context.appDir, CatalogueLocation(context.appDir, context.workDir),
                       ReadBackupFolder(context.appDir), NowStamp(context),
                       [](const std::string& line) { LogLine(line); });
}

// Gives nothing when the folder is unusable, the free space is unknown, the warning is set to 0 or
// there is room enough. Unlike StoredBackupFolder it logs no line about an unusable folder.
std::optional<CNotification> LowSpaceNotification(const CCompanionContext& context) {
    const std::string folder = ReadBackupFolder(context.appDir);
    if (folder.empty() || folder.front() != '/') return std::nullopt;
    const std::string backupFolder = WithTrailingSlash(folder);
    const std::string warnText = SupportValue(context, "WarnFreePercent", "10");
    unsigned percent = 10;
    // Up to three digits are taken, so stoul can neither throw nor overflow. "15" gives 15; an
    // empty text, "abc", "-5" or "1000" leaves the 10.
    if (!warnText.empty() && warnText.size() <= 3 &&
        warnText.find_first_not_of("0123456789") == std::string::npos)
        percent = static_cast<unsigned>(std::stoul(warnText));
    const CFreeSpace free = FreeSpaceOf(backupFolder);
    // Multiplying both sides avoids the rounding of a division. With 500 units in total and 10
    // percent, 50 free gives 5000 against 5000 and no warning; 49 free gives 4900 and warns.
    if (!free.known || free.totalBytes == 0 || percent == 0 || free.bytes * 100 >= free.totalBytes * percent)
        return std::nullopt;
    CNotification n;
    // What would go when the next run adds its set, as the sets the rules let go now are gone.
    n.summary = "The backup disk is running low";
    n.bodyLines.push_back(ByteCountText(free.bytes) + " free of " + ByteCountText(free.totalBytes) + " in " +
                          backupFolder);
    CKeepRules rules;
    std::vector<std::string> problems;
    std::vector<CSetPlan> plan;
    std::vector<std::string> next;
    const std::string now = NowStamp(context);
    // The catalogue is opened only for the rules, and never made where there is none.
    const std::string location = CatalogueLocation(context.appDir, context.workDir);
    std::unique_ptr<CCatalogue> catalogue;
    // The catalogue stays closed when the rules cannot be read or none is set, since there would
    // be nothing to plan.
    if (ReadKeepRules(context.appDir, rules, problems) && rules.AnySet() && CatalogueExists(location))
        catalogue = CCatalogue::Open(location);
    // The last argument counts a set of this moment as already there, which is how the plan looks
    // one run ahead. Planning deletes nothing.
    if (catalogue && PlanPrune(*catalogue, backupFolder, rules, now, plan, now))
        for (const CSetPlan& set : plan)
            if (!set.keep) next.push_back(set.stamp);
    if (!rules.AnySet()) {
        n.bodyLines.push_back("No keeping rule is set: every backup set is kept.");
    } else if (next.empty()) {
        n.bodyLines.push_back("The keeping rules would delete no backup set.");
    } else {
        n.bodyLines.push_back("The keeping rules would delete next:");
        // Keeps the notification short: of 8 sets the first five are named, then "and 3 more".
        for (std::size_t i = 0; i < next.size() && i < 5; ++i) n.bodyLines.push_back(next[i]);
        if (next.size() > 5) n.bodyLines.push_back("and " + std::to_string(next.size() - 5) + " more");
    }
    return n;
}
