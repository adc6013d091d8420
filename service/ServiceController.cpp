#include "service/ServiceController.h"

#include <algorithm>
#include <iostream>
#include <utility>

#include "service/BackupRunStamp.h"
#include "service/LockFile.h"
#include "settings/Registry.h"

namespace {

constexpr const char* kServiceExecutable = "ArkelleService";

// Diagnostics for whoever watches standard output; they change nothing else.
void Diagnostic(const char* text) {
    std::cout << text << std::flush;
}

}  // namespace

std::uint32_t StartPollPeriodMs(std::uint32_t waitHintMs) {
    return std::clamp<std::uint32_t>(waitHintMs / 10, kMinStartPollMs, kMaxStartPollMs);
}

CServiceController::CServiceController(CServiceControlContext context) : m_context(std::move(context)) {
    if (!m_context.runProcess)
        m_context.runProcess = [](const std::vector<std::string>& argv, int timeoutMs) {
            return RunProcess(argv, timeoutMs);
        };
    if (m_context.executableDirectory.empty()) m_context.executableDirectory = ExecutableDirectory();
}

void CServiceController::Log(const std::string& line) {
    if (m_context.addLogLine) m_context.addLogLine(line);
}

// Opens the service and asks it to stop unless it is stopped already; does not wait for the stop.
// A service that cannot be opened is reported and the caller goes on without it.
std::unique_ptr<ServiceHandle> CServiceController::OpenAndRequestStop(ServiceStatus* firstStatus,
                                                                      bool* queried) {
    *queried = false;
    std::unique_ptr<ServiceHandle> service = m_context.manager->OpenService(m_context.serviceName);
    if (!service) {
        Diagnostic("OpenService failure\n");
        Diagnostic("QueryServiceStatus fail\n");
        return nullptr;
    }
    if (!service->QueryStatus(*firstStatus)) {
        Diagnostic("QueryServiceStatus fail\n");
        return service;
    }
    *queried = true;
    if (firstStatus->state != ServiceState::Stopped && !service->Stop()) Diagnostic("stop service fail\n");
    return service;
}

bool CServiceController::StopServiceAndWait(std::uint32_t lockWaitLimitMs) {
    try {
        {
            ServiceStatus status;
            bool queried = false;
            OpenAndRequestStop(&status, &queried);  // the handle closes here, before the wait
        }
        return WaitForLock(lockWaitLimitMs, false);
    } catch (...) {
        return false;
    }
}

bool CServiceController::StopServiceAndHoldLock(std::uint32_t lockWaitLimitMs) {
    try {
        {
            ServiceStatus status;
            bool queried = false;
            OpenAndRequestStop(&status, &queried);
        }
        return WaitForLock(lockWaitLimitMs, true);
    } catch (...) {
        ReleaseLock();
        return false;
    }
}

void CServiceController::ReleaseLock() {
    m_held.reset();
}

bool CServiceController::WaitForLock(std::uint32_t lockWaitLimitMs, bool hold) {
    IClock& clock = *m_context.clock;
    // No safe place for the lock means the service cannot hold it either: waiting would be for nothing.
    if (m_context.lockFilePath.empty()) {
        const CLockFileLocation where = LocateLockFile();
        Log(UnusableLockLine(where.path, where.ok() ? "no lock file path was given" : where.problem));
        return false;
    }
    // Held, the lock is taken in the wait itself: given back and taken again, another run could slip
    // in between.
    CLockFile waited(m_context.lockFilePath);
    if (hold) m_held = std::make_unique<CLockFile>(m_context.lockFilePath);
    CLockFile& lock = hold ? *m_held : waited;
    const std::uint32_t start = clock.TickCount();
    bool announced = false;
    std::uint32_t lastAnnounced = start;
    for (;;) {
        const ELockStatus status = lock.Acquire();
        if (status == ELockStatus::Acquired) {
            Log("Service begin");
            if (!hold) lock.Release();
            return true;
        }
        // Something at the lock's path that is not our lock file does not go away by waiting.
        if (status == ELockStatus::Unusable) {
            Log(UnusableLockLine(m_context.lockFilePath, lock.UnusableReason()));
            if (hold) ReleaseLock();
            return false;
        }
        const std::uint32_t now = clock.TickCount();
        if (!announced || now - lastAnnounced >= kWaitingLogPeriodMs) {
            Log(kWaitingLogLine);
            announced = true;
            lastAnnounced = now;
        }
        if (now - start >= lockWaitLimitMs) {
            Log(hold ? kLockStillHeldLogLine : kLockGiveUpLogLine);
            if (hold) ReleaseLock();
            return false;
        }
        clock.Sleep(kLockPollMs);
    }
}

