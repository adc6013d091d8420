// A file whose path is longer than PATH_MAX: the scanner finds it, so the run must copy and record
// it like any other, whether it copies on its own thread or on copy workers.
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "tests/engine/run/RunFixture.h"

using namespace runtest;

namespace {

// `levels` folders named `component` below `base`, each made relative to the one before (a path
// past PATH_MAX cannot be made in one call), and `file` holding `bytes` at the bottom. Returns the
// file's path.
std::string MakeDeepFile(const std::string& base, const std::string& component, int levels,
                         const std::string& file, const std::string& bytes) {
    int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string path = base;
    for (int i = 0; i < levels && fd >= 0; ++i) {
        ::mkdirat(fd, component.c_str(), 0755);
        const int next = ::openat(fd, component.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
        path += "/" + component;
    }
    EXPECT_GE(fd, 0);
    const int out = ::openat(fd, file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    EXPECT_GE(out, 0);
    EXPECT_EQ(::write(out, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(out);
    ::close(fd);
    return path + "/" + file;
}

class LongPathRunTest : public RunFixture, public testing::WithParamInterface<int> {
protected:
    // rm walks relative to each folder, so it removes what the temporary folder's cleanup cannot.
    ~LongPathRunTest() override { EXPECT_EQ(std::system(("rm -rf '" + src + "'").c_str()), 0); }
};

TEST_P(LongPathRunTest, FileDeeperThanPathMaxIsCopiedAndRecorded) {
    workers = GetParam();
    Put(src + "/short.doc", "short");
    const std::string deep = MakeDeepFile(src, std::string(200, 'n'), 25, "deep.doc", "deep bytes");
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

INSTANTIATE_TEST_SUITE_P(Workers, LongPathRunTest, testing::Values(0, -1),
                         [](const testing::TestParamInfo<int>& p) {
                             return p.param == 0 ? std::string("OnRunThread") : std::string("OnCopyWorkers");
                         });

}  // namespace
