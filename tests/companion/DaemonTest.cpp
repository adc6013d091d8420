#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "companion/Daemon.h"
#include "companion/Scheduler.h"
#include "engine/Catalogue.h"
#include "service/LockFile.h"
#include "settings/Registry.h"
#include "tests/support/TestSupport.h"

namespace {

// Bounds that keep a broken daemon from hanging the suite; they say nothing about speed.
constexpr int kWaitMs = 20000;

// The wall clock moved by a fixed number of seconds. A clock a second behind stands for one that reads
// a coarse time source, which can still show the second before a deadline the timer has reached.
class OffsetClock final : public IClock {
public:
    explicit OffsetClock(TimeSeconds offset = 0) : m_offset(offset) {}
    TimeSeconds Now() const override { return static_cast<TimeSeconds>(std::time(nullptr)) + m_offset; }
    std::uint32_t TickCount() const override { return m_real.TickCount(); }
    void Sleep(std::uint32_t milliseconds) override { m_real.Sleep(milliseconds); }

private:
    TimeSeconds m_offset;
    CSystemClock m_real;
};

// One daemon on a thread of the test, in folders of its own, with short periods; its own lines are
// collected, and it is stopped through its stop descriptor.
class DaemonInProcess : public ::testing::Test {
protected:
    void SetUp() override {
        m_context.appDir = m_dir / "app/";
        m_context.workDir = m_dir / "work/";
        m_context.hiveRoot = m_dir / "hive";
        m_context.clock = &m_clock;
        testsupport::MakeDirs(m_context.appDir);
        testsupport::MakeDirs(m_context.workDir);
        testsupport::MakeDirs(m_dir / "source");
        testsupport::MakeDirs(m_dir / "backup");
        testsupport::WriteFile(m_context.appDir + "Support.ini",
                               "[Support]\nBackupFolder=" + (m_dir / "backup") + "\nServiceSupport=*.dat;\n");
        for (const char* name : {"a.dat", "b.dat"}) testsupport::WriteFile(m_dir / "source/" + name, name);
        std::unique_ptr<CCatalogue> catalogue = CCatalogue::Open(m_context.workDir + kCatalogueFileName);
        ASSERT_TRUE(catalogue);
        ASSERT_TRUE(catalogue->InsertSourceFolder(m_dir / "source"));

        // A run yesterday: a daemon that starts only after a test's slot finds it missed and runs it.
        ASSERT_TRUE(RecordBackupRun(Hive(), m_clock.Now() - 86400));

        m_options.schedulePollMs = 50;
        m_options.lockRetryMs = 50;
        m_options.lockFilePath = m_dir / "Arkelle.lock";
        m_options.log = [this](const std::string& line) {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_lines.push_back(line);
            m_changed.notify_all();
        };
    }

    void TearDown() override { Stop(); }

    CRegistryHive Hive() const { return CRegistryHive(m_context.hiveRoot); }

    // A daily schedule whose slot is `secondsAhead` from now on the daemon's clock.
    TimeSeconds ScheduleDailyIn(int secondsAhead) {
        const TimeSeconds slot = m_clock.Now() + secondsAhead;
        WriteDaily(FormatLocalTime(slot, "%H:%M:%S"), FormatLocalTime(slot, "%Y-%m-%d"));
        return slot;
    }
    void WriteDaily(const std::string& time, const std::string& date) {
        ASSERT_TRUE(Hive().WriteRegString(kConfigKey, "BackupTime", time));
        ASSERT_TRUE(Hive().WriteRegString(kConfigKey, "BackupDate", date));
        ASSERT_TRUE(Hive().WriteRegString(kConfigKey, "BackupTimes", "1"));
    }

