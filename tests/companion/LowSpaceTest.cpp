/*
 * Fills a tmpfs of four megabytes until little of it is free, then checks whether
 * LowSpaceNotification warns and which backup sets it names. SetUp makes the sets' folders on that
 * disk and their rows in a catalogue kept elsewhere; a test then writes the settings, fills the
 * disk and asks. Filling cannot be undone within a test, so the case with plenty of room has to
 * come first.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <memory>

#include "companion/PruneCommands.h"
#include "engine/catalogue/Catalogue.h"
#include "tests/support/TestSupport.h"

namespace {

// A backup folder on a small file system of its own with three sets of the catalogue's runs.
class LowSpace : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test's body from running, so the tests need not ask for
        // the disk again.
        if (!disk.ok()) GTEST_SKIP() << "cannot mount a tmpfs here";
        context.appDir = app.path() + "/";
        context.workDir = app.path() + "/";
        context.clock = &clock;
        std::unique_ptr<CCatalogue> catalogue = CCatalogue::Open(context.workDir + kCatalogueFileName);
        ASSERT_TRUE(catalogue);
        for (const char* stamp : {"2008-05-01 08-00-00", "2008-05-02 08-00-00", "2008-05-03 08-00-00"}) {
            testsupport::MakeDirs(disk.path() + "/" + stamp + "/DOC");
            ASSERT_TRUE(catalogue->RecordRun(stamp, ERunOrigin::Run));
        }
    }
    // Replaces the whole file, so a setting from an earlier call is gone unless it is given again.
    void Write(const std::string& extra) {
        testsupport::WriteFile(app / "Support.ini", "[Support]\nBackupFolder=" + disk.path() + "\n" + extra);
    }
    // Leaves about `percent` of the file system free.
    void FillTo(int percent) {
        struct statvfs st {};
        ASSERT_EQ(::statvfs(disk.path().c_str(), &st), 0);
        const std::uint64_t keep = static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize * percent / 100;
        const std::uint64_t free = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
        const int fd = ::open((disk.path() + "/.filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        const std::string block(4096, 'f');
        // Stops before the block that would cut into keep. If all 4194304 bytes were free, 5
        // percent would be 209715, and 972 blocks would be written, leaving 212992.
        for (std::uint64_t written = 0; written + block.size() + keep <= free;)
            written += ::write(fd, block.data(), 4096);
        ::close(fd);
    }

    testsupport::TmpfsMount disk{"4M"};
    testsupport::TempDir app;
    testsupport::FixedClock clock;
    CCompanionContext context;
};

TEST_F(LowSpace, NamesTheSpaceLeftAndWhatTheRulesDeleteNext) {
    Write("KeepLast=2\n");
    EXPECT_FALSE(LowSpaceNotification(context)) << "plenty of room";
    FillTo(5);
    const std::optional<CNotification> low = LowSpaceNotification(context);
    ASSERT_TRUE(low);
    EXPECT_EQ(low->summary, "The backup disk is running low");
    ASSERT_EQ(low->bodyLines.size(), 4u);
    EXPECT_NE(low->bodyLines[0].find(" free of 4.2 MB in " + disk.path()), std::string::npos)
        << low->bodyLines[0];
    // The next run's set and the newest are what KeepLast=2 keeps then.
    EXPECT_EQ(low->bodyLines[1], "The keeping rules would delete next:");
    // The next run makes a fourth set, so two must go, oldest first. Counting only today's three
    // would name this one alone.
    EXPECT_EQ(low->bodyLines[2], "2008-05-01 08-00-00");
    EXPECT_EQ(low->bodyLines[3], "2008-05-02 08-00-00");

    // About 5 percent is free, which is above 3, so the same disk no longer counts as low.
    Write("KeepLast=2\nWarnFreePercent=3\n");
    EXPECT_FALSE(LowSpaceNotification(context));
    Write("");
    ASSERT_TRUE(LowSpaceNotification(context));
    EXPECT_EQ(LowSpaceNotification(context)->bodyLines.back(),
              "No keeping rule is set: every backup set is kept.");
}

// Without a catalogue the warning still comes, and no empty catalogue is left behind.
TEST_F(LowSpace, MakesNoCatalogueWhereThereIsNone) {
    ASSERT_EQ(::unlink((context.workDir + kCatalogueFileName).c_str()), 0);
    Write("KeepLast=2\n");
    FillTo(5);
    const std::optional<CNotification> low = LowSpaceNotification(context);
    ASSERT_TRUE(low);
    // The three folders are still on the disk, but with no catalogue rows none of them is named,
    // even under KeepLast=2.
    EXPECT_EQ(low->bodyLines.back(), "The keeping rules would delete no backup set.");
    EXPECT_FALSE(testsupport::Exists(context.workDir + kCatalogueFileName));
}

}  // namespace
