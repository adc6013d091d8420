// How a run ends its set: one flush of the backup folder's file system once every copy has its row,
// and only then the manifest's end line, which says that every copy above it has its row, and the
// service's restart.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/manifest/Manifest.h"
#include "platform/FileOps.h"
#include "tests/engine/run/RunFixture.h"

namespace {

using namespace runtest;

class RunEndTest : public RunFixture {
protected:
    // What the flush found when it was called.
    struct CFlushCall {
        std::string path;
        std::size_t rows = 0;
        bool manifestClosed = false;
        std::vector<std::string> log;
        bool restarted = false;  // the service was asked to start again before the flush
    };

    CBackupRunSummary RunWithFlush(bool flushSucceeds) {
        EXPECT_TRUE(TakeRunLock());
        CBackupRunOptions options;
        options.cataloguePath = catalogue;
        options.clock = &clock;
        options.copyWorkers = workers;
        options.catalogueBusyBudgetMs = busyBudgetMs;
        options.flushFileSystem = [&](const std::string& path) {
            const std::vector<std::string> calls = host.Calls();
            flushes.push_back({path, Rows().size(), IsManifestClosed(SetFolder() + "/"), host.Log(),
                               std::count(calls.begin(), calls.end(), "restart") != 0});
            return flushSucceeds && SyncFileSystem(path);
        };
        return BackupThreadProc(host, options);
    }

    std::size_t CopyOkLines(const std::vector<std::string>& log) const {
        return static_cast<std::size_t>(
            std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.ends_with(kOk); }));
    }

    std::uint32_t busyBudgetMs = 10000;
    std::vector<CFlushCall> flushes;
};

TEST_F(RunEndTest, TheFlushComesOnceAfterTheLastRowAndBeforeTheEndLine) {
    for (int i = 0; i < 5; ++i) Put(src + "/d" + std::to_string(i) + "/f.doc", std::to_string(i));
    for (const int copyWorkers : {0, 2}) {
        SCOPED_TRACE(copyWorkers);
        workers = copyWorkers;
        std::filesystem::remove_all(backup);
        testsupport::MakeDirs(backup);
        flushes.clear();
        host.Reset(backup, {src}, host.entries);

        const CBackupRunSummary summary = RunWithFlush(true);

        ASSERT_TRUE(summary.Complete());
        ASSERT_EQ(flushes.size(), 1u);
        EXPECT_EQ(flushes[0].path, backup + "/");
        EXPECT_EQ(flushes[0].rows, Rows().size());
        EXPECT_EQ(CopyOkLines(flushes[0].log), 5u);
        EXPECT_FALSE(flushes[0].manifestClosed);
        // A long flush is not spent on "Restarting service": the restart comes once it is done.
        EXPECT_FALSE(flushes[0].restarted);
        EXPECT_NE(flushes[0].log.back(), kRestarting);
        EXPECT_TRUE(IsManifestClosed(SetFolder() + "/"));
        EXPECT_EQ(host.Log().back(), kComplete);
    }
}

// The copies may not be on the disk: the set stays open, so the next run looks at it again.
TEST_F(RunEndTest, AFailedFlushLeavesTheManifestOpen) {
    Put(src + "/a.doc", "ay");

    const CBackupRunSummary summary = RunWithFlush(false);

    EXPECT_TRUE(summary.flushFailed);
    EXPECT_FALSE(summary.Complete());
    EXPECT_EQ(flushes.size(), 1u);
    EXPECT_FALSE(IsManifestClosed(SetFolder() + "/"));
    const std::vector<std::string> log = host.Log();
    EXPECT_NE(std::find(log.begin(), log.end(), "Unable to flush the backup folder to disk: " + backup + "/"),
              log.end());
}

// Another connection holds the catalogue for the whole run: the copies are named but have no rows,
// so the manifest must not say that they have.
TEST_F(RunEndTest, ARunWithUnrecordedRowsLeavesTheManifestOpen) {
    Put(src + "/a.doc", "ay");
    Put(src + "/sub/b.doc", "bee");
    { ASSERT_TRUE(CCatalogue::Open(catalogue)); }
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(catalogue.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    busyBudgetMs = 200;

    const CBackupRunSummary summary = RunWithFlush(true);
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    EXPECT_EQ(summary.unrecorded, 2);
    EXPECT_EQ(flushes.size(), 1u);
    EXPECT_EQ(testsupport::FolderNames(TypeFolder()).size(), 2u);
    EXPECT_FALSE(IsManifestClosed(SetFolder() + "/"));
}

}  // namespace
