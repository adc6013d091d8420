#include "ui/RunHost.h"

#include <QApplication>
#include <QCursor>
#include <QEventLoop>
#include <QMetaObject>
#include <QThread>
#include <thread>
#include <utility>

#include "service/ServiceController.h"

void CLogQueue::Append(std::string line) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.push_back(std::move(line));
}

std::vector<std::string> CLogQueue::TakeAll() {
    std::vector<std::string> lines;
    std::lock_guard<std::mutex> lock(m_mutex);
    lines.swap(m_lines);
    return lines;
}

void RunOnThreadOf(QObject* context, const std::function<void()>& work) {
    if (QThread::currentThread() == context->thread()) {
        work();
        return;
    }
    QMetaObject::invokeMethod(context, work, Qt::BlockingQueuedConnection);
}

bool RunAwayFromWindow(const std::function<bool()>& work) {
    QEventLoop loop;
    bool result = false;
    QApplication::setOverrideCursor(QCursor(Qt::BusyCursor));
    std::thread worker([&] {
        try {
            result = work();
        } catch (...) {
            result = false;
        }
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // Input to other windows is left alone; the window that started the work keeps its own buttons
    // from starting a second one.
    loop.exec();
    worker.join();
    QApplication::restoreOverrideCursor();
    return result;
}

CWindowBackupHost::CWindowBackupHost(QObject* window, CRunWindowAccess access, std::shared_ptr<CLogQueue> log,
                                     ServiceControllerFactory services)
    : m_window(window),
      m_access(std::move(access)),
      m_log(std::move(log)),
      m_makeServices(std::move(services)) {}

CWindowBackupHost::~CWindowBackupHost() = default;

std::string CWindowBackupHost::BackupFolderText() {
    std::string text;
    RunOnThreadOf(m_window, [&] { text = m_access.backupFolderText(); });
    return text;
}

int CWindowBackupHost::SourceFolderCount() {
    int count = 0;
    RunOnThreadOf(m_window, [&] { count = m_access.sourceFolderCount(); });
    return count;
}

std::string CWindowBackupHost::SourceFolderAt(int row) {
    std::string text;
    RunOnThreadOf(m_window, [&] { text = m_access.sourceFolderAt(row); });
    return text;
}

int CWindowBackupHost::TypeEntryCount() {
    int count = 0;
    RunOnThreadOf(m_window, [&] { count = m_access.typeEntryCount(); });
    return count;
}

bool CWindowBackupHost::TypeEntryAt(int index, std::string& text) {
    bool ticked = false;
    RunOnThreadOf(m_window, [&] { ticked = m_access.typeEntryAt(index, text); });
    return ticked;
}

void CWindowBackupHost::AddLogLine(const std::string& line) {
    m_log->Append(line);
}

void CWindowBackupHost::EnableInstallService(bool enable) {
    RunOnThreadOf(m_window, [&] {
        m_access.drainLog();
        m_access.enableInstallService(enable);
    });
}

void CWindowBackupHost::ShowMessage(const std::string& text) {
    RunOnThreadOf(m_window, [&] {
        m_access.drainLog();
        m_access.showMessage(text);
    });
}

CServiceController* CWindowBackupHost::Services() {
    if (!m_services && m_makeServices) {
        std::shared_ptr<CLogQueue> log = m_log;
        m_services = m_makeServices([log](const std::string& line) { log->Append(line); },
                                    [this](const std::string& text) { ShowMessage(text); });
    }
    return m_services.get();
}

void CWindowBackupHost::StopServiceAndWait() {
    if (CServiceController* services = Services()) services->StopServiceAndWait();
}

void CWindowBackupHost::RestartService() {
    if (CServiceController* services = Services()) services->RestartService();
}
