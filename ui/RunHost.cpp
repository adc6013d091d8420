/*
 * Lets a backup on a worker thread read and drive the window while widgets are touched only on the
 * window's own thread. The host wraps each question in a lambda for CWindowCalls::Call, which
 * queues it, signals an eventfd and blocks until RunPending has run it from the event loop. Log
 * lines skip that round trip and go to a shared queue. The window's thread must keep handling
 * events while a worker may call, or the worker waits for ever.
 */
#include "ui/RunHost.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QApplication>
#include <QCursor>
#include <QEventLoop>
#include <QSocketNotifier>
#include <cerrno>
#include <cstdint>
#include <cstring>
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

// The constructing thread becomes the owner, so this has to be made on the window's thread.
CWindowCalls::CWindowCalls(QObject* parent) : QObject(parent), m_owner(std::this_thread::get_id()) {
    // Non-blocking, so that a read in RunPending returns even if a nested loop has already emptied
    // the counter.
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0) qFatal("eventfd: %s", std::strerror(errno));
    m_notifier = new QSocketNotifier(m_wakeFd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { RunPending(); });
}

CWindowCalls::~CWindowCalls() {
    // The notifier goes first, so it never watches a closed descriptor.
    delete m_notifier;
    if (m_wakeFd >= 0) close(m_wakeFd);
}

void CWindowCalls::Wake() {
    const std::uint64_t one = 1;
    // A full counter still wakes the reader, so a failed write loses nothing.
    [[maybe_unused]] const ssize_t written = write(m_wakeFd, &one, sizeof one);
}

void CWindowCalls::Call(const std::function<void()>& work) {
    // Waiting here on the owner thread would deadlock, as that thread is the one that runs the
    // queue.
    if (std::this_thread::get_id() == m_owner) {
        work();
        return;
    }
    // The flag lives on this stack, which works because the function does not return before
    // RunPending has set it.
    bool done = false;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_pending.push_back(CPending{work, &done});
    Wake();
    m_ran.wait(lock, [&done] { return done; });
}

void CWindowCalls::Post(std::function<void()> work) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Nobody waits for posted work, so whatever it refers to must still exist when it runs.
    m_pending.push_back(CPending{std::move(work), nullptr});
    Wake();
}

void CWindowCalls::RunPending() {
    std::uint64_t count = 0;
    // One read clears the counter however many wakes were added: three posts may cause a single
    // activation. The loop therefore runs until the queue is empty.
    [[maybe_unused]] const ssize_t got = read(m_wakeFd, &count, sizeof count);
    for (;;) {
        CPending next;
        {
            // Held only to take one entry. The work runs unlocked, since it may post more calls or
            // re-enter this function through a nested loop.
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_pending.empty()) return;
            next = std::move(m_pending.front());
            m_pending.pop_front();
        }
        // The work may open a message box, whose own loop runs the calls that come meanwhile.
        next.work();
        if (next.done != nullptr) {
            // Setting the flag under the mutex means a waiter cannot miss it between its check and
            // its sleep. All waiters are woken because they share one condition variable, each
            // with its own flag.
            std::lock_guard<std::mutex> lock(m_mutex);
            *next.done = true;
            m_ran.notify_all();
        }
    }
}

bool RunAwayFromWindow(CWindowCalls& calls, const std::function<bool()>& work) {
    QEventLoop loop;
    bool result = false;
    QApplication::setOverrideCursor(QCursor(Qt::BusyCursor));
    std::thread worker([&] {
        try {
            result = work();
        } catch (...) {
            // An exception leaving the thread would end the program, so it counts as a false
            // result.
            result = false;
        }
        // Sent through the queue so that the quit runs inside the loop; a quit before exec had
        // started would be lost.
        calls.Post([&loop] { loop.quit(); });
    });
    // The window that started the work keeps its own buttons from starting a second one.
    loop.exec();
    worker.join();
    QApplication::restoreOverrideCursor();
    return result;
}

CWindowBackupHost::CWindowBackupHost(CWindowCalls& window, CRunWindowAccess access,
                                     std::shared_ptr<CLogQueue> log, ServiceControllerFactory services)
    : m_window(window),
      m_access(std::move(access)),
      m_log(std::move(log)),
      m_makeServices(std::move(services)) {}

CWindowBackupHost::~CWindowBackupHost() = default;

std::string CWindowBackupHost::BackupFolderText() {
    std::string text;
    // Capturing locals by reference works here and in the getters below because Call blocks until
    // the lambda has run.
    m_window.Call([&] { text = m_access.backupFolderText(); });
    return text;
}

int CWindowBackupHost::SourceFolderCount() {
    int count = 0;
    m_window.Call([&] { count = m_access.sourceFolderCount(); });
    return count;
}

std::string CWindowBackupHost::SourceFolderAt(int row) {
    std::string text;
    m_window.Call([&] { text = m_access.sourceFolderAt(row); });
    return text;
}

int CWindowBackupHost::TypeEntryCount() {
    int count = 0;
    m_window.Call([&] { count = m_access.typeEntryCount(); });
    return count;
}

bool CWindowBackupHost::TypeEntryAt(int index, std::string& text) {
    bool ticked = false;
    m_window.Call([&] { ticked = m_access.typeEntryAt(index, text); });
    return ticked;
}

void CWindowBackupHost::AddLogLine(const std::string& line) {
    m_log->Append(line);
}

void CWindowBackupHost::EnableInstallService(bool enable) {
    m_window.Call([&] {
        // Draining first shows the lines logged so far before the button changes.
        m_access.drainLog();
        m_access.enableInstallService(enable);
    });
}

void CWindowBackupHost::ShowMessage(const std::string& text) {
    m_window.Call([&] {
        // Earlier log lines appear before the message that may refer to them.
        m_access.drainLog();
        m_access.showMessage(text);
    });
}

CServiceController* CWindowBackupHost::Services() {
    // Made on first use; without a factory the result stays null and the two methods below do
    // nothing.
    if (!m_services && m_makeServices) {
        std::shared_ptr<CLogQueue> log = m_log;
        // The log callback shares ownership of the queue, but the message callback holds this host
        // and must not be called after it is gone.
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