// A stop that is still finishing (the one stop-and-wait asked for before the run, say) would make the
// start fail and leave the service stopped; it gets a bounded time to end first.
bool CServiceController::WaitWhileStopPending(ServiceHandle& service, ServiceStatus& status) {
    IClock& clock = *m_context.clock;
    const std::uint32_t start = clock.TickCount();
    while (status.state == ServiceState::StopPending) {
        if (clock.TickCount() - start >= kStopPendingWaitLimitMs) return false;
        clock.Sleep(kLockPollMs);
        if (!service.QueryStatus(status)) return false;
    }
    return true;
}

bool CServiceController::WaitWhileStartPending(ServiceHandle& service) {
    IClock& clock = *m_context.clock;
    ServiceStatus status;
    if (!service.QueryStatus(status)) {
        Diagnostic("QueryServiceStatus fail\n");
        return false;
    }
    std::uint32_t clockStart = clock.TickCount();
    std::uint32_t lastCheckPoint = status.checkPoint;
    while (status.state == ServiceState::StartPending) {
        clock.Sleep(StartPollPeriodMs(status.waitHintMs));
        if (!service.QueryStatus(status)) break;
        if (status.checkPoint > lastCheckPoint) {
            // Progress: the wait hint counts again from here.
            lastCheckPoint = status.checkPoint;
            clockStart = clock.TickCount();
        } else if (clock.TickCount() - clockStart > status.waitHintMs) {
            break;
        }
    }
    if (status.state != ServiceState::Running) return false;
    Diagnostic("StartService SUCCESS.\n");
    return true;
}

bool CServiceController::RestartService(bool recordRunEnd) {
    try {
        // The window's run ends here; the service must not make up a slot that run was under way at.
        if (recordRunEnd && !m_context.hiveRoot.empty())
            RecordBackupRun(CRegistryHive(m_context.hiveRoot), m_context.clock->Now());
        ServiceStatus status;
        bool queried = false;
        std::unique_ptr<ServiceHandle> service = OpenAndRequestStop(&status, &queried);
        if (service && queried && status.state == ServiceState::StopPending)
            WaitWhileStopPending(*service, status);
        if (!service || !service->Start()) {
            service.reset();  // the handle is closed before the message box waits for the user
            if (m_context.showMessage) m_context.showMessage("Restart service failed");
            return false;
        }
        Diagnostic("Service start pending.\n");
        return WaitWhileStartPending(*service);
    } catch (...) {
        return false;
    }
}

bool CServiceController::RunRegistration(const char* option) {
    const std::vector<std::string> argv = {m_context.executableDirectory + kServiceExecutable, option};
    const ProcessResult result = m_context.runProcess(argv, kRegistrationTimeoutMs);
    return result.started && result.exited && !result.timedOut && result.exitStatus == 0;
}

bool CServiceController::InstallService() {
    try {
        StopServiceAndWait(kInstallLockWaitLimitMs);
        m_context.clock->Sleep(kInstallPauseMs);
        if (RunRegistration("-service")) return true;
        // A half-made registration may stand in the way: remove it and register once more.
        RunRegistration("-unregserver");
        return RunRegistration("-service");
    } catch (...) {
        return false;
    }
}

std::string CServiceController::OnInstallService() {
    return InstallService() ? "Service installed successfully" : "Failed to install service";
}
