/*
 * Serves a backup run from its own thread: reads of controls, messages and the Install Service
 * button cross to the window's thread through CWindowCalls::Call, and the run blocks until each is
 * done. Log lines skip that trip and go into the shared queue. StopServiceAndWait belongs before
 * the run's work and RestartService after it. Between the two, m_holdsLockFile tells whether the
 * lock is held, either by the service controller or, where there is none, by m_lock.
 */
#include "ui/WindowBackupHost.h"

#include <utility>

#include "service/LockFile.h"
#include "service/ServiceController.h"
#include "ui/LogQueue.h"
#include "ui/WindowCalls.h"

CWindowBackupHost::CWindowBackupHost(CWindowCalls& window, CRunWindowAccess access,
                                     std::shared_ptr<CLogQueue> log, ServiceControllerFactory services)
    : m_window(window),
      m_access(std::move(access)),
      m_log(std::move(log)),
      m_makeServices(std::move(services)) {}

// Defaulted here and not in the header, because destroying the unique_ptr members needs the full
// types of the controller and the lock file, which the header only declares.
CWindowBackupHost::~CWindowBackupHost() = default;

std::string CWindowBackupHost::BackupFolderText() {
    std::string text;
    // Capturing locals by reference works only because Call returns after the lambda has run; with
    // Post the string could be gone by then. The other reads rely on the same rule.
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
    // The caller's own string is filled on the window's thread; the caller is blocked meanwhile,
    // so the two threads do not touch it at once.
    m_window.Call([&] { ticked = m_access.typeEntryAt(index, text); });
    return ticked;
}

void CWindowBackupHost::AddLogLine(const std::string& line) {
    m_log->Append(line);
}

void CWindowBackupHost::EnableInstallService(bool enable) {
    m_window.Call([&] {
        // Draining and enabling share one Call, so both happen in a single turn on the window's
        // thread, in this order.
        m_access.drainLog();
        m_access.enableInstallService(enable);
    });
}

void CWindowBackupHost::ShowMessage(const std::string& text) {
    m_window.Call([&] {
        m_access.drainLog();
        m_access.showMessage(text);
    });
}

CServiceController* CWindowBackupHost::Services() {
    // Built on first use and not in the constructor, since the factory makes a controller for the
    // thread that calls it. Without a factory the result is null, which callers must test.
    if (!m_services && m_makeServices) {
        // The log sink gets its own share of the queue, while the message sink captures this and
        // so must not be called once the host is gone.
        std::shared_ptr<CLogQueue> log = m_log;
        m_services = m_makeServices([log](const std::string& line) { log->Append(line); },
                                    [this](const std::string& text) { ShowMessage(text); });
    }
    return m_services.get();
}

void CWindowBackupHost::StopServiceAndWait() {
    if (CServiceController* services = Services())
        m_holdsLockFile = services->StopServiceAndHoldLock();
    else
        TakeLockFile();
}

// Without the service's controller the service is left alone, but the lock is still taken, at once.
void CWindowBackupHost::TakeLockFile() {
    const CLockFileLocation where = LocateLockFile();
    m_lock = std::make_unique<CLockFile>(where.ok() ? where.path : std::string());
    // Only Acquired returns early and keeps m_lock; the other two outcomes log a line and fall
    // through to the reset, leaving m_holdsLockFile false.
    switch (m_lock->Acquire()) {
        case ELockStatus::Acquired:
            m_holdsLockFile = true;
            return;
        case ELockStatus::HeldElsewhere:
            AddLogLine("Another backup run holds " + where.path);
            break;
        case ELockStatus::Unusable:
            // The reason comes from the failed lookup if there was no path, else from the lock
            // object, so it has to be read before the reset below.
            AddLogLine(UnusableLockLine(where.path, where.ok() ? m_lock->UnusableReason() : where.problem));
            break;
    }
    m_lock.reset();
}

bool CWindowBackupHost::HoldsLockFile() {
    return m_holdsLockFile;
}

void CWindowBackupHost::RestartService() {
    // The run has ended: the service's next run may start as soon as it is back. A run that never
    // held the lock did not back up, so a slot it passed is still the service's to make up.
    const bool ran = m_holdsLockFile;
    // The flag is copied to ran before it is cleared, and both possible holders let go before the
    // restart, so the returning service does not meet this run's lock.
    m_holdsLockFile = false;
    m_lock.reset();
    if (CServiceController* services = Services()) {
        services->ReleaseLock();
        services->RestartService(ran);
    }
}
