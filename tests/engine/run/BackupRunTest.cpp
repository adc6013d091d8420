// The order of a run's steps, its log lines and the rows it writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "engine/manifest/Manifest.h"
#include "engine/run/CopyPipeline.h"
#include "platform/Path.h"
#include "tests/engine/run/RunFixture.h"

using namespace runtest;
using testsupport::Exists;
using testsupport::Mtime;
using testsupport::ReadFile;

namespace {

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

class BackupRunTest : public RunFixture {};

TEST_F(BackupRunTest, CompleteRunLogsEveryStepInOrderAndRecordsEachCopy) {
    Put(src + "/sub/b.doc", "bee", 1200000000);
    Put(src + "/a.doc", "ay", 1200000061);
    Put(src + "/c.txt", "not ticked");

    const CBackupRunSummary summary = Run();

    // Subfolders come before a folder's own files.
    EXPECT_EQ(host.Log(), (std::vector<std::string>{kAccessSet, kStarting, kServiceBegin, kConnected,
                                                    src + "/sub/b.doc" + kOk, src + "/a.doc" + kOk,
                                                    kRestarting, kComplete}));
    // The service is stopped after the catalogue opened and restarted after the copies.
    const std::vector<std::string> calls = host.Calls();
    EXPECT_EQ(calls.front(), "folder");
    const auto at = [&](const std::string& call) {
        return std::find(calls.begin(), calls.end(), call) - calls.begin();
    };
    EXPECT_LT(at("log " + kStarting), at("stop"));
    EXPECT_LT(at("stop"), at("log " + kConnected));
    EXPECT_LT(at("log " + kRestarting), at("restart"));
    EXPECT_LT(at("restart"), at("log " + kComplete));
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "count"), 1);

    EXPECT_TRUE(summary.Complete());
    EXPECT_EQ(summary.copied, 2);
    const std::string type = TypeFolder();
    EXPECT_EQ(
        RowTexts(Rows()),
        RowTexts(std::vector<CBackupRow>{
            {"b.doc", "b.doc", "DOC", src + "/sub/b.doc", type + "/b.doc", kStamp, "2008-01-10 21-20-00"},
            {"a.doc", "a.doc", "DOC", src + "/a.doc", type + "/a.doc", kStamp, "2008-01-10 21-21-01"},
        }));
    EXPECT_EQ(ReadFile(type + "/b.doc"), "bee");
    EXPECT_EQ(Mtime(type + "/a.doc"), 1200000061);
    // Only the ticked type got a folder.
    EXPECT_EQ(Entries(SetFolder()), (std::vector<std::string>{"DOC", kManifestFileName}));
}

// Thousands of copies of one name: each takes the next number, and settling the clashes costs a
// few presence tests per copy, not one per number taken before it.
TEST_F(BackupRunTest, ManyCopiesOfOneNameTakeTheNextNumbersAtAConstantCostEach) {
    constexpr int kFiles = 3000;
    for (int i = 0; i < kFiles; ++i) Put(src + "/d" + std::to_string(i) + "/report.doc", std::to_string(i));

    const CBackupRunSummary summary = Run();

    EXPECT_TRUE(summary.Complete());
    const std::vector<CBackupRow> rows = Rows();
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kFiles));
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const std::string expected = "report.doc" + (k == 0 ? std::string() : std::to_string(k));
        ASSERT_EQ(rows[k].backupName, expected);
        ASSERT_EQ(ReadFile(TypeFolder() + "/" + expected), ReadFile(rows[k].filePath));
    }
    EXPECT_LE(summary.clashProbes, 2u * kFiles);
}

TEST_F(BackupRunTest, NoTickedEntryStillStopsAndRestartsButCreatesNothing) {
    Put(src + "/a.doc", "ay");
    host.entries = {{"Word documents (*.doc)", false}, {"", true}};

    const CBackupRunSummary summary = Run();

    EXPECT_EQ(host.Log(), (std::vector<std::string>{kAccessSet, kStarting, kServiceBegin, kConnected,
                                                    kRestarting, kComplete}));
    const std::vector<std::string> calls = host.Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "stop"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "restart"), 1);
    EXPECT_TRUE(Entries(backup).empty());
    EXPECT_TRUE(Rows().empty());
    EXPECT_TRUE(summary.Complete());
}

TEST_F(BackupRunTest, EntryWithoutMatchesStillMakesItsEmptyTypeFolder) {
    host.entries = {{"Text files (*.txt)", true}};
    Run();
    EXPECT_TRUE(std::filesystem::is_directory(TypeFolder("TXT")));
    EXPECT_TRUE(Entries(TypeFolder("TXT")).empty());
}

