#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Process.h"
#include "service/LockFile.h"
#include "service/ServiceManager.h"

// Runs a program (argv[0] a path) and waits at most timeoutMs for it; RunProcess in the programs.
using ProcessRunner = std::function<ProcessResult(const std::vector<std::string>& argv, int timeoutMs)>;

// How long the controller waits, in milliseconds.
inline constexpr std::uint32_t kLockPollMs = 1000;
inline constexpr std::uint32_t kInstallPauseMs = 3000;
inline constexpr std::uint32_t kMinStartPollMs = 1000;
inline constexpr std::uint32_t kMaxStartPollMs = 10000;
// A backup run of large files can keep the service's lock for hours; the run's own wait is long.
inline constexpr std::uint32_t kRunLockWaitLimitMs = 6u * 60u * 60u * 1000u;
// Install runs on the window's thread, which does not respond while it waits.
inline constexpr std::uint32_t kInstallLockWaitLimitMs = 30000;
inline constexpr int kRegistrationTimeoutMs = 30000;
// How often a long lock wait says it is still waiting.
inline constexpr std::uint32_t kWaitingLogPeriodMs = 60000;
// A stop asked for earlier that is still finishing when a restart begins gets this long to end.
inline constexpr std::uint32_t kStopPendingWaitLimitMs = 30000;

inline constexpr const char* kWaitingLogLine = "Waiting for the backup service to finish...";
inline constexpr const char* kLockGiveUpLogLine =
    "The backup service is still busy; going on without waiting";
inline constexpr const char* kLockStillHeldLogLine = "The backup service is still busy; giving up the wait";

// Everything the controller works with, built by the program's composition root (or by a test).
struct CServiceControlContext {
    ServiceManager* manager = nullptr;  // required
    std::string serviceName = kServiceName;
    std::string lockFilePath;         // DefaultLockFilePath() in the programs
    IClock* clock = nullptr;          // required
    std::string executableDirectory;  // ends in "/"
    // "Service begin" and the waiting lines; may be called from the run's worker thread.
    std::function<void(const std::string&)> addLogLine;
    // "Restart service failed": a message box owned by the main window.
    std::function<void(const std::string&)> showMessage;
    // RunProcess when empty.
    ProcessRunner runProcess;
    // The settings hive (CRegistryHive::DefaultRoot() in the window), where RestartService records the
    // end of the window's run for the service's catch-up; nothing is recorded when empty.
    std::string hiveRoot;
};

// The companion service's side of the main window: stop-and-wait, restart and install. Each operation
// opens and closes its own service handle and blocks its caller while it waits. Short diagnostics go
// to standard output.
class CServiceController {
public:
    explicit CServiceController(CServiceControlContext context);

    // Asks the service to stop when it is not stopped, then waits (polling every second) until its lock
    // file can be taken, logs "Service begin" and gives the lock back. False, without "Service begin",
    // when the lock stays held past `lockWaitLimitMs` or the lock file cannot be used at all ("unusable
    // lock file <path>: <why>", at once); each case logs its own line and the caller goes on.
    bool StopServiceAndWait(std::uint32_t lockWaitLimitMs = kRunLockWaitLimitMs);
    // StopServiceAndWait for a run: the lock it waited for is kept until ReleaseLock (or until this
    // object goes), so no other run or rebuild can start between the wait and the run's end. False,
    // with nothing held, when the lock stays held past the limit or cannot be used.
    bool StopServiceAndHoldLock(std::uint32_t lockWaitLimitMs = kRunLockWaitLimitMs);
    // Gives back the lock StopServiceAndHoldLock took; the file stays. Harmless when none is held.
    void ReleaseLock();

    // Starts the service again and waits while it starts; "Restart service failed" when the start is
    // refused. True when the service reached the running state. The window calls it as its run ends,
    // so it first records that end (see BackupRunStamp.h), unless `recordRunEnd` is false: a run that
    // did not start served no slot.
    bool RestartService(bool recordRunEnd = true);

    // Stops the service, pauses and runs "ArkelleService -service"; when that does not succeed, runs
    // "-unregserver" and then "-service" once more. True only when a registration exited with status 0.
    bool InstallService();

    // The Install Service button: the text for the message box.
    std::string OnInstallService();

private:
    std::unique_ptr<ServiceHandle> OpenAndRequestStop(ServiceStatus* firstStatus, bool* queried);
    bool WaitForLock(std::uint32_t lockWaitLimitMs, bool hold);
    bool WaitWhileStopPending(ServiceHandle& service, ServiceStatus& status);
    bool WaitWhileStartPending(ServiceHandle& service);
    bool RunRegistration(const char* option);
    void Log(const std::string& line);

    CServiceControlContext m_context;
    std::unique_ptr<CLockFile> m_held;  // the run's lock, while StopServiceAndHoldLock keeps it
};

// The start poll period for a wait hint: a tenth of it, kept within 1 s .. 10 s.
std::uint32_t StartPollPeriodMs(std::uint32_t waitHintMs);
