#pragma once

#include <functional>
#include <memory>
#include <string>

#include "engine/run/BackupRun.h"

class CLockFile;
class CLogQueue;
class CServiceController;
class CWindowCalls;

using LineSink = std::function<void(const std::string&)>;

// Builds the companion service's controller for the thread that calls it; the controller reports
// through the two sinks, which are safe to call from that thread.
using ServiceControllerFactory =
    std::function<std::unique_ptr<CServiceController>(LineSink addLogLine, LineSink showMessage)>;

// What the run reads of the window and does to it; each function runs on the window's thread.
struct CRunWindowAccess {
    std::function<std::string()> backupFolderText;
    std::function<int()> sourceFolderCount;
    std::function<std::string(int row)> sourceFolderAt;  // "" for a row that is gone
    std::function<int()> typeEntryCount;
    std::function<bool(int index, std::string& text)> typeEntryAt;
    std::function<void(bool)> enableInstallService;
    std::function<void(const std::string&)> showMessage;
    // Moves the queued log lines into the log list.
    std::function<void()> drainLog;
};

// The run's host in the window: each read of a control is carried out on the window's thread while
// the run waits; log lines only go into the queue. Messages, and enabling Install Service at the end,
// first bring the log list up to date, so the user sees the lines that led to them. The run holds the
// user's lock file from the end of the service's stop to its restart, as the service's own runs do, so
// no other run or rebuild of the catalogue works beside it.
class CWindowBackupHost final : public IBackupHost {
public:
    CWindowBackupHost(CWindowCalls& window, CRunWindowAccess access, std::shared_ptr<CLogQueue> log,
                      ServiceControllerFactory services);
    ~CWindowBackupHost() override;

    std::string BackupFolderText() override;
    int SourceFolderCount() override;
    std::string SourceFolderAt(int row) override;
    int TypeEntryCount() override;
    bool TypeEntryAt(int index, std::string& text) override;
    void AddLogLine(const std::string& line) override;
    void EnableInstallService(bool enable) override;
    void ShowMessage(const std::string& text) override;
    void StopServiceAndWait() override;
    bool HoldsLockFile() override;
    void RestartService() override;

private:
    CServiceController* Services();
    void TakeLockFile();

    CWindowCalls& m_window;
    CRunWindowAccess m_access;
    std::shared_ptr<CLogQueue> m_log;
    ServiceControllerFactory m_makeServices;
    std::unique_ptr<CServiceController> m_services;
    std::unique_ptr<CLockFile> m_lock;  // taken here only where no controller waits for it
    bool m_holdsLockFile = false;
};
