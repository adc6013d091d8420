#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/catalogue/Catalogue.h"
#include "engine/prune/KeepRules.h"
#include "engine/prune/SetDelete.h"

// What a prune does with one backup set, and why.
struct CSetPlan {
    std::string stamp;
    bool keep = true;
    std::string why;  // the rules that keep it, or why it stays whatever the rules say; empty to delete
};

// Every set of the backup folder, oldest first, with keep or delete. Never deleted: the newest set,
// a set marked to keep for ever, a set a run is writing, a set the catalogue does not know (it was
// not made by this catalogue's runs nor read by its rebuild), a set whose folder is not its own.
// With no rule set every set is kept. `now` is the local time as a stamp. A `nextRun` stamp counts
// as one more set of the catalogue's (what the next run's set would let go) and is not planned.
bool PlanPrune(CCatalogue& catalogue, const std::string& backupFolder, const CKeepRules& rules,
               const std::string& now, std::vector<CSetPlan>& plan, const std::string& nextRun = {});

// "2026-12-21 08-00-00  keep (last, daily)" or "2026-12-01 08-00-00  delete".
std::string FormatPlanLine(const CSetPlan& set);

struct CPruneReport {
    std::size_t deleted = 0;
    std::size_t failed = 0;
};

// Deletes the sets the plan deletes, oldest first, with a line per set on `log`. The caller holds
// the lock file.
CPruneReport CarryOutPrune(CCatalogue& catalogue, const std::string& backupFolder,
                           const std::vector<CSetPlan>& plan,
                           const std::function<void(const std::string&)>& log,
                           const SetDeleteStep& step = {});

// A whole prune as the service and the runs do it: finishes cut-off deletes, plans and carries out.
// With no rule set it does nothing. False when the catalogue or the folder could not be read.
bool PruneBackupFolder(CCatalogue& catalogue, const std::string& backupFolder, const CKeepRules& rules,
                       const std::string& now, const std::function<void(const std::string&)>& log,
                       CPruneReport* report = nullptr);

// The prune after a run, by the rules of Support.ini in `appFolder`, into the catalogue at
// `cataloguePath`: nothing when no rule is set; rules that cannot be read are said on `log` and
// delete nothing. The caller holds the lock file.
void PruneByStoredRules(const std::string& appFolder, const std::string& cataloguePath,
                        const std::string& backupFolder, const std::string& now,
                        const std::function<void(const std::string&)>& log);
