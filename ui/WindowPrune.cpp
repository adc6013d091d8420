/*
 * Prunes backup sets by the stored rules after a window run that ran and was not aborted, holding
 * the lock file meanwhile.
 */
#include "ui/WindowPrune.h"

#include "engine/prune/Prune.h"
#include "platform/Clock.h"
#include "service/LockFile.h"

void PruneAfterWindowRun(const std::string& appFolder, const std::string& cataloguePath,
                         const std::string& backupFolder, const CBackupRunSummary& summary,
                         const std::function<void(const std::string&)>& log) {
    if (!summary.Ran() || summary.aborted) return;
    CKeepRules rules;
    // Only rules that were read and hold nothing end here; a failed read goes on to the prune.
    std::vector<std::string> problems;
    // Without a rule there is nothing to do, and the lock is not asked for.
    if (ReadKeepRules(appFolder, rules, problems) && !rules.AnySet()) return;
    const std::string lockPath = DefaultLockFilePath();
    if (lockPath.empty()) return;
    CLockFile lock(lockPath);
    // Tries once without waiting, and skips the prune silently if refused.
    if (!lock.TryAcquire()) return;
    PruneByStoredRules(appFolder, cataloguePath, backupFolder,
                       FormatLocalTime(CSystemClock().Now(), kStampFormat), log);
}
