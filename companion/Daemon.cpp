#include "companion/Daemon.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "companion/JournalLog.h"
#include "companion/Notification.h"
#include "companion/PruneCommands.h"
#include "companion/Scheduler.h"
#include "platform/UniqueFd.h"
#include "service/LockFile.h"
#include "settings/BackupResult.h"
#include "settings/Registry.h"
#include "settings/Schedule.h"

namespace {

void LogToStderr(const std::string& line, ELogPriority priority) {
    WriteLogRecord(stderr, line, priority);
}

// Blocks SIGTERM and SIGINT for the life of the object (threads started meanwhile inherit that), so
// they arrive only through the signal fd.
class CBlockedStopSignals {
public:
    CBlockedStopSignals() {
        sigemptyset(&m_set);
        sigaddset(&m_set, SIGTERM);
        sigaddset(&m_set, SIGINT);
        pthread_sigmask(SIG_BLOCK, &m_set, &m_old);
    }
    ~CBlockedStopSignals() { pthread_sigmask(SIG_SETMASK, &m_old, nullptr); }
    const sigset_t& Set() const { return m_set; }

private:
    sigset_t m_set{};
    sigset_t m_old{};
};

bool DrainSignal(int fd) {
    signalfd_siginfo info{};
    bool got = false;
    while (read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) got = true;
    return got;
}

class CDaemon {
public:
    CDaemon(const CCompanionContext& context, const CDaemonOptions& options)
        : m_context(context),
          m_options(options),
          m_clock(context.clock ? *context.clock : m_systemClock),
          m_hive(context.hiveRoot, [this](const std::string& message) { Log(message); }) {}

    int Run();

private:
    enum class RunOutcome { Done, Postponed, Skipped, Stopped };

    void Log(const std::string& line, ELogPriority priority = ELogPriority::Info) const {
        if (m_options.log)
            m_options.log(line);
        else
            LogToStderr(line, priority);
    }
    void Plan(TimeSeconds after);
    void ArmTimer();
    bool FollowSchedule();
    bool StopRequested(const pollfd& signalFd, const pollfd& stopFd);
    bool WaitBeforeRetry();
    void Notify(const CNotification& notification) const;
    RunOutcome RunDueBackup();

