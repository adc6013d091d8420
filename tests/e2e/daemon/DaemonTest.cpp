#include <signal.h>

#include <optional>
#include <string>

#include "companion/Scheduler.h"
#include "service/LockFile.h"
#include "tests/e2e/daemon/DaemonFixture.h"

namespace {

// Generous bounds for a noisy machine: they keep a broken daemon from hanging the suite and say
// nothing about speed.
constexpr int kStartMs = 10000;
constexpr int kSlotMs = 15000;
constexpr int kExitMs = 10000;

// Enough log lines after the run's first that the child fills the one-page pipe, and so stops in the
// middle of its copying, long before it could finish.
constexpr int kManyFiles = 400;

class DaemonE2E : public DaemonFixture {
protected:
    // A daily schedule whose start is `secondsAhead` from now.
    TimeSeconds ScheduleDailyIn(int secondsAhead) {
        const TimeSeconds start = Now() + secondsAhead;
        WriteSchedule("1", LocalText(start, "%H:%M:%S"), LocalText(start, "%Y-%m-%d"));
        return start;
    }

    // Starts the daemon on a schedule due within a second and returns once its run has made its first
    // copy. The child is then at most two pages of log ahead of the test, far from its end.
    // `emptyFiles` more, empty, files make the run last beyond the first batch of its log lines.
    void StartAndHoldInTheRun(int emptyFiles = 0) {
        MakeSourceTree(kManyFiles);
        for (int i = 0; i < emptyFiles; ++i) {
            const std::string folder = sourceDir + "/empty-" + std::to_string(i % 10);
            if (i < 10) testsupport::MakeDirs(folder);
            testsupport::WriteFile(folder + "/e" + std::to_string(i) + ".dat", "");
        }
        // A run yesterday: a start that comes after the slot finds it missed.
        ASSERT_TRUE(RecordBackupRun(Hive(), Now() - 86400));
        const TimeSeconds start = ScheduleDailyIn(1);
        ASSERT_TRUE(StartService());
        std::optional<std::string> next = child->WaitForLine("Next backup: ", kStartMs);
        ASSERT_TRUE(next) << child->Output();
        // A start that came late finds the slot already missed and runs it at once.
        if (*next != "Next backup: " + LocalText(start, "%Y-%m-%d %H:%M:%S")) {
            EXPECT_NE(child->Output().find("missed"), std::string::npos) << child->Output();
        }
        ASSERT_TRUE(child->WaitForLine("Backup started", kSlotMs)) << child->Output();
        // The first copy is made; the one-page pipe keeps the rest from running far ahead once the
        // first batch of lines waits on it.
        ASSERT_TRUE(child->WaitForLine(" Copy OK", kSlotMs)) << child->Output();
    }
};

TEST_F(DaemonE2E, RunsAtTheSlotHoldingTheLockAndRecordsEveryCopy) {
    ASSERT_NO_FATAL_FAILURE(StartAndHoldInTheRun());
    CLockFile probe(LockPath());
    EXPECT_TRUE(probe.IsHeldElsewhere()) << "the lock must be held while the run copies";

    std::optional<std::string> finished = child->WaitForLine("Backup finished", kSlotMs);
    ASSERT_TRUE(finished) << child->Output();
    std::optional<std::string> next = child->WaitForLine("Next backup: ", kSlotMs);
    ASSERT_TRUE(next) << child->Output();
    EXPECT_FALSE(probe.IsHeldElsewhere()) << "the lock is given back after the run";

    const auto copies = RecordedCopies();
    EXPECT_EQ(copies.size(), static_cast<std::size_t>(kManyFiles));
    ExpectOnlyCompleteCopies();
    // The next slot is tomorrow's, and the run is remembered for a restart.
    std::optional<TimeSeconds> planned = ParseLastRunStamp(next->substr(std::string("Next backup: ").size()));
    ASSERT_TRUE(planned) << *next;
    EXPECT_GT(*planned, Now());
    std::optional<TimeSeconds> lastRun =
        ParseLastRunStamp(Hive().ReadRegString(kConfigKey, kLastBackupRunName));
    ASSERT_TRUE(lastRun);
    EXPECT_LE(*lastRun, Now());

    ASSERT_TRUE(child->Signal(SIGTERM));
    EXPECT_EQ(child->WaitExit(kExitMs), 0) << child->Output();
}

TEST_F(DaemonE2E, StopDuringARunFinishesTheFileInHandAndFreesTheLock) {
    constexpr int kEmptyFiles = 20000;
    ASSERT_NO_FATAL_FAILURE(StartAndHoldInTheRun(kEmptyFiles));
    CLockFile probe(LockPath());
    ASSERT_TRUE(probe.IsHeldElsewhere());

    ASSERT_TRUE(child->Signal(SIGTERM));
    EXPECT_EQ(child->WaitExit(kExitMs), 0) << child->Output();
    EXPECT_FALSE(probe.IsHeldElsewhere());
    EXPECT_TRUE(probe.TryAcquire());
    probe.Release();

    const auto copies = RecordedCopies();
    EXPECT_GT(copies.size(), 0u) << child->Output();
    EXPECT_LT(copies.size(), static_cast<std::size_t>(kManyFiles + kEmptyFiles))
        << "the run should have stopped early";
    ExpectOnlyCompleteCopies();
}

TEST_F(DaemonE2E, FollowsAScheduleChangeWithoutARestart) {
    const TimeSeconds start = Now() + 24 * 3600;
    WriteSchedule("1", LocalText(start, "%H:%M:%S"), LocalText(start, "%Y-%m-%d"));
    ASSERT_TRUE(StartDaemon());
    std::optional<std::string> next = child->WaitForLine("Next backup: ", kStartMs);
    ASSERT_TRUE(next) << child->Output();
    EXPECT_EQ(*next, "Next backup: " + LocalText(start, "%Y-%m-%d %H:%M:%S"));

    ASSERT_TRUE(Hive().WriteRegString(kConfigKey, "BackupTimes", "-1"));
    EXPECT_TRUE(child->WaitForLine("No backup scheduled", kSlotMs)) << child->Output();

    // Idle, it stops at once.
    ASSERT_TRUE(child->Signal(SIGTERM));
    EXPECT_EQ(child->WaitExit(kExitMs), 0) << child->Output();
    EXPECT_EQ(child->Output().find("Backup started"), std::string::npos) << child->Output();
}

TEST_F(DaemonE2E, MissedSlotRunsOnceAtStartWhenTheLockIsFree) {
    MakeSourceTree(3);
    // Daily at an hour ago since long before; the last run two days back: yesterday's slot was missed.
    const TimeSeconds now = Now();
    WriteSchedule("1", LocalText(now - 3600, "%H:%M:%S"), "2020-01-01");
    ASSERT_TRUE(Hive().WriteRegString(kConfigKey, kLastBackupRunName, FormatLastRunStamp(now - 2 * 86400)));

    CLockFile other(LockPath());
    ASSERT_TRUE(other.TryAcquire());
    ASSERT_TRUE(StartDaemon());
    ASSERT_TRUE(child->WaitForLine("missed", kStartMs)) << child->Output();
    ASSERT_TRUE(child->WaitForLine("Backup postponed", kStartMs)) << child->Output();
    other.Release();

    ASSERT_TRUE(child->WaitForLine("Backup finished", kSlotMs)) << child->Output();
    std::optional<std::string> next = child->WaitForLine("Next backup: ", kSlotMs);
    ASSERT_TRUE(next) << child->Output();
    std::optional<TimeSeconds> planned = ParseLastRunStamp(next->substr(std::string("Next backup: ").size()));
    ASSERT_TRUE(planned) << *next;
    EXPECT_GT(*planned, Now()) << "one catch-up run, then the regular plan";
    EXPECT_EQ(RecordedCopies().size(), 3u);
    std::optional<TimeSeconds> lastRun =
        ParseLastRunStamp(Hive().ReadRegString(kConfigKey, kLastBackupRunName));
    ASSERT_TRUE(lastRun);
    EXPECT_GE(*lastRun, now);

    ASSERT_TRUE(child->Signal(SIGTERM));
    EXPECT_EQ(child->WaitExit(kExitMs), 0) << child->Output();
}

}  // namespace
