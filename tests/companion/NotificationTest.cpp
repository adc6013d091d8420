#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "companion/Notification.h"
#include "settings/BackupResult.h"
#include "tests/companion/DaemonInProcess.h"
#include "tests/companion/FakeNotificationServer.h"

namespace {

using companiontest::FakeNotificationServer;

// A daily slot an hour ago that nothing served (the fixture's last run was yesterday): the daemon
// makes it up as it starts. Returns the slot.
class DaemonNotifies : public companiontest::DaemonInProcess {
protected:
    TimeSeconds MissSlotAnHourAgo() {
        const TimeSeconds slot = m_clock.Now() - 3600;
        WriteDaily(FormatLocalTime(slot, "%H:%M:%S"), "2000-01-01");
        return slot;
    }
    void AddMissingSourceFolder(const std::string& name) {
        ASSERT_TRUE(
            CCatalogue::Open(m_context.workDir + kCatalogueFileName)->InsertSourceFolder(m_dir / name));
    }
};

struct MarkupCase {
    const char* name;
    std::vector<std::string> capabilities;
    std::string shownName;  // how the server is sent "a<b>&c"
};

class DaemonNotifiesProblems : public DaemonNotifies, public ::testing::WithParamInterface<MarkupCase> {};

// One notification for the slot being made up, one for the run's problems naming the folders it
// could not back up: a name that is not UTF-8 goes in escaped (the bus takes only UTF-8), and a
// server that reads markup gets "<" and "&" as entities.
TEST_P(DaemonNotifiesProblems, NamesTheProblemsOfTheRunAndTheMissedSlot) {
    FakeNotificationServer server(true, GetParam().capabilities);
    if (!server.ok()) GTEST_SKIP() << "no private D-Bus daemon here";
    m_options.notificationBus = server.address();
    AddMissingSourceFolder("gone\xff");
    AddMissingSourceFolder("a<b>&c");
    const TimeSeconds slot = MissSlotAnHourAgo();

    Start();
    ASSERT_TRUE(WaitForLine(NextBackupLine(slot + 86400))) << Lines();

    const auto received = server.Received();
    ASSERT_EQ(received.size(), 2u) << Lines();
    EXPECT_EQ(received[0].summary, "A missed backup is being made up");
    EXPECT_EQ(received[0].body,
              "The backup due at " + FormatLocalTime(slot, "%Y-%m-%d %H:%M:%S") + " runs now.");
    EXPECT_EQ(received[1].summary, "Backup finished with 2 problems");
    EXPECT_EQ(received[1].body, (m_dir / GetParam().shownName) + "/\n" + (m_dir / "gone\\xff/"));
    for (const auto& r : received) {
        EXPECT_EQ(r.appName, "Quillarc Backup");
        EXPECT_EQ(r.icon, "quillarc-backup");
    }
    const std::optional<CBackupResultRecord> last = ReadLastBackupResult(Hive());
    ASSERT_TRUE(last);
    EXPECT_EQ(last->copied, 2);
    EXPECT_EQ(last->problems, 2);
}

INSTANTIATE_TEST_SUITE_P(Servers, DaemonNotifiesProblems,
                         ::testing::Values(MarkupCase{"plain", {"body"}, "a<b>&c"},
                                           MarkupCase{"markup", {"body", "body-markup"}, "a&lt;b&gt;&amp;c"}),
                         [](const ::testing::TestParamInfo<MarkupCase>& p) {
                             return std::string(p.param.name);
                         });

TEST_F(DaemonNotifies, ACompleteRunSendsNothingAndStoresItsResult) {
    FakeNotificationServer server;
    if (!server.ok()) GTEST_SKIP() << "no private D-Bus daemon here";
    m_options.notificationBus = server.address();
    const TimeSeconds slot = ScheduleDailyIn(2);

    Start();
    ASSERT_TRUE(WaitForLine(NextBackupLine(slot + 86400))) << Lines();

    EXPECT_TRUE(server.Received().empty());
    const std::optional<CBackupResultRecord> last = ReadLastBackupResult(Hive());
    ASSERT_TRUE(last);
    EXPECT_EQ(last->copied, 2);
    EXPECT_EQ(last->problems, 0);
}

class DaemonWithoutNotifications : public DaemonNotifies, public ::testing::WithParamInterface<bool> {};

// Nobody to tell (a bus without a notification server, or no bus at all): the daemon says so in its
// log and goes on with the run and the plan.
TEST_P(DaemonWithoutNotifications, LogsAndGoesOn) {
    FakeNotificationServer bare(false);
    if (!bare.ok()) GTEST_SKIP() << "no private D-Bus daemon here";
    m_options.notificationBus = GetParam() ? bare.address() : "unix:path=" + (m_dir / "no-bus");
    AddMissingSourceFolder("gone");
    const TimeSeconds slot = MissSlotAnHourAgo();

    Start();
    ASSERT_TRUE(WaitForLine(NextBackupLine(slot + 86400))) << Lines();

    EXPECT_TRUE(WaitForLine("No desktop notification (A missed backup is being made up): ")) << Lines();
    EXPECT_TRUE(WaitForLine("No desktop notification (Backup finished with 1 problem): ")) << Lines();
    EXPECT_EQ(RecordedRows(), 2u);
    const std::optional<CBackupResultRecord> last = ReadLastBackupResult(Hive());
    ASSERT_TRUE(last);
    EXPECT_EQ(last->problems, 1);
}

INSTANTIATE_TEST_SUITE_P(Buses, DaemonWithoutNotifications, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return std::string(p.param ? "no_server" : "no_bus");
                         });

TEST(ProblemNotification, SaysWhyARunDidNotStartAndCountsWhatItCouldNotName) {
    CBackupRunSummary unusable;
    unusable.catalogueOpened = true;
    unusable.backupFolderUnusable = true;
    const CNotification notRun = ProblemNotification(unusable);
    EXPECT_EQ(notRun.summary, "Backup did not run");
    EXPECT_EQ(notRun.bodyLines,
              std::vector<std::string>{"The backup folder is missing or not an absolute path."});

    CBackupRunSummary many;
    many.catalogueOpened = true;
    many.copyFailed = 9;
    for (int i = 0; i < 5; ++i) many.NoteProblem("f" + std::to_string(i));
    many.NoteProblem("not kept");
    const CNotification n = ProblemNotification(many);
    EXPECT_EQ(n.summary, "Backup finished with 9 problems");
    EXPECT_EQ(n.bodyLines, (std::vector<std::string>{"f0", "f1", "f2", "f3", "f4", "and 4 more"}));
}

}  // namespace
