// What the service says of a run: its closing line, the result it stores for the window and its
// notification tell every way the run fell short.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "companion/CompanionRun.h"
#include "companion/Notification.h"
#include "engine/manifest/Manifest.h"
#include "settings/BackupResult.h"
#include "tests/companion/DaemonInProcess.h"
#include "tests/companion/FakeNotificationServer.h"
#include "tests/companion/JournalCapture.h"

namespace {

using companiontest::CJournalCapture;
using companiontest::FakeNotificationServer;

// A clock that stands still at the second it was made, so the stamp of a run is known beforehand;
// waits are real.
class StillClock final : public IClock {
public:
    TimeSeconds Now() const override { return m_now; }
    std::uint32_t TickCount() const override { return m_real.TickCount(); }
    void Sleep(std::uint32_t milliseconds) override { m_real.Sleep(milliseconds); }

private:
    TimeSeconds m_now = static_cast<TimeSeconds>(std::time(nullptr));
    CSystemClock m_real;
};

// The daemon of DaemonInProcess (two files in one source folder) on a clock that stands still, with a
// notification server, and a daily slot an hour ago that it makes up as it starts.
class CompanionReportTest : public companiontest::DaemonInProcess {
protected:
    void SetUp() override {
        DaemonInProcess::SetUp();
        m_context.clock = &m_still;
    }

    std::string Stamp() const { return FormatLocalTime(m_still.Now(), kStampFormat); }
    std::string Manifest() const { return m_dir / "backup/" + Stamp() + "/" + kManifestFileName; }

    // Starts the daemon and waits for the slot it makes up to be done.
    void RunMissedSlot() {
        const TimeSeconds slot = m_still.Now() - 3600;
        WriteDaily(FormatLocalTime(slot, "%H:%M:%S"), "2000-01-01");
        Start();
        ASSERT_TRUE(WaitForLine(NextBackupLine(slot + 86400))) << Lines();
    }

    StillClock m_still;
};

TEST_F(CompanionReportTest, TheClosingLineOfARunSaysThatItsManifestWasNotWritten) {
    testsupport::MakeDirs(Manifest());
    CJournalCapture capture(m_dir / "stderr");

    const CCompanionRunResult result = RunStoredBackup(m_context, nullptr);
    const std::vector<std::string> lines = capture.Stop();

    EXPECT_EQ(result.copied, 2);
    EXPECT_EQ(result.Problems(), 1);
    EXPECT_FALSE(result.Complete());
    EXPECT_NE(
        std::find(lines.begin(), lines.end(),
                  "<4>Backup finished: 2 copied, 0 failed, 0 unreadable, 0 not recorded, 0 changed while "
                  "copied, 0 folders not read, 0 linked, 10 B written, manifest not written"),
        lines.end())
        << testing::PrintToString(lines);
}

// The scheduled run whose manifest could not be written: its stored result counts it, and the user is
// told which file it was.
TEST_F(CompanionReportTest, AScheduledRunWithoutItsManifestStoresAProblemAndNotifies) {
    FakeNotificationServer server;
    if (!server.ok()) GTEST_SKIP() << "no private D-Bus daemon here";
    m_options.notificationBus = server.address();
    testsupport::MakeDirs(Manifest());

    RunMissedSlot();

    const std::optional<CBackupResultRecord> last = ReadLastBackupResult(Hive());
    ASSERT_TRUE(last);
    EXPECT_EQ(last->copied, 2);
    EXPECT_EQ(last->problems, 1);
    const auto received = server.Received();
    ASSERT_EQ(received.size(), 2u) << Lines();  // the slot made up, then the run's problems
    EXPECT_EQ(received[1].summary, "Backup finished with 1 problem");
    EXPECT_EQ(received[1].body, Manifest());
}

// The stored result says what the run linked and wrote besides its copies and problems, so the window
// and -status can show it.
TEST_F(CompanionReportTest, TheStoredResultCountsLinksAndBytesWritten) {
    RunMissedSlot();

    const std::optional<CBackupResultRecord> last = ReadLastBackupResult(Hive());
    ASSERT_TRUE(last);
    EXPECT_EQ(last->copied, 2);
    EXPECT_EQ(last->problems, 0);
    ASSERT_TRUE(last->written) << "stored in the form without links and bytes";
    EXPECT_EQ(last->written->linked, 0);  // a first set has nothing to link to
}

// Six problems: the notification names the first five and counts the sixth.
TEST_F(CompanionReportTest, ANotificationNamesFiveProblemsAndCountsTheRest) {
    FakeNotificationServer server;
    if (!server.ok()) GTEST_SKIP() << "no private D-Bus daemon here";
    m_options.notificationBus = server.address();
    {
        std::unique_ptr<CCatalogue> catalogue = CCatalogue::Open(m_context.workDir + kCatalogueFileName);
        for (int i = 0; i < 6; ++i)
            ASSERT_TRUE(catalogue->InsertSourceFolder(m_dir / ("gone" + std::to_string(i))));
    }

    RunMissedSlot();

    const auto received = server.Received();
    ASSERT_EQ(received.size(), 2u) << Lines();
    EXPECT_EQ(received[1].summary, "Backup finished with 6 problems");
    std::string named;
    for (int i = 0; i < 5; ++i) named += (m_dir / ("gone" + std::to_string(i))) + "/\n";
    EXPECT_EQ(received[1].body, named + "and 1 more");
}

}  // namespace
