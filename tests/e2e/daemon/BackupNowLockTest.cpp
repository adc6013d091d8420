// The lock that "ArkelleService -backup-now" and the daemon share with the window, from the outside.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "companion/Scheduler.h"
#include "service/BackupRunStamp.h"
#include "service/LockFile.h"
#include "service/ServiceController.h"
#include "tests/e2e/daemon/DaemonFixture.h"
#include "tests/support/FakeServiceManager.h"

namespace {

constexpr int kRunMs = 20000;

class BackupNowLock : public DaemonFixture {};

// Something at the lock's path that is not a lock file is named as what it is, and nothing is copied.
TEST_F(BackupNowLock, UnusableLockIsReportedAndTheRunDoesNotStart) {
    MakeSourceTree(3);
    testsupport::MakeDirs(LockPath());
    ASSERT_TRUE(StartService({"-backup-now"}));
    EXPECT_EQ(child->WaitExit(kRunMs), 1) << child->Output();
    EXPECT_NE(child->Output().find("unusable lock file " + LockPath() + ": a folder stands at its path"),
              std::string::npos)
        << child->Output();
    EXPECT_EQ(child->Output().find("Backup started"), std::string::npos) << child->Output();
    EXPECT_TRUE(RecordedCopies().empty());
}

// A user without a runtime folder whose private /tmp folder someone else made first gets no lock, so
// the run does not start; it used to go on unlocked beside a scheduled run.
TEST_F(BackupNowLock, NoSafePlaceForTheLockMeansNoRun) {
    constexpr uid_t kNobody = 65534;
    const std::string theirs = "/tmp/Arkelle-" + std::to_string(kNobody);
    if (testsupport::Exists("/run/user/" + std::to_string(kNobody)) || testsupport::Exists(theirs))
        GTEST_SKIP() << "this machine has a runtime or lock folder for uid " << kNobody;
    ASSERT_EQ(mkdir(theirs.c_str(), 0700), 0);  // made by root, not by the user
    MakeSourceTree(3);
    for (const std::string& d : {m_root.path(), appDir, workDir, sourceDir, backupDir, configDir, homeDir})
        chmod(d.c_str(), 0777);
    std::vector<std::string> env = ChildEnvironment();
    std::erase_if(env, [](const std::string& e) { return e.rfind("XDG_RUNTIME_DIR=", 0) == 0; });
    const bool started = child->Start({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                       appDir + "/ArkelleService", "-backup-now"},
                                      env, workDir);
    const std::optional<int> status = started ? child->WaitExit(kRunMs) : std::nullopt;
    rmdir(theirs.c_str());
    ASSERT_TRUE(started);
    EXPECT_EQ(status, 1) << child->Output();
    EXPECT_NE(child->Output().find("unusable lock file " + theirs + "/Arkelle.lock: " + theirs +
                                   " belongs to another user"),
              std::string::npos)
        << child->Output();
    EXPECT_EQ(child->Output().find("Backup started"), std::string::npos) << child->Output();
}

// A -backup-now run records its end, so a daemon started afterwards does not make the slot up again.
TEST_F(BackupNowLock, RunRecordsItsEndForTheDaemon) {
    MakeSourceTree(3);
    const TimeSeconds before = Now();
    WriteSchedule("1", LocalText(before - 3600, "%H:%M:%S"), "2020-01-01");
    ASSERT_TRUE(RecordBackupRun(Hive(), before - 2 * 86400));
    ASSERT_TRUE(StartService({"-backup-now"}));
    ASSERT_EQ(child->WaitExit(kRunMs), 0) << child->Output();
    const std::optional<TimeSeconds> end = ReadLastBackupRun(Hive());
    ASSERT_TRUE(end);
    EXPECT_GE(*end, before);

    child = std::make_unique<CChildProcess>();
    ASSERT_TRUE(StartDaemon());
    std::optional<std::string> next = child->WaitForLine("Next backup: ", kRunMs);
    ASSERT_TRUE(next) << child->Output();
    EXPECT_EQ(*next, NextBackupLine(before - 3600 + 86400)) << child->Output();
    ASSERT_TRUE(child->Signal(SIGTERM));
    EXPECT_EQ(child->WaitExit(kRunMs), 0) << child->Output();
    EXPECT_EQ(child->Output().find("missed"), std::string::npos) << child->Output();
    EXPECT_EQ(RecordedCopies().size(), 3u);
}

// The window stops the service, backs up, and starts it again: the daemon that starts then does not
// back up again for a slot that passed during the window's run.
TEST_F(BackupNowLock, DaemonRestartedAfterTheWindowsRunDoesNotBackUpAgain) {
    MakeSourceTree(3);
    const TimeSeconds now = Now();
    WriteSchedule("1", LocalText(now - 3600, "%H:%M:%S"), "2020-01-01");
    ASSERT_TRUE(RecordBackupRun(Hive(), now - 2 * 86400));  // the last scheduled run, two days back

    testsupport::FakeServiceManager manager;
    CSystemClock clock;
    CServiceControlContext context;
    context.manager = &manager;
    context.lockFilePath = LockPath();
    context.clock = &clock;
    context.executableDirectory = appDir + "/";
    context.hiveRoot = Hive().Root();
    CServiceController controller(std::move(context));
    testing::internal::CaptureStdout();
    EXPECT_TRUE(controller.StopServiceAndWait());
    controller.RestartService();  // the fake has no service to start; the end of the run is recorded
    testing::internal::GetCapturedStdout();

    ASSERT_TRUE(StartDaemon());
    std::optional<std::string> next = child->WaitForLine("Next backup: ", kRunMs);
    ASSERT_TRUE(next) << child->Output();
    EXPECT_EQ(*next, NextBackupLine(now - 3600 + 86400)) << child->Output();
    ASSERT_TRUE(child->Signal(SIGTERM));
    EXPECT_EQ(child->WaitExit(kRunMs), 0) << child->Output();
    EXPECT_EQ(child->Output().find("Backup started"), std::string::npos) << child->Output();
    EXPECT_TRUE(RecordedCopies().empty());
}

}  // namespace