    const CCompanionContext& m_context;
    const CDaemonOptions& m_options;
    CSystemClock m_systemClock;
    IClock& m_clock;
    CRegistryHive m_hive;
    CBlockedStopSignals m_signals;
    CFd m_signalFd;
    CFd m_timerFd;
    CStoredSchedule m_schedule;
    std::optional<TimeSeconds> m_next;
    // The slot in m_next is due. Set when the timer fires, not by reading the clock: the seconds the
    // clock gives can still show the second before the deadline the timer has just reached.
    bool m_due = false;
    bool m_postponedLogged = false;
};

void CDaemon::Plan(TimeSeconds after) {
    m_next = NextScheduledSlot(m_schedule, after);
    m_due = false;
    m_postponedLogged = false;
    ArmTimer();
    Log(NextBackupLine(m_next));
}

// An absolute deadline on the real-time clock fires after a suspend that passed it, and the read is
// cancelled when the clock is set, so the plan is looked at again.
void CDaemon::ArmTimer() {
    itimerspec deadline{};
    int flags = 0;
    if (m_next) {
        deadline.it_value.tv_sec = static_cast<time_t>(*m_next);
        if (deadline.it_value.tv_sec <= 0) deadline.it_value.tv_nsec = 1;  // zero would disarm the timer
        flags = TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET;
    }
    if (timerfd_settime(m_timerFd.get(), flags, &deadline, nullptr) != 0)
        Log(std::string("Cannot set the backup timer: ") + std::strerror(errno), ELogPriority::Error);
}

// Re-reads the stored schedule; a change replans from now. True when it changed.
bool CDaemon::FollowSchedule() {
    CStoredSchedule fresh = ReadStoredSchedule(m_hive);
    if (SameSchedule(fresh, m_schedule)) return false;
    m_schedule = fresh;
    Plan(m_clock.Now());
    return true;
}

bool CDaemon::StopRequested(const pollfd& signalFd, const pollfd& stopFd) {
    bool stop = (signalFd.revents & POLLIN) && DrainSignal(m_signalFd.get());
    if (stopFd.fd >= 0 && (stopFd.revents & (POLLIN | POLLHUP | POLLERR))) stop = true;
    return stop;
}

// Nobody watching, no session bus or no notification server: the journal has it all the same.
void CDaemon::Notify(const CNotification& notification) const {
    std::string reason;
    if (!SendDesktopNotification(notification, m_options.notificationBus, &reason))
        Log("No desktop notification (" + notification.summary + "): " + reason, ELogPriority::Notice);
}

// The pause before a postponed run tries the lock again. False when a stop arrived meanwhile.
bool CDaemon::WaitBeforeRetry() {
    pollfd fds[2] = {{m_signalFd.get(), POLLIN, 0}, {m_options.stopFd, POLLIN, 0}};
    for (;;) {
        const int n = poll(fds, 2, m_options.lockRetryMs);
        if (n < 0 && errno == EINTR) continue;
        return n <= 0 || !StopRequested(fds[0], fds[1]);
    }
}

CDaemon::RunOutcome CDaemon::RunDueBackup() {
    const CLockFileLocation where =
        m_options.lockFilePath.empty() ? LocateLockFile() : CLockFileLocation{m_options.lockFilePath, ""};
    // A lock that cannot be used does not come right by trying every few seconds; the slot is given up
    // and the next one tries again.
    if (!where.ok()) {
        Log("Backup skipped: " + UnusableLockLine(where.path, where.problem), ELogPriority::Error);
        return RunOutcome::Skipped;
    }
    CLockFile lock(where.path);
    switch (lock.Acquire()) {
        case ELockStatus::Acquired:
            break;
        case ELockStatus::Unusable:
            Log("Backup skipped: " + UnusableLockLine(where.path, lock.UnusableReason()),
                ELogPriority::Error);
            return RunOutcome::Skipped;
        case ELockStatus::HeldElsewhere:
            if (!m_postponedLogged)
                Log("Backup postponed: the lock file " + where.path + " is held by another process",
                    ELogPriority::Notice);
            m_postponedLogged = true;
            return RunOutcome::Postponed;
    }
    // The holder we waited for may have been a run under way at the slot; that run served it.
    if (m_next && IsSlotServed(*m_next, ReadLastBackupRun(m_hive), m_clock.Now())) {
        Log("The backup due at " + FormatLastRunStamp(*m_next) + " was made by another run");
        return RunOutcome::Skipped;
    }

    // The run logs its own start and end with the counts.
    CFd done(eventfd(0, EFD_CLOEXEC));
    if (done.get() < 0) {
        Log(std::string("Cannot start the backup: ") + std::strerror(errno), ELogPriority::Error);
        return RunOutcome::Postponed;
    }
    std::atomic<int> abortFlag{0};
    CCompanionRunResult result;
    std::thread worker([&] {
        result = RunStoredBackup(m_context, &abortFlag);
        std::uint64_t one = 1;
        while (write(done.get(), &one, sizeof one) < 0 && errno == EINTR) {
        }
    });

    // The stop signal is watched while the run copies: the run sees the flag, finishes the file in
    // hand and closes the catalogue.
    bool stopRequested = false;
    for (;;) {
        pollfd fds[3] = {
            {m_signalFd.get(), POLLIN, 0}, {m_options.stopFd, POLLIN, 0}, {done.get(), POLLIN, 0}};
        int n = poll(fds, 3, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (!stopRequested && StopRequested(fds[0], fds[1])) {
            stopRequested = true;
            abortFlag.store(1);
            Log("Stop requested: finishing the file in hand");
        }
        if (fds[2].revents & POLLIN) break;
    }
    worker.join();

    // Stored also for a run cut short by a stop: the GUI stops the service to back up itself, and a
    // second full run right after its restart would only duplicate that backup. A run that could not
    // back up anything (no catalogue, no source folder, no backup folder) serves no slot: the next
    // start catches it up, and the next slot tries again.
    if (result.Ran() || stopRequested)
        RecordBackupRun(m_hive, m_clock.Now());
    else
        Log("The scheduled backup did not run; the slot still counts as missed", ELogPriority::Warning);
    // One value for the end and the counts, so the window never shows one run's time with another's.
    const CBackupResultRecord record{m_clock.Now(), result.copied, result.Problems(),
                                     CBackupResultRecord::CWritten{result.linked, result.bytesWritten}};
    if (!RecordLastBackupResult(m_hive, record))
        Log("Cannot store the result of the backup run", ELogPriority::Warning);
    lock.Release();
    // After the lock is given back: a slow notification server must not hold up the window's run.
    if (result.Problems() > 0) Notify(ProblemNotification(result));
    if (const std::optional<CNotification> low = LowSpaceNotification(m_context)) Notify(*low);
    return stopRequested ? RunOutcome::Stopped : RunOutcome::Done;
}

int CDaemon::Run() {
    m_signalFd.Reset(signalfd(-1, &m_signals.Set(), SFD_CLOEXEC | SFD_NONBLOCK));
    m_timerFd.Reset(timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK));
    if (m_signalFd.get() < 0 || m_timerFd.get() < 0) {
        Log(std::string("ArkelleService cannot start its scheduler: ") + std::strerror(errno),
            ELogPriority::Error);
        return 1;
    }

    m_schedule = ReadStoredSchedule(m_hive);
    const std::optional<TimeSeconds> lastRun = ReadLastBackupRun(m_hive);
    const TimeSeconds now = m_clock.Now();
    // The first start is where catch-up begins: slots before it were never the service's to run.
    if (!lastRun) RecordBackupRun(m_hive, now);
    std::optional<CNotification> catchUp;
    if (IsSlotMissed(m_schedule, lastRun, now)) {
        Log("A scheduled backup was missed; it runs now", ELogPriority::Notice);
        catchUp = CatchUpNotification(NextScheduledSlot(m_schedule, *lastRun).value_or(now));
        m_next = now;
        m_due = true;
        Log(NextBackupLine(m_next));
    } else {
        Plan(now);
    }
    sd_notify(0, "READY=1");
    // Once the manager knows the service is up: a slow notification server must not hold up its start.
    if (catchUp) Notify(*catchUp);

    for (;;) {
        if (m_due) {
            const RunOutcome outcome = RunDueBackup();
            if (outcome == RunOutcome::Stopped) break;
            if (outcome == RunOutcome::Postponed) {
                if (!WaitBeforeRetry()) break;
                FollowSchedule();  // a new schedule drops the postponed slot
                continue;
            }
            // Planned from the slot at least: the clock may still read the second before it, and that
            // slot must not come round again.
            m_schedule = ReadStoredSchedule(m_hive);
            Plan(m_next ? std::max(m_clock.Now(), *m_next) : m_clock.Now());
            continue;
        }

        pollfd fds[3] = {
            {m_signalFd.get(), POLLIN, 0}, {m_options.stopFd, POLLIN, 0}, {m_timerFd.get(), POLLIN, 0}};
        const int n = poll(fds, 3, m_options.schedulePollMs);
        if (n < 0 && errno != EINTR) {
            Log(std::string("ArkelleService scheduler failed: ") + std::strerror(errno), ELogPriority::Error);
            return 1;
        }
        if (n > 0 && StopRequested(fds[0], fds[1])) break;
        if (n > 0 && (fds[2].revents & POLLIN)) {
            std::uint64_t expirations = 0;
            const ssize_t got = read(m_timerFd.get(), &expirations, sizeof expirations);
            if (got < 0 && errno == ECANCELED) {
                // The clock was set: a slot it jumped over is due now; otherwise plan from the new time.
                if (m_next && m_clock.Now() >= *m_next)
                    m_due = true;
                else
                    Plan(m_clock.Now());
            } else if (got == static_cast<ssize_t>(sizeof expirations) && m_next) {
                m_due = true;
            }
        }
        FollowSchedule();
    }
    sd_notify(0, "STOPPING=1");
    Log("ArkelleService stopped");
    return 0;
}

}  // namespace

int RunDaemon(const CCompanionContext& context, const CDaemonOptions& options) {
    CDaemon daemon(context, options);
    return daemon.Run();
}
