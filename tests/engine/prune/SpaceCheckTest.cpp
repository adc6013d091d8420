#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include "engine/manifest/Manifest.h"
#include "engine/prune/SpaceCheck.h"
#include "tests/engine/run/RunFixture.h"

namespace {

using runtest::RunFixture;

// Fills the file system of `folder` until about `left` bytes are free.
void FillLeaving(const std::string& folder, std::uint64_t left) {
    struct statvfs st {};
    ASSERT_EQ(::statvfs(folder.c_str(), &st), 0);
    const std::uint64_t free = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
    ASSERT_GT(free, left);
    const int fd = ::open((folder + "/.filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    for (std::uint64_t written = 0; written + block.size() <= free - left;)
        written += static_cast<std::uint64_t>(::write(fd, block.data(), block.size()));
    ::close(fd);
}

// A set of an earlier run of ours on the disk, with its rows.
void PutEarlierSet(const std::string& backup, const std::string& cataloguePath, const std::string& stamp,
                   std::size_t bytes) {
    std::unique_ptr<CCatalogue> catalogue = CCatalogue::Open(cataloguePath);
    ASSERT_TRUE(catalogue);
    const std::string set = backup + "/" + stamp + "/";
    testsupport::MakeDirs(set + "DOC");
    testsupport::WriteFile(set + kManifestFileName, std::string(kManifestHeader) + "\n");
    testsupport::WriteFile(set + "DOC/old.doc", std::string(bytes, 'o'));
    ASSERT_TRUE(catalogue->RecordRun(stamp, ERunOrigin::Run));
    ASSERT_TRUE(catalogue->InsertBackupRow(
        {"old.doc", "old.doc", "DOC", "/src/old.doc", set + "DOC/old.doc", stamp, ""}));
}

class SpaceRunTest : public RunFixture {
protected:
    // The backup folder on a small file system of its own.
    void SetUp() override {
        if (!disk.ok()) GTEST_SKIP() << "cannot mount a tmpfs here";
        host.backupFolder = disk.path();
        options.cataloguePath = catalogue;
    }
    CBackupRunSummary RunChecked() {
        EXPECT_TRUE(TakeRunLock());
        CBackupRunOptions run;
        run.cataloguePath = catalogue;
        run.clock = &clock;
        run.spaceCheck = &options;
        return BackupThreadProc(host, run);
    }
    std::vector<std::string> LogWith(const std::string& part) const {
        std::vector<std::string> lines;
        for (const std::string& line : host.Log())
            if (line.find(part) != std::string::npos) lines.push_back(line);
        return lines;
    }

    testsupport::TmpfsMount disk{"2M"};
    CSpaceCheckOptions options;
};

TEST_F(SpaceRunTest, AFullDiskStopsTheRunBeforeItCopies) {
    Put(src + "/a.doc", std::string(300000, 'a'));
    Put(src + "/b.doc", std::string(300000, 'b'));
    FillLeaving(disk.path(), 400000);
    const CBackupRunSummary summary = RunChecked();
    EXPECT_TRUE(summary.outOfSpace);
    EXPECT_FALSE(summary.Ran());
    const std::vector<std::string> lines = LogWith("Not enough space");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Not enough space in the backup folder: 607.2 kB needed, ", 0), 0u) << lines[0];
    EXPECT_TRUE(LogWith(runtest::kFailed).empty());
    EXPECT_TRUE(Rows().empty());
    EXPECT_TRUE(testsupport::FolderNames(TypeFolder()).empty());
}

// The second source folder's copies do not fit: the run stops there, the first folder's copies stand
// and the run says it stopped for space, not that it backed up nothing.
TEST_F(SpaceRunTest, ALaterFolderThatDoesNotFitStopsTheRunWithTheEarlierCopiesKept) {
    const std::string src2 = tmp / "src2";
    Put(src + "/a.doc", std::string(10000, 'a'));
    Put(src2 + "/b.doc", std::string(1500000, 'b'));
    host.rows = {src, src2};
    FillLeaving(disk.path(), 600000);
    const CBackupRunSummary summary = RunChecked();
    EXPECT_TRUE(summary.outOfSpace);
    EXPECT_TRUE(summary.Ran());
    EXPECT_FALSE(summary.Complete());
    EXPECT_EQ(summary.copied, 1);
    EXPECT_EQ(Rows().size(), 1u);
    EXPECT_EQ(LogWith("Not enough space").size(), 1u);
    const std::string closing = DescribeRun(summary);
    EXPECT_NE(closing.find("stopped, not enough space in the backup folder"), std::string::npos) << closing;
    EXPECT_EQ(closing.find("nothing backed up"), std::string::npos) << closing;
}

// Unchanged files are linked to their earlier copies and take no room: a second run fits where a
// second full copy would not.
TEST_F(SpaceRunTest, LinkedFilesCostNothing) {
    Put(src + "/a.doc", std::string(600000, 'a'));
    // A file whose status changed as its scan began is not vouched for by its line: copied again.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    ASSERT_EQ(RunChecked().copied, 1);
    FillLeaving(disk.path(), 100000);
    clock.Advance(60000);
    const CBackupRunSummary second = RunChecked();
    EXPECT_FALSE(second.outOfSpace);
    EXPECT_EQ(second.linked, 1);
}

// The set a run links its unchanged files to is not deleted to make room: its copies are what make
// those files cost nothing, and once deleted they would have to be copied after all.
TEST_F(SpaceRunTest, PruneWhenFullSparesTheSetTheRunLinksTo) {
    Put(src + "/a.doc", std::string(600000, 'a'));
    // A file whose status changed as its scan began is not vouched for by its line: copied again.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    ASSERT_EQ(RunChecked().copied, 1);
    const std::set<std::string> before = testsupport::FolderNames(disk.path());
    ASSERT_EQ(before.size(), 1u);
    const std::string first = disk.path() + "/" + *before.begin();
    Put(src + "/b.doc", std::string(300000, 'b'));
    FillLeaving(disk.path(), 200000);
    options.pruneWhenFull = true;
    options.rules[EKeepRule::Last] = 1;
    clock.Advance(60000);
    const CBackupRunSummary second = RunChecked();
    EXPECT_TRUE(LogWith("Deleted the backup set").empty());
    EXPECT_TRUE(testsupport::Exists(first + "/DOC/a.doc"));
    EXPECT_TRUE(LogWith("Backup folder is full").empty());
    EXPECT_TRUE(second.outOfSpace);
}

TEST_F(SpaceRunTest, PruneWhenFullDeletesTheOldestSetsTheRulesLetGo) {
    PutEarlierSet(disk.path(), catalogue, "2008-05-01 08-00-00", 500000);
    PutEarlierSet(disk.path(), catalogue, "2008-05-02 08-00-00", 500000);
    PutEarlierSet(disk.path(), catalogue, "2008-05-03 08-00-00", 500000);
    Put(src + "/a.doc", std::string(300000, 'a'));
    FillLeaving(disk.path(), 200000);
    options.pruneWhenFull = true;
    options.rules[EKeepRule::Last] = 2;  // this run's set and the one before
    const CBackupRunSummary summary = RunChecked();
    EXPECT_EQ(summary.copied, 1);
    EXPECT_EQ(LogWith("Deleted the backup set"),
              std::vector<std::string>{"Deleted the backup set 2008-05-01 08-00-00 to make room"});
    EXPECT_FALSE(testsupport::Exists(disk.path() + "/2008-05-01 08-00-00"));
    EXPECT_TRUE(testsupport::Exists(disk.path() + "/2008-05-02 08-00-00/DOC/old.doc"));

    // Without the setting the same shortage stops the run, and nothing is deleted.
    FillLeaving(disk.path(), 0);
    ::unlink((disk.path() + "/.filler").c_str());
    FillLeaving(disk.path(), 100000);
    options.pruneWhenFull = false;
    clock.Advance(60000);
    Put(src + "/b.doc", std::string(300000, 'b'));
    EXPECT_TRUE(RunChecked().outOfSpace);
    EXPECT_TRUE(testsupport::Exists(disk.path() + "/2008-05-02 08-00-00/DOC/old.doc"));
}

TEST(SpaceCheckTest, TextsSayWhatIsShort) {
    CSpaceNeed need;
    need.AddCopy(1);
    need.AddCopy(10000);
    EXPECT_EQ(need.bytes, 4096u + 12288u + 1024u);
    EXPECT_EQ(need.inodes, 2u);
    CFreeSpace free{true, 5000, 100, 1000000, true};
    EXPECT_FALSE(Fits(need, free));
    EXPECT_EQ(NotEnoughSpaceText(need, free),
              "Not enough space in the backup folder: 17.4 kB needed, 5.0 kB free");
    free = CFreeSpace{true, 1000000, 1, 1000000, true};
    EXPECT_FALSE(Fits(need, free));
    EXPECT_EQ(NotEnoughSpaceText(need, free),
              "Not enough space in the backup folder: 2 files needed, 1 free");
    free.countsInodes = false;
    EXPECT_TRUE(Fits(need, free));
    EXPECT_TRUE(Fits(need, CFreeSpace{}));  // not known: not refused
}

}  // namespace

namespace {

class CutOffDeleteRunTest : public runtest::RunFixture {};

// A delete killed after its note, before anything went: the next run finishes it before it
// recovers or copies anything.
TEST_F(CutOffDeleteRunTest, TheNextRunFinishesIt) {
    PutEarlierSet(backup, catalogue, "2008-05-01 08-00-00", 10);
    {
        std::unique_ptr<CCatalogue> db = CCatalogue::Open(catalogue);
        ASSERT_TRUE(db->RecordRun("2008-05-01 08-00-00", ERunOrigin::Deleting));
    }
    Put(src + "/a.doc", "new");
    EXPECT_EQ(Run().copied, 1);
    const std::vector<std::string> log = host.Log();
    EXPECT_NE(std::find(log.begin(), log.end(), "Finished deleting the backup set 2008-05-01 08-00-00"),
              log.end());
    EXPECT_FALSE(testsupport::Exists(backup + "/2008-05-01 08-00-00"));
    for (const CBackupRow& row : Rows()) EXPECT_EQ(row.backupDate, kStamp);
}

}  // namespace
