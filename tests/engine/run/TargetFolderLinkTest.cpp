#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "tests/engine/run/RunFixture.h"

using namespace runtest;
using testsupport::FolderNames;

namespace {

class TargetFolderLinkTest : public RunFixture {};

// The run makes the set folder and the type folder itself; a symbolic link planted under either
// name beforehand is no folder of the run's: nothing is written through it, the type folder is
// reported like one that could not be made and its files fail. The backup folder itself may be a
// link.
TEST_F(TargetFolderLinkTest, LinkPlantedAsSetOrTypeFolderIsNotFollowed) {
    const struct {
        const char* name;
        bool linkSetFolder;
    } cases[] = {{"type folder", false}, {"set folder", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir scratch;
        const std::string elsewhere = scratch / "elsewhere";
        const std::string realBackup = scratch / "real-backup";
        testsupport::MakeDirs(elsewhere);
        testsupport::MakeDirs(realBackup);
        const std::string linkedBackup = scratch / "backup-link";
        ASSERT_EQ(symlink(realBackup.c_str(), linkedBackup.c_str()), 0);
        const std::string setFolder = linkedBackup + "/" + kStamp;
        if (c.linkSetFolder) {
            ASSERT_EQ(symlink(elsewhere.c_str(), setFolder.c_str()), 0);
        } else {
            testsupport::MakeDirs(setFolder);
            ASSERT_EQ(symlink(elsewhere.c_str(), (setFolder + "/DOC").c_str()), 0);
        }
        Put(src + "/a.doc", "a");
        host.Reset(linkedBackup, {src}, {{"Word (*.doc)", true}});

        const CBackupRunSummary summary = Run();

        EXPECT_EQ(FolderNames(elsewhere), std::set<std::string>{}) << "nothing is written through the link";
        const std::vector<std::string> log = host.Log();
        EXPECT_NE(std::find(log.begin(), log.end(), "Unable to create dir: " + setFolder + "/DOC"),
                  log.end());
        EXPECT_NE(std::find(log.begin(), log.end(), src + "/a.doc" + kFailed), log.end());
        EXPECT_EQ(summary.copyFailed, 1);
        EXPECT_EQ(summary.copied, 0);
        EXPECT_EQ(log.back(), kComplete);
    }
    EXPECT_TRUE(Rows().empty());
}

}  // namespace
