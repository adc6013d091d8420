#pragma once

#include <QObject>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/run/BackupRun.h"

class CServiceController;
class QSocketNotifier;

using LineSink = std::function<void(const std::string&)>;

// Builds the companion service's controller for the thread that calls it; the controller reports
// through the two sinks, which are safe to call from that thread.
using ServiceControllerFactory =
    std::function<std::unique_ptr<CServiceController>(LineSink addLogLine, LineSink showMessage)>;

// Log lines written on any thread, waiting for the window's thread to take them in order. A line per
// copied file must not cost a round trip to the window's thread, so writers only append.
class CLogQueue {
public:
    void Append(std::string line);
    // Every line appended so far, oldest first; the queue is empty afterwards.
    std::vector<std::string> TakeAll();

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// Work handed from other threads to the thread that made this object (the window's), carried out
// there by its event loop, nested loops of message boxes included. The hand-off goes through a mutex
// that both sides take, and an eventfd wakes the window's thread, so nothing passes between the
// threads behind a lock of the toolkit's own.
class CWindowCalls final : public QObject {
public:
    explicit CWindowCalls(QObject* parent = nullptr);
    ~CWindowCalls() override;

    // Runs `work` on the window's thread and returns once it has run; at once when called there. The
    // window's thread must not be waiting for the caller.
    void Call(const std::function<void()>& work);
    // Hands `work` to the window's thread without waiting for it.
    void Post(std::function<void()> work);

private:
    struct CPending {
        std::function<void()> work;
        bool* done = nullptr;  // set under the mutex once the work has run; none for a post
    };
    void Wake();
    void RunPending();

    std::thread::id m_owner;
    int m_wakeFd = -1;
    QSocketNotifier* m_notifier = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_ran;
    std::deque<CPending> m_pending;
};

// Runs `work` on a thread of its own while the window's thread keeps handling events, under a busy
// cursor; returns its result once it has ended.
bool RunAwayFromWindow(CWindowCalls& calls, const std::function<bool()>& work);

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
// first bring the log list up to date, so the user sees the lines that led to them.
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
    void RestartService() override;

private:
    CServiceController* Services();

    CWindowCalls& m_window;
    CRunWindowAccess m_access;
    std::shared_ptr<CLogQueue> m_log;
    ServiceControllerFactory m_makeServices;
    std::unique_ptr<CServiceController> m_services;
};