    void Start() {
        m_stopFd = eventfd(0, EFD_CLOEXEC);
        m_options.stopFd = m_stopFd;
        m_thread = std::thread([this] { m_exit = RunDaemon(m_context, m_options); });
    }
    void Stop() {
        if (!m_thread.joinable()) return;
        const std::uint64_t one = 1;
        EXPECT_EQ(write(m_stopFd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
        m_thread.join();
        close(m_stopFd);
        EXPECT_EQ(m_exit, 0);
    }

    // The first line from the `from`-th on that contains `needle`, and its index.
    std::optional<std::size_t> WaitForLine(const std::string& needle, std::size_t from = 0) {
        std::unique_lock<std::mutex> lock(m_mutex);
        std::optional<std::size_t> found;
        m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] {
            for (std::size_t i = from; i < m_lines.size(); ++i)
                if (m_lines[i].find(needle) != std::string::npos) {
                    found = i;
                    return true;
                }
            return false;
        });
        return found;
    }
    std::string Lines() {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::string all;
        for (const std::string& line : m_lines) all += line + "\n";
        return all;
    }
    std::size_t RecordedRows() {
        std::size_t rows = 0;
        std::unique_ptr<CCatalogue> catalogue = CCatalogue::Open(m_context.workDir + kCatalogueFileName);
        EXPECT_TRUE(catalogue && catalogue->Query(CQueryFilter{}, [&](const CQueryRow&) { ++rows; }));
        return rows;
    }
    std::string NextLine(TimeSeconds slot) { return NextBackupLine(slot); }

