// A run tells how far it has come: what each scan found before its files are copied, and each file
// done, so a window or a terminal can show "N of M files, X of Y MB".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/run/RunProgress.h"
#include "tests/engine/run/RunFixture.h"

namespace {

class RecordingProgress final : public IRunProgress {
public:
    void Scanned(std::uint64_t files, std::uint64_t bytes) override {
        events.push_back("scanned " + std::to_string(files) + " " + std::to_string(bytes));
    }
    void Done(std::uint64_t bytes) override { events.push_back("done " + std::to_string(bytes)); }
    std::vector<std::string> events;
};

class RunProgressTest : public runtest::RunFixture {};

TEST_F(RunProgressTest, EachScanIsToldBeforeItsFilesAndEveryFileOnce) {
    host.rows = {src + "/one", src + "/two"};
    Put(src + "/one/a.doc", "aaaa");
    Put(src + "/one/b.doc", "bb");
    Put(src + "/two/c.doc", std::string(1000, 'c'));
    RecordingProgress progress;
    ASSERT_TRUE(TakeRunLock());
    CBackupRunOptions options;
    options.cataloguePath = catalogue;
    options.clock = &clock;
    options.progress = &progress;
    EXPECT_EQ(BackupThreadProc(host, options).copied, 3);
    // The order within one scan is the run's; the sizes per scan are what counts.
    ASSERT_EQ(progress.events.size(), 5u);
    EXPECT_EQ(progress.events[0], "scanned 2 6");
    EXPECT_EQ(progress.events[3], "scanned 1 1000");
    EXPECT_EQ(progress.events[4], "done 1000");
    EXPECT_TRUE((progress.events[1] == "done 4" && progress.events[2] == "done 2") ||
                (progress.events[1] == "done 2" && progress.events[2] == "done 4"));
}

TEST(RunProgressTextTest, TableOfCounts) {
    const struct {
        CRunProgressCounts::CSnapshot counts;
        std::uint64_t elapsedMs;
        const char* text;
    } cases[] = {
        {{0, 10, 0, 5 << 20}, 100, "0 of 10 files, 0.0 of 5.0 MB"},
        {{5, 10, 1 << 20, 3 << 20}, 10000, "5 of 10 files, 1.0 of 3.0 MB, about 20 s left"},
        {{1, 10, 1 << 20, 31 << 20}, 60000, "1 of 10 files, 1.0 of 31.0 MB, about 30 min left"},
        {{1, 10, 1 << 20, 121 << 20}, 60000, "1 of 10 files, 1.0 of 121.0 MB, about 2 h 0 min left"},
        {{10, 10, 3 << 20, 3 << 20}, 10000, "10 of 10 files, 3.0 of 3.0 MB"},
    };
    for (const auto& c : cases) EXPECT_EQ(RunProgressText(c.counts, c.elapsedMs), c.text);
}

}  // namespace