TEST_F(BackupRunTest, SameNameFromTwoSourcesIsNumberedAndEachRowKeepsItsOwnFileDate) {
    const std::string other = tmp / "other";
    Put(src + "/report.doc", "first", 1200000000);
    Put(other + "/report.doc", "second", 1200003600);
    host.rows = {src, other};

    Run();

    const std::string type = TypeFolder();
    EXPECT_EQ(RowTexts(Rows()), RowTexts(std::vector<CBackupRow>{
                                    {"report.doc", "report.doc", "DOC", src + "/report.doc",
                                     type + "/report.doc", kStamp, "2008-01-10 21-20-00"},
                                    {"report.doc", "report.doc1", "DOC", other + "/report.doc",
                                     type + "/report.doc1", kStamp, "2008-01-10 22-20-00"},
                                }));
    EXPECT_EQ(ReadFile(type + "/report.doc1"), "second");
    EXPECT_EQ(Mtime(type + "/report.doc1"), 1200003600);
}

// The same file reached twice (a source inside another, or two entries of one type) is copied
// twice into one shared type folder.
TEST_F(BackupRunTest, FileReachedTwiceIsCopiedTwiceIntoOneTypeFolder) {
    struct Case {
        const char* name;
        std::vector<std::string> rows;
        std::vector<CTypeEntry> entries;
    };
    const std::string inner = src + "/inner";
    const std::vector<Case> cases = {
        {"nested sources", {src, inner}, {{"Word (*.doc)", true}}},
        {"two entries, one type", {src}, {{"Word (*.doc)", true}, {"Old Word (*.DOC)", true}}},
    };
    Put(inner + "/x.doc", "x");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(backup);
        std::filesystem::remove(catalogue);
        testsupport::MakeDirs(backup);
        host.Reset(backup, c.rows, c.entries);

        Run();

        EXPECT_EQ(Entries(SetFolder()), (std::vector<std::string>{"DOC", kManifestFileName}));
        EXPECT_EQ(Entries(TypeFolder()), (std::vector<std::string>{"x.doc", "x.doc1"}));
        const std::vector<CBackupRow> rows = Rows();
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0].filePath, inner + "/x.doc");
        EXPECT_EQ(rows[1].filePath, inner + "/x.doc");
        EXPECT_EQ(rows[1].backupName, "x.doc1");
    }
}

TEST_F(BackupRunTest, TwoRunsInOneSecondShareTheSetAndNumberTheSecondCopies) {
    Put(src + "/a.doc", "ay");
    Run();
    host.Reset(backup, {src}, {{"Word (*.doc)", true}});
    Run();

    const std::vector<CBackupRow> rows = Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].backupDate, rows[1].backupDate);
    EXPECT_EQ(rows[1].backupName, "a.doc1");
    EXPECT_EQ(Entries(TypeFolder()), (std::vector<std::string>{"a.doc", "a.doc1"}));
}

class BackupFolderFormTest : public RunFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(BackupFolderFormTest, SetFolderSitsDirectlyInTheBackupFolder) {
    Put(src + "/a.doc", "ay");
    host.backupFolder = backup + GetParam();
    host.rows = {src + "/"};  // a row that ends in the separator keeps a single one
    Run();
    ASSERT_EQ(Rows().size(), 1u);
    EXPECT_EQ(Rows()[0].backupPath, backup + "/2008-06-02 07-37-18/DOC/a.doc");
    EXPECT_EQ(Rows()[0].filePath, src + "/a.doc");
}

INSTANTIATE_TEST_SUITE_P(Separator, BackupFolderFormTest, ::testing::Values("", "/"));

TEST_F(BackupRunTest, RowsAreCountedOnceAndReadWhenTheirTurnComes) {
    const std::string one = tmp / "one", two = tmp / "two", three = tmp / "three", four = tmp / "four";
    for (const std::string& folder : {one, two, three, four})
        Put(folder + "/" + BaseName(folder) + ".doc", folder);
    host.rows = {one, two};
    host.onRowRead = [&](int row) {
        if (row == 0) host.rows = {one, three, four};
    };

    Run();

    std::vector<std::string> copied;
    for (const CBackupRow& row : Rows()) copied.push_back(row.fileName);
    // Two rows were counted: the changed second row counts, the added third does not.
    EXPECT_EQ(copied, (std::vector<std::string>{"one.doc", "three.doc"}));
}

TEST_F(BackupRunTest, EmptyRowsAreSkipped) {
    Put(src + "/a.doc", "ay");
    host.rows = {"", src};
    Run();
    EXPECT_EQ(Rows().size(), 1u);
}