    testsupport::ScopedTimeZone m_zone{"UTC"};
    testsupport::TempDir m_dir;
    OffsetClock m_clock;
    CCompanionContext m_context;
    CDaemonOptions m_options;
    int m_stopFd = -1;
    int m_exit = -1;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
};

// The timer reaching the slot starts the run, even while the clock still reads the second before it;
// only the timer can start it here, as the schedule is not read again for ten minutes.
class DaemonLaggingClock : public DaemonInProcess {
protected:
    DaemonLaggingClock() { m_clock = OffsetClock(-1); }
};

TEST_F(DaemonLaggingClock, TimerDrivesTheRunWhenTheClockReadsTheSecondBefore) {
    const TimeSeconds slot = ScheduleDailyIn(2);
    m_options.schedulePollMs = 600000;
    Start();
    ASSERT_TRUE(WaitForLine(NextLine(slot))) << Lines();
    EXPECT_TRUE(WaitForLine(NextLine(slot + 86400))) << Lines();
    EXPECT_EQ(RecordedRows(), 2u);
}

// A slot postponed because another process held the lock, whose run was under way at the slot and
// recorded its end, is not run a second time once the lock is free.
TEST_F(DaemonInProcess, PostponedSlotServedByTheHoldersRunIsNotRunAgain) {
    CLockFile holder(m_options.lockFilePath);
    ASSERT_TRUE(holder.TryAcquire());
    const TimeSeconds slot = ScheduleDailyIn(2);
    Start();
    ASSERT_TRUE(WaitForLine("Backup postponed")) << Lines();
    // What the holder's run does as it ends (the slot itself at the least: a whole-second clock read at
    // once can still show the second before it).
    ASSERT_TRUE(RecordBackupRun(Hive(), std::max(m_clock.Now(), slot)));
    holder.Release();

    EXPECT_TRUE(WaitForLine("was made by another run")) << Lines();
    EXPECT_TRUE(WaitForLine(NextLine(slot + 86400))) << Lines();
    EXPECT_EQ(RecordedRows(), 0u);
}

// The holder recorded no run (the window's stop-and-wait takes the lock only for a moment): the slot
// runs once, when the lock is free.
TEST_F(DaemonInProcess, PostponedSlotRunsOnceWhenTheHolderRecordedNoRun) {
    CLockFile holder(m_options.lockFilePath);
    ASSERT_TRUE(holder.TryAcquire());
    const TimeSeconds slot = ScheduleDailyIn(2);
    Start();
    ASSERT_TRUE(WaitForLine("Backup postponed")) << Lines();
    holder.Release();
    ASSERT_TRUE(WaitForLine(NextLine(slot + 86400))) << Lines();
    EXPECT_EQ(RecordedRows(), 2u);
    const std::string lines = Lines();
    EXPECT_EQ(lines.find("Backup postponed"), lines.rfind("Backup postponed")) << "said once" << lines;
}

// Something at the lock's path that is not a lock file is reported as such and the slot is given up,
// instead of being tried again every few seconds as if another run held it.
TEST_F(DaemonInProcess, UnusableLockSkipsTheSlotAndSaysWhy) {
    testsupport::MakeDirs(m_options.lockFilePath);
    const TimeSeconds slot = ScheduleDailyIn(2);
    Start();
    const std::optional<std::size_t> skipped = WaitForLine(
        "Backup skipped: unusable lock file " + m_options.lockFilePath + ": a folder stands at its path");
    ASSERT_TRUE(skipped) << Lines();
    EXPECT_TRUE(WaitForLine(NextLine(slot + 86400), *skipped)) << Lines();
    EXPECT_EQ(Lines().find("postponed"), std::string::npos) << Lines();
    EXPECT_EQ(RecordedRows(), 0u);
}

// A scheduled run that could not back up anything (here: its catalogue is gone) leaves the slot
// missed, so the next start catches it up, instead of storing it as done.
TEST_F(DaemonInProcess, RunThatCouldNotBackUpLeavesTheSlotMissed) {
    const std::optional<TimeSeconds> before = ReadLastBackupRun(Hive());
    ASSERT_TRUE(before);
    ASSERT_EQ(unlink((m_context.workDir + kCatalogueFileName).c_str()), 0);
    const TimeSeconds slot = ScheduleDailyIn(2);
    Start();
    ASSERT_TRUE(WaitForLine("did not run")) << Lines();
    ASSERT_TRUE(WaitForLine(NextLine(slot + 86400))) << Lines();
    Stop();
    EXPECT_EQ(ReadLastBackupRun(Hive()), before);
    EXPECT_TRUE(IsSlotMissed(ReadStoredSchedule(Hive()), ReadLastBackupRun(Hive()), slot + 1));
}

// A start after a slot passed runs it at once only when no backup run by anyone ended since the slot:
// the window's run (which stops the service and starts it again when it ends) and a first start with
// nothing stored count as served.
TEST_F(DaemonInProcess, StartCatchesUpOnlyASlotThatNoRunServed) {
    const TimeSeconds now = m_clock.Now();
    // Daily at an hour ago, since long before.
    WriteDaily(FormatLocalTime(now - 3600, "%H:%M:%S"), "2020-01-01");
    struct Case {
        const char* name;
        std::optional<TimeSeconds> lastRun;
        bool catchUp;
    };
    const Case cases[] = {
        {"nothing stored: the first start", std::nullopt, false},
        {"a run ended after the slot", now - 60, false},
        {"a run ended just before the slot", now - 3601, true},
        {"the last run two days back", now - 2 * 86400, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.lastRun)
            ASSERT_TRUE(RecordBackupRun(Hive(), *c.lastRun));
        else
            ASSERT_TRUE(Hive().WriteRegString(kConfigKey, kLastBackupRunName, ""));
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_lines.clear();
        }
        Start();
        ASSERT_TRUE(WaitForLine("Next backup: ")) << Lines();
        if (c.catchUp) {
            EXPECT_TRUE(WaitForLine("missed")) << Lines();
            EXPECT_TRUE(WaitForLine(NextLine(now - 3600 + 86400))) << Lines();
        } else {
            EXPECT_EQ(Lines(), NextLine(now - 3600 + 86400) + "\n");
        }
        Stop();
        EXPECT_TRUE(ReadLastBackupRun(Hive())) << "a first start leaves the stamp catch-up starts from";
    }
    EXPECT_EQ(RecordedRows(), 4u) << "two catch-up runs of two files";
}

}  // namespace
