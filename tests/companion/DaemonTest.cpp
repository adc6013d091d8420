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
#include "engine/catalogue/Catalogue.h"
#include "service/LockFile.h"
#include "settings/Registry.h"
#include "tests/companion/DaemonInProcess.h"
#include "tests/support/TestSupport.h"

namespace {

using companiontest::DaemonInProcess;
using companiontest::OffsetClock;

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
