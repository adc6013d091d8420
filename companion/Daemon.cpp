#include "companion/Daemon.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "companion/Scheduler.h"
#include "service/LockFile.h"
#include "settings/Registry.h"
#include "settings/Schedule.h"

namespace {

// How often the stored schedule is read again; hive writes are atomic renames, so a read never sees
// half a value.
constexpr int kSchedulePollMs = 2000;
// Wait before trying a due run again when another process holds the lock file.
constexpr TimeSeconds kLockRetrySeconds = 3;

void Log(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

class CFd {
public:
    explicit CFd(int fd = -1) : m_fd(fd) {}
    ~CFd() {
        if (m_fd >= 0) close(m_fd);
    }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int get() const { return m_fd; }
    void Reset(int fd) {
        if (m_fd >= 0) close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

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
    explicit CDaemon(const CCompanionContext& context)
        : m_context(context),
          m_clock(context.clock ? *context.clock : m_systemClock),
          m_hive(context.hiveRoot, [](const std::string& message) { Log(message); }) {}

    int Run();

private:
    enum class RunOutcome { Done, Postponed, Stopped };

    void Plan(TimeSeconds after);
    void ArmTimer();
    bool FollowSchedule();
    bool IsDue() const { return m_next && m_clock.Now() >= *m_next && m_clock.Now() >= m_retryAt; }
    RunOutcome RunDueBackup();

    const CCompanionContext& m_context;
    CSystemClock m_systemClock;
    IClock& m_clock;
    CRegistryHive m_hive;
    CBlockedStopSignals m_signals;
    CFd m_signalFd;
    CFd m_timerFd;
    CStoredSchedule m_schedule;
    std::optional<TimeSeconds> m_next;
    TimeSeconds m_retryAt = 0;
    bool m_postponedLogged = false;
};

void CDaemon::Plan(TimeSeconds after) {
    m_next = NextScheduledSlot(m_schedule, after);
    m_retryAt = 0;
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
        Log(std::string("Cannot set the backup timer: ") + std::strerror(errno));
}

// Re-reads the stored schedule; a change replans from now. True when it changed.
bool CDaemon::FollowSchedule() {
    CStoredSchedule fresh = ReadStoredSchedule(m_hive);
    if (SameSchedule(fresh, m_schedule)) return false;
    m_schedule = fresh;
    Plan(m_clock.Now());
    return true;
}

CDaemon::RunOutcome CDaemon::RunDueBackup() {
    std::string lockPath = DefaultLockFilePath();
    if (lockPath.empty()) {
        if (!m_postponedLogged) Log("Backup postponed: there is no safe folder for the lock file");
        m_postponedLogged = true;
        return RunOutcome::Postponed;
    }
    CLockFile lock(lockPath);
    if (!lock.TryAcquire()) {
        if (!m_postponedLogged)
            Log("Backup postponed: the lock file " + lockPath + " is held by another process");
        m_postponedLogged = true;
        return RunOutcome::Postponed;
    }

    // The run logs its own start and end with the counts.
    TimeSeconds runStart = m_clock.Now();
    CFd done(eventfd(0, EFD_CLOEXEC));
    if (done.get() < 0) {
        Log(std::string("Cannot start the backup: ") + std::strerror(errno));
        return RunOutcome::Postponed;
    }
    std::atomic<int> abortFlag{0};
    std::thread worker([&] {
        RunStoredBackup(m_context, &abortFlag);
        std::uint64_t one = 1;
        while (write(done.get(), &one, sizeof one) < 0 && errno == EINTR) {
        }
    });

    // The stop signal is watched while the run copies: the run sees the flag, finishes the file in
    // hand and closes the catalogue.
    bool stopRequested = false;
    for (;;) {
        pollfd fds[2] = {{m_signalFd.get(), POLLIN, 0}, {done.get(), POLLIN, 0}};
        int n = poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if ((fds[0].revents & POLLIN) && DrainSignal(m_signalFd.get()) && !stopRequested) {
            stopRequested = true;
            abortFlag.store(1);
            Log("Stop requested: finishing the file in hand");
        }
        if (fds[1].revents & POLLIN) break;
    }
    worker.join();

    // Stored also for a run cut short by a stop: the GUI stops the service to back up itself, and a
    // second full run right after its restart would only duplicate that backup.
    m_hive.WriteRegString(kConfigKey, kLastScheduledRunName, FormatLastRunStamp(runStart));
    lock.Release();
    return stopRequested ? RunOutcome::Stopped : RunOutcome::Done;
}

int CDaemon::Run() {
    m_signalFd.Reset(signalfd(-1, &m_signals.Set(), SFD_CLOEXEC | SFD_NONBLOCK));
    m_timerFd.Reset(timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK));
    if (m_signalFd.get() < 0 || m_timerFd.get() < 0) {
        Log(std::string("ArkelleService cannot start its scheduler: ") + std::strerror(errno));
        return 1;
    }

    m_schedule = ReadStoredSchedule(m_hive);
    std::optional<TimeSeconds> lastRun =
        ParseLastRunStamp(m_hive.ReadRegString(kConfigKey, kLastScheduledRunName));
    TimeSeconds now = m_clock.Now();
    if (IsSlotMissed(m_schedule, lastRun, now)) {
        Log("A scheduled backup was missed; it runs now");
        m_next = now;
        ArmTimer();
        Log(NextBackupLine(m_next));
    } else {
        Plan(now);
    }
    sd_notify(0, "READY=1");

    bool stop = false;
    while (!stop) {
        if (IsDue()) {
            RunOutcome outcome = RunDueBackup();
            if (outcome == RunOutcome::Stopped) break;
            if (outcome == RunOutcome::Postponed) {
                m_retryAt = m_clock.Now() + kLockRetrySeconds;
                continue;
            }
            m_schedule = ReadStoredSchedule(m_hive);
            Plan(m_clock.Now());
            continue;
        }

        pollfd fds[2] = {{m_signalFd.get(), POLLIN, 0}, {m_timerFd.get(), POLLIN, 0}};
        int n = poll(fds, 2, kSchedulePollMs);
        if (n < 0 && errno != EINTR) {
            Log(std::string("ArkelleService scheduler failed: ") + std::strerror(errno));
            return 1;
        }
        if ((fds[0].revents & POLLIN) && DrainSignal(m_signalFd.get())) stop = true;
        if (fds[1].revents & POLLIN) {
            std::uint64_t expirations = 0;
            if (read(m_timerFd.get(), &expirations, sizeof expirations) < 0 && errno == ECANCELED) {
                // The clock was set: a slot it jumped over is due now; otherwise plan from the new time.
                if (!(m_next && m_clock.Now() >= *m_next)) Plan(m_clock.Now());
            }
        }
        if (!stop) FollowSchedule();
    }
    sd_notify(0, "STOPPING=1");
    Log("ArkelleService stopped");
    return 0;
}

}  // namespace

int RunDaemon(const CCompanionContext& context) {
    CDaemon daemon(context);
    return daemon.Run();
}