TEST_F(BackupRunTest, EmptyBackupFolderShowsTheMessageAndTouchesNothing) {
    host.backupFolder = "";
    const CBackupRunSummary summary = Run();
    EXPECT_EQ(host.Calls(),
              (std::vector<std::string>{"folder", "message Please input a valid Directory", "enable"}));
    EXPECT_FALSE(Exists(catalogue));
    EXPECT_FALSE(summary.Complete());
}

// A catalogue that cannot be opened ends the run before anything is created or stopped, and the
// file is left exactly as it was.
class UnopenableCatalogueTest : public RunFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(UnopenableCatalogueTest, LogsExceptionAndEndsAtOnce) {
    const bool folderInItsPlace = GetParam();
    const std::string garbage(3000, '\x5a');
    if (folderInItsPlace)
        testsupport::MakeDirs(catalogue);
    else
        testsupport::WriteFile(catalogue, garbage);
    Put(src + "/a.doc", "ay");

    const CBackupRunSummary summary = Run();

    EXPECT_EQ(host.Log(), (std::vector<std::string>{kAccessSet, "Exception occurs"}));
    const std::vector<std::string> calls = host.Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "stop"), 0);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "restart"), 0);
    EXPECT_TRUE(Entries(backup).empty());
    EXPECT_FALSE(summary.catalogueOpened);
    if (!folderInItsPlace) {
        EXPECT_EQ(ReadFile(catalogue), garbage);
    }
    EXPECT_FALSE(Exists(catalogue + "-wal"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, UnopenableCatalogueTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? "Folder" : "GarbageBytes";
                         });

TEST_F(BackupRunTest, BackupFolderInsideASourceIsNotBackedUpAgain) {
    Put(src + "/a.doc", "ay");
    host.backupFolder = src + "/sets";
    testsupport::MakeDirs(host.backupFolder);
    Run();
    host.Reset(src + "/sets", {src}, {{"Word (*.doc)", true}});
    clock.Set(clock.Now() + 1);
    Run();
    // The second run found the source file only, not the first run's copy.
    EXPECT_EQ(Rows().size(), 2u);
    EXPECT_EQ(Rows()[1].filePath, src + "/a.doc");
}

// A stop during the run: the copies already named are finished, recorded and logged, the rest
// are not made, and nothing unnamed or hidden is left in the type folder. On the run's own thread
// that is exactly the file in hand; with copy workers, the few named but not yet logged.
class AbortTest : public RunFixture, public testing::WithParamInterface<int> {};

TEST_P(AbortTest, AbortFinishesTheFilesInHandAndEndsAsEveryRunEnds) {
    constexpr int kFiles = 300;
    for (int i = 0; i < kFiles; ++i)
        Put(src + "/f" + std::to_string(i) + ".doc", std::to_string(i) + std::string((i % 7) * 9000, 'x'));
    workers = GetParam();
    // On the run's own thread the stop comes with the first copy's line. With workers, a line comes only
    // after its row's group is committed, which may be many copies later: the stop comes from a worker
    // instead, once a few copies are staged, so that most files are still to do.
    CCopyPipelineHooks hooks;
    if (workers == 0) {
        host.onLog = [&](const std::string& line) {
            if (line.ends_with(kOk)) abort = 1;
        };
    } else {
        hooks.afterStage = [&](std::size_t index, CStagedResult&) {
            if (index == 3) abort = 1;
        };
        pipelineHooks = &hooks;
    }

    const CBackupRunSummary summary = Run();

    EXPECT_TRUE(summary.aborted);
    EXPECT_FALSE(summary.Complete());
    if (workers == 0) {
        EXPECT_EQ(summary.copied, 1);
    } else {
        EXPECT_LT(summary.copied, kFiles / 2);
    }
    const std::vector<CBackupRow> rows = Rows();
    EXPECT_EQ(rows.size(), static_cast<std::size_t>(summary.copied));
    std::set<std::string> recorded;
    for (const CBackupRow& row : rows) {
        recorded.insert(row.backupName);
        EXPECT_EQ(testsupport::ReadFile(row.backupPath), testsupport::ReadFile(row.filePath));
    }
    std::set<std::string> present;
    for (const auto& entry : std::filesystem::directory_iterator(TypeFolder()))
        present.insert(entry.path().filename());
    EXPECT_EQ(present, recorded);
    const std::vector<std::string> log = host.Log();
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.ends_with(kOk); }),
              summary.copied);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], kRestarting);
    EXPECT_NE(log.back(), kComplete);
}

INSTANTIATE_TEST_SUITE_P(Workers, AbortTest, testing::Values(0, 4),
                         [](const auto& param) { return std::to_string(param.param) + "Workers"; });

}  // namespace
