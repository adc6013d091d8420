#include <system_error>
#include <thread>
#include <utility>

#include "engine/run/BackupRun.h"
#include "engine/run/RunLock.h"

// Backup Now's side on the window's thread: the checks before a run and the thread it runs on.

bool BackupNowCheck(int rowCount, const std::string& backupFolder, const CBackupNowActions& actions) {
    if (rowCount <= 0 || backupFolder.empty()) {
        if (actions.showMessage) actions.showMessage("Please select source folder and backup folder first");
        return false;
    }
    if (IsRunLockHeld()) {
        if (actions.addLogLine) actions.addLogLine("Please wait till backup complete");
        return false;
    }
    if (actions.enableInstallService) actions.enableInstallService(false);
    if (!TakeRunLock()) {
        // Only the window's thread takes the lock, so this means a run began in between; it
        // enables the button itself when it ends.
        if (actions.addLogLine) actions.addLogLine("Please wait till backup complete");
        return false;
    }
    return true;
}

bool StartBackupThread(std::shared_ptr<IBackupHost> host, CBackupRunOptions options,
                       const CBackupNowActions& actions) {
    try {
        std::thread worker([host = std::move(host), options = std::move(options)]() mutable {
            BackupThreadProc(*host, options);
        });
        worker.detach();
        return true;
    } catch (const std::system_error&) {
        ReleaseRunLock();
        if (actions.enableInstallService) actions.enableInstallService(true);
        return false;
    }
}
