// A file whose path is longer than PATH_MAX: the scanner finds it, so the run must copy and record
// it like any other, whether it copies on its own thread or on copy workers.
#include <climits>
#include <string>

#include "tests/engine/run/RunFixture.h"

using namespace runtest;

namespace {

class LongPathRunTest : public RunFixture, public testing::WithParamInterface<int> {
protected:
    ~LongPathRunTest() override { testsupport::RemoveDeepTree(src); }
};

TEST_P(LongPathRunTest, FileDeeperThanPathMaxIsCopiedAndRecorded) {
    workers = GetParam();
    Put(src + "/short.doc", "short");
    const std::string folder = testsupport::MakeDeepFolder(src, 5000, "deep.doc", "deep bytes");
    ASSERT_FALSE(folder.empty());
    const std::string deep = folder + "/deep.doc";
    ASSERT_GT(deep.size(), static_cast<std::size_t>(PATH_MAX));

    const CBackupRunSummary summary = Run();

    EXPECT_TRUE(summary.Complete());
    EXPECT_EQ(summary.copied, 2);
    const std::vector<std::string> log = host.Log();
    EXPECT_NE(std::find(log.begin(), log.end(), deep + kOk), log.end());
    const std::vector<CBackupRow> rows = Rows();
    ASSERT_EQ(rows.size(), 2u);
    const auto row =
        std::find_if(rows.begin(), rows.end(), [&](const CBackupRow& r) { return r.filePath == deep; });
    ASSERT_NE(row, rows.end());
    EXPECT_EQ(row->backupName, "deep.doc");
    EXPECT_EQ(row->backupPath, TypeFolder() + "/deep.doc");
    EXPECT_EQ(testsupport::ReadFile(TypeFolder() + "/deep.doc"), "deep bytes");
}

// A source folder deeper than PATH_MAX is scanned and its files copied like any other's.
TEST_P(LongPathRunTest, SourceFolderDeeperThanPathMaxIsBackedUp) {
    workers = GetParam();
    const std::string folder = testsupport::MakeDeepFolder(src, PATH_MAX, "deep.doc", "deep bytes");
    ASSERT_FALSE(folder.empty());
    host.rows = {folder};

    const CBackupRunSummary summary = Run();

    EXPECT_TRUE(summary.Complete());
    const std::vector<CBackupRow> rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].filePath, folder + "/deep.doc");
    EXPECT_EQ(testsupport::ReadFile(TypeFolder() + "/deep.doc"), "deep bytes");
}

INSTANTIATE_TEST_SUITE_P(Workers, LongPathRunTest, testing::Values(0, -1),
                         [](const testing::TestParamInfo<int>& p) {
                             return p.param == 0 ? std::string("OnRunThread") : std::string("OnCopyWorkers");
                         });

}  // namespace
