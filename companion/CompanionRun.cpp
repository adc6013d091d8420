#include "companion/CompanionRun.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "companion/CompanionHost.h"
#include "companion/JournalLog.h"
#include "companion/PruneCommands.h"
#include "companion/TerminalProgress.h"
#include "engine/catalogue/CatalogueLocation.h"
#include "engine/run/BackupRun.h"
#include "platform/FileOps.h"
#include "service/BackupRunStamp.h"
#include "service/LockFile.h"
#include "settings/ProfileFile.h"
#include "settings/Registry.h"
#include "settings/SupportSettings.h"
#include "settings/TypeEntries.h"

namespace {

void LogLine(const std::string& line, ELogPriority priority = ELogPriority::Info) {
    WriteLogRecord(stderr, line, priority);
}

}  // namespace

CCompanionRunResult RunStoredBackup(const CCompanionContext& context, const std::atomic<int>* abortFlag) {
    CCompanionRunResult result;

    const std::string backupFolder = ReadBackupFolder(context.appDir);
    CProfileFile profile(context.appDir + kSupportIniName);
    profile.SetSection("Support");
    const std::vector<std::string> patterns = SplitServiceSupport(profile.ReadString("ServiceSupport", ""));

    // The run lock keeps a scheduled run and another caller in this process from overlapping.
    if (!TakeRunLock()) {
        LogLine("Please wait till backup complete", ELogPriority::Notice);
        return result;
    }
    LogLine("Backup started: " + backupFolder);

    const std::string cataloguePath = CatalogueLocation(context.appDir, context.workDir);
    CCompanionHost host(backupFolder, patterns, cataloguePath);
    // Nothing to back up is no success. Started in a folder without a catalogue, the run would
    // make an empty one there and pass for complete.
    if (!CatalogueExists(cataloguePath)) {
        LogLine("No source folder to back up: no catalogue at " + cataloguePath, ELogPriority::Error);
        result.noSourceFolder = true;
        ReleaseRunLock();
        return result;
    }
    if (host.SourceFolderCount() == 0) {
        // The host has said why when the folders could not be read.
        result.sourceFoldersUnread = host.SourceFoldersUnread();
        result.noSourceFolder = !result.sourceFoldersUnread;
        if (result.noSourceFolder)
            LogLine("No source folder to back up in " + cataloguePath, ELogPriority::Error);
        ReleaseRunLock();
        return result;
    }
    CBackupRunOptions options;
    options.cataloguePath = cataloguePath;
    options.clock = context.clock;
    options.abortFlag = abortFlag;
    options.writeManifest = context.writeManifest;
    options.linkUnchanged = ReadLinkUnchanged(context.appDir);
    const CSpaceCheckOptions spaceCheck = StoredSpaceCheck(context);
    options.spaceCheck = &spaceCheck;
    // A progress line only for a person at a terminal, never into the journal.
    std::unique_ptr<CTerminalRunProgress> progress;
    if (CTerminalRunProgress::Wanted()) progress = std::make_unique<CTerminalRunProgress>();
    options.progress = progress.get();
    result = BackupThreadProc(host, options);
    progress.reset();
    // The lock is still held: the sets the rules let go are deleted before another run can start.
    PruneAfterRun(context, result);

    LogLine("Backup finished: " + DescribeRun(result),
            result.Complete() ? ELogPriority::Info : ELogPriority::Warning);
    return result;
}

int RunBackupNow(const CCompanionContext& context, const std::atomic<int>* abortFlag) {
    // Without the lock a scheduled run or the window could copy at the same time: no lock, no run.
    const CLockFileLocation where = LocateLockFile();
    if (!where.ok()) {
        LogLine("ArkelleService: " + UnusableLockLine(where.path, where.problem) + "; not backing up",
                ELogPriority::Error);
        return 1;
    }
    CLockFile lock(where.path);
    switch (lock.Acquire()) {
        case ELockStatus::Acquired:
            break;
        case ELockStatus::HeldElsewhere:
            LogLine("ArkelleService: another backup run holds " + where.path + "; try again later",
                    ELogPriority::Error);
            return 1;
        case ELockStatus::Unusable:
            LogLine(
                "ArkelleService: " + UnusableLockLine(where.path, lock.UnusableReason()) + "; not backing up",
                ELogPriority::Error);
            return 1;
    }
    const CCompanionRunResult result = RunStoredBackup(context, abortFlag);
    // Recorded before the lock is given back, so a scheduled run that waited for it sees the slot served.
    const TimeSeconds end = context.clock ? context.clock->Now() : CSystemClock().Now();
    if (result.Ran() && !RecordBackupRun(CRegistryHive(context.hiveRoot), end))
        LogLine("ArkelleService: cannot record the end of the run; a scheduled run may repeat it",
                ELogPriority::Warning);
    return result.Complete() ? 0 : 1;
}
