#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/prune/SetDelete.h"
#include "tests/engine/prune/PruneFixture.h"

namespace {

const std::string kOld = "2026-01-01 08-00-00";
const std::string kNew = "2026-01-02 08-00-00";

TEST(SetDeleteTest, DeletesCopiesManifestFolderRowsAndNotes) {
    CPruneFixture f;
    f.MakeSet(kOld, 6);
    f.MakeSet(kNew, 2);
    ASSERT_TRUE(f.catalogue->RecordRun(kOld, ERunOrigin::Kept));
    const CSetDeleteResult result = DeleteBackupSet(*f.catalogue, f.backup, kOld);
    EXPECT_TRUE(result.deleted) << result.problem;
    EXPECT_EQ(result.removed, 6u + 2 + 1 + 1);  // copies, type folders, manifest, set folder
    EXPECT_FALSE(testsupport::Exists(f.SetFolder(kOld)));
    EXPECT_EQ(f.Rows(kOld), 0u);
    EXPECT_TRUE(f.Notes(kOld).empty());
    EXPECT_EQ(f.Rows(kNew), 2u);
    EXPECT_EQ(f.RowsWithoutCopy(kNew), 0u);
}

// Sets share unchanged copies through hard links: deleting the older set removes its names only.
TEST(SetDeleteTest, ACopySharedWithALaterSetStays) {
    CPruneFixture f;
    f.MakeSet(kOld, 2);
    f.MakeSet(kNew, 0);
    ASSERT_EQ(::link((f.SetFolder(kOld) + "DOC/f0.doc").c_str(), (f.SetFolder(kNew) + "DOC/f0.doc").c_str()),
              0);
    ASSERT_TRUE(DeleteBackupSet(*f.catalogue, f.backup, kOld).deleted);
    EXPECT_EQ(testsupport::ReadFile(f.SetFolder(kNew) + "DOC/f0.doc"), std::string(100, 'x'));
}

// Links inside a set are removed as names; what they point at, outside the set, stays.
TEST(SetDeleteTest, LinksInTheSetAreRemovedNotFollowed) {
    CPruneFixture f;
    f.MakeSet(kOld, 2);
    testsupport::MakeDirs(f.dir / "outside/inner");
    testsupport::WriteFile(f.dir / "outside/keep.txt", "mine");
    testsupport::WriteFile(f.dir / "outside/inner/deep.txt", "mine");
    ASSERT_EQ(::symlink((f.dir / "outside").c_str(), (f.SetFolder(kOld) + "LINKDIR").c_str()), 0);
    ASSERT_EQ(::symlink((f.dir / "outside/keep.txt").c_str(), (f.SetFolder(kOld) + "DOC/link.doc").c_str()),
              0);
    ASSERT_EQ(::symlink((f.dir / "outside").c_str(), (f.SetFolder(kOld) + "XLS/sub").c_str()), 0);
    ASSERT_TRUE(DeleteBackupSet(*f.catalogue, f.backup, kOld).deleted);
    EXPECT_EQ(testsupport::FolderNames(f.dir / "outside"), (std::set<std::string>{"inner", "keep.txt"}));
    EXPECT_EQ(testsupport::ReadFile(f.dir / "outside/inner/deep.txt"), "mine");
}

struct CLeftCase {
    const char* name;
    void (*arrange)(CPruneFixture& f);
    const char* reason;
};

class LeftAlone : public ::testing::TestWithParam<CLeftCase> {};

// What stands under the stamp is not a set of ours to delete: nothing on the disk or in the
// catalogue changes, and the reason is given.
TEST_P(LeftAlone, NothingChanges) {
    CPruneFixture f;
    f.MakeSet(kNew, 2);
    GetParam().arrange(f);
    const std::set<std::string> outside = testsupport::FolderNames(f.dir.path());
    const CSetDeleteResult result = DeleteBackupSet(*f.catalogue, f.backup, kOld);
    EXPECT_FALSE(result.deleted);
    EXPECT_NE(result.problem.find(GetParam().reason), std::string::npos) << result.problem;
    EXPECT_EQ(result.removed, 0u);
    EXPECT_EQ(testsupport::FolderNames(f.dir.path()), outside);
    EXPECT_EQ(f.Rows(kOld), 2u);
    EXPECT_FALSE(f.HasNote(kOld, ERunOrigin::Deleting));
}

void LinkedSetFolder(CPruneFixture& f) {
    // The stamp's folder is a link to a real set elsewhere: rows name it, but it is no folder here.
    f.MakeSet(kOld, 2);
    ASSERT_EQ(::rename(f.SetFolder(kOld).c_str(), (f.dir / "elsewhere").c_str()), 0);
    ASSERT_EQ(::symlink((f.dir / "elsewhere").c_str(), (f.backup + kOld).c_str()), 0);
}
void OtherUsersFolder(CPruneFixture& f) {
    f.MakeSet(kOld, 2);
    ASSERT_EQ(::chown(f.SetFolder(kOld).c_str(), 65534, 65534), 0);
}

INSTANTIATE_TEST_SUITE_P(Sets, LeftAlone,
                         ::testing::Values(CLeftCase{"linkedFolder", LinkedSetFolder, "is a link"},
                                           CLeftCase{"otherUser", OtherUsersFolder, "another user"}),
                         [](const auto& p) { return std::string(p.param.name); });

// A stamp of another shape from a catalogue's rows never names a folder to delete.
TEST(SetDeleteTest, NamesThatAreNoStampsAreRefused) {
    CPruneFixture f;
    f.MakeSet(kOld, 1);
    testsupport::MakeDirs(f.dir / "victim");
    for (const char* name : {"..", "../victim", "", "2026-01-01 08-00-00/DOC"}) {
        const CSetDeleteResult result = DeleteBackupSet(*f.catalogue, f.backup, name);
        EXPECT_FALSE(result.deleted) << name;
        EXPECT_EQ(result.problem, "it is not named as a backup set");
    }
    EXPECT_TRUE(testsupport::Exists(f.dir / "victim"));
    EXPECT_EQ(f.Rows(kOld), 1u);
    EXPECT_TRUE(testsupport::Exists(f.SetFolder(kOld) + "DOC/f0.doc"));
}

TEST(SetDeleteTest, ASetARunIsWritingIsLeft) {
    CPruneFixture f;
    f.MakeSet(kOld, 2);
    const int fd = ::open((f.SetFolder(kOld) + "quillarc-manifest.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);  // as the run's manifest writer holds it
    const CSetDeleteResult result = DeleteBackupSet(*f.catalogue, f.backup, kOld);
    ::close(fd);
    EXPECT_FALSE(result.deleted);
    EXPECT_NE(result.problem.find("a backup run is writing it"), std::string::npos);
    EXPECT_EQ(f.Rows(kOld), 2u);
    EXPECT_EQ(f.RowsWithoutCopy(kOld), 0u);
}

TEST(SetDeleteTest, ASetWithoutAFolderLosesItsRows) {
    CPruneFixture f;
    f.MakeSet(kOld, 3);
    testsupport::RemoveDeepTree(f.SetFolder(kOld));
    EXPECT_TRUE(DeleteBackupSet(*f.catalogue, f.backup, kOld).deleted);
    EXPECT_EQ(f.Rows(kOld), 0u);
    EXPECT_TRUE(f.Notes(kOld).empty());
}

// A delete killed before each of its steps in turn: at that moment no row lacks its copy, and the
// next finisher leaves nothing of the set, rows and notes included, and the other set whole.
TEST(SetDeleteTest, KilledAtAnyStepIsFinishedLater) {
    int steps = 0;
    {
        CPruneFixture f;
        f.MakeSet(kOld, 8);
        ASSERT_TRUE(DeleteBackupSet(*f.catalogue, f.backup, kOld, [&](const char*) { ++steps; }).deleted);
    }
    ASSERT_GT(steps, 10);
    for (int kill = 1; kill <= steps; ++kill) {
        SCOPED_TRACE("killed before step " + std::to_string(kill));
        CPruneFixture f;
        f.MakeSet(kOld, 8);
        f.MakeSet(kNew, 3);
        f.catalogue.reset();
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::unique_ptr<CCatalogue> catalogue = CCatalogue::Open(f.cataloguePath);
            int step = 0;
            DeleteBackupSet(*catalogue, f.backup, kOld, [&](const char*) {
                if (++step == kill) ::raise(SIGKILL);
            });
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status));
        f.catalogue = CCatalogue::Open(f.cataloguePath);
        ASSERT_TRUE(f.catalogue);
        EXPECT_EQ(f.RowsWithoutCopy(kOld), 0u);
        std::vector<std::string> lines;
        FinishNotedDeletes(*f.catalogue, f.backup, [&](const std::string& line) { lines.push_back(line); });
        // Killed before its note, the delete never began: the set is whole and nothing is finished.
        if (kill == 1) {
            EXPECT_TRUE(lines.empty());
            EXPECT_EQ(f.Rows(kOld), 8u);
            EXPECT_EQ(f.RowsWithoutCopy(kOld), 0u);
        } else {
            EXPECT_EQ(lines, std::vector<std::string>{"Finished deleting the backup set " + kOld});
            EXPECT_FALSE(testsupport::Exists(f.SetFolder(kOld)));
            EXPECT_EQ(f.Rows(kOld), 0u);
            EXPECT_TRUE(f.Notes(kOld).empty());
        }
        EXPECT_EQ(f.Rows(kNew), 3u);
        EXPECT_EQ(f.RowsWithoutCopy(kNew), 0u);
    }
}

}  // namespace
