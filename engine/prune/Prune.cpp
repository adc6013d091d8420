/*
 * Decides which backup sets may go and deletes them. PlanPrune merges the catalogue's stamps with
 * the folders on disk and gives each set a verdict with its reason; CarryOutPrune acts only on the
 * verdicts to delete. PruneBackupFolder joins the two after finishing noted deletes, and
 * PruneByStoredRules feeds it from the stored settings. A failed read of the rules, the catalogue
 * or the folder ends the prune before anything is planned for deletion.
 */
#include "engine/prune/Prune.h"

#include <algorithm>
#include <memory>
#include <set>

#include "engine/manifest/SetFolder.h"
#include "engine/manifest/SetListing.h"
#include "platform/Path.h"

bool PlanPrune(CCatalogue& catalogue, const std::string& backupFolder, const CKeepRules& rules,
               const std::string& now, std::vector<CSetPlan>& plan, const std::string& nextRun) {
    plan.clear();
    // `own` is what the rules count, `kept` what is marked to stay, and `all` what gets a line in
    // the plan.
    std::set<std::string> own, kept, all;
    // Rows of a catalogue made by hand may carry any text as their stamp: only stamps name sets.
    const auto addOwn = [&](const std::string& s) {
        if (!IsStampName(s)) return;
        own.insert(s);
        all.insert(s);
    };
    if (!catalogue.ReadBackupDates(addOwn) || !catalogue.ReadRunStamps(ERunOrigin::Run, addOwn) ||
        !catalogue.ReadRunStamps(ERunOrigin::Rebuild, addOwn) ||
        !catalogue.ReadRunStamps(ERunOrigin::Kept, [&](const std::string& s) { kept.insert(s); }))
        return false;
    const CBackupFolderFd backup(backupFolder);
    std::vector<std::string> onDisk;
    // A partly read folder must not be planned from: sets missing in the listing would be taken
    // for sets of another folder and shift the rules' counts.
    if (!backup.ok() || backup.ListSets(onDisk) != 0) return false;
    all.insert(onDisk.begin(), onDisk.end());
    // Rows of sets in another backup folder (a stick not plugged in, a folder chosen before) are not
    // this folder's to prune, nor counted by its rules: their copies are still where they were.
    const std::set<std::string> here(onDisk.begin(), onDisk.end());
    std::set<std::string> elsewhere;
    for (auto it = own.begin(); it != own.end();) {
        if (here.count(*it) == 0) {
            elsewhere.insert(*it);
            // Leaves only `own`; the stamp stays in `all`, so the plan still shows it with its
            // reason.
            it = own.erase(it);
        } else {
            ++it;
        }
    }
    // Added after the sorting out above, which would have dropped it for having no folder yet. As
    // the latest stamp it also takes the place of the newest, so the set that is newest today can
    // show up as deletable.
    if (!nextRun.empty()) own.insert(nextRun);

    // The rules count the catalogue's own sets only; a set it does not know is no set of its runs.
    const std::vector<std::string> stamps(own.begin(), own.end());
    const std::vector<unsigned> keptBy = RulesKeeping(rules, stamps, now);
    const std::string newest = stamps.empty() ? std::string() : stamps.back();
    for (const std::string& stamp : all) {
        if (stamp == nextRun) continue;
        CSetPlan set{stamp, true, {}};
        const auto at = std::lower_bound(stamps.begin(), stamps.end(), stamp);
        bool exists = false;
        // The first reason that fits wins, and a set must pass every test to be deleted. The tests
        // for sets that are not this catalogue's come first, since those have no entry in
        // `keptBy`.
        if (elsewhere.count(stamp) != 0) {
            set.why = "not in this backup folder";
        } else if (at == stamps.end() || *at != stamp) {
            set.why = "not in the catalogue";
        } else if (kept.count(stamp) != 0) {
            set.why = "kept for ever";
        } else if (!rules.AnySet()) {
            // Needed because without rules every mask is 0, which would otherwise read as let go
            // by all of them.
            set.why = "no rule set";
        } else if (const unsigned bits = keptBy[static_cast<std::size_t>(at - stamps.begin())]; bits != 0) {
            for (int r = 0; r < kKeepRuleCount; ++r)
                if (bits & (1u << r))
                    set.why += (set.why.empty() ? "" : ", ") + std::string(KeepRuleWord(EKeepRule(r)));
        } else if (stamp == newest) {
            // Reached only when no rule holds the newest set, for example when KeepWithinDays is 7
            // and the last run was a month ago.
            set.why = "newest";
        } else if (std::string problem = WhyNotDeletable(backupFolder, stamp, exists); !problem.empty()) {
            // Looked at only for a set the rules let go: the others need not be opened.
            set.why = std::move(problem);
        } else {
            set.keep = false;
        }
        plan.push_back(std::move(set));
    }
    return true;
}

std::string FormatPlanLine(const CSetPlan& set) {
    return set.stamp + "  " + (set.keep ? "keep (" + set.why + ")" : std::string("delete"));
}

CPruneReport CarryOutPrune(CCatalogue& catalogue, const std::string& backupFolder,
                           const std::vector<CSetPlan>& plan,
                           const std::function<void(const std::string&)>& log, const SetDeleteStep& step) {
    CPruneReport report;
    for (const CSetPlan& set : plan) {
        if (set.keep) continue;
        const CSetDeleteResult result = DeleteBackupSet(catalogue, backupFolder, set.stamp, step);
        // A set that cannot be deleted is counted and logged, and the loop goes on with the next
        // one.
        if (result.deleted) {
            ++report.deleted;
            log("Deleted the backup set " + set.stamp);
        } else {
            ++report.failed;
            log("The backup set " + set.stamp + " was not deleted: " + result.problem);
        }
    }
    return report;
}

bool PruneBackupFolder(CCatalogue& catalogue, const std::string& backupFolder, const CKeepRules& rules,
                       const std::string& now, const std::function<void(const std::string&)>& log,
                       CPruneReport* report) {
    // Comes before the test for rules, so noted deletes are taken up even when none is set, and
    // before planning, so the plan sees the folder as they leave it.
    FinishNotedDeletes(catalogue, backupFolder, log);
    if (!rules.AnySet()) return true;
    std::vector<CSetPlan> plan;
    if (!PlanPrune(catalogue, backupFolder, rules, now, plan)) {
        log("The backup sets of " + backupFolder + " cannot be read; nothing was deleted");
        return false;
    }
    const CPruneReport done = CarryOutPrune(catalogue, backupFolder, plan, log);
    // Written only after a plan was carried out; on the earlier returns the caller's report keeps
    // its old values.
    if (report != nullptr) *report = done;
    return true;
}

void PruneByStoredRules(const std::string& appFolder, const std::string& cataloguePath,
                        const std::string& backupFolder, const std::string& now,
                        const std::function<void(const std::string&)>& log) {
    CKeepRules rules;
    std::vector<std::string> problems;
    if (!ReadKeepRules(appFolder, rules, problems)) {
        for (const std::string& problem : problems) log(problem);
        log("The keeping rules cannot be read; nothing was deleted");
        return;
    }
    // Leaves before the catalogue is opened, so without rules noted deletes are not taken up on
    // this path. The backup folder must be an absolute path.
    if (!rules.AnySet() || backupFolder.empty() || backupFolder.front() != '/') return;
    std::unique_ptr<CCatalogue> catalogue = CCatalogue::Open(cataloguePath);
    if (!catalogue) return;
    PruneBackupFolder(*catalogue, WithTrailingSlash(backupFolder), rules, now, log);
}
