// Files that cannot be read, a backup folder that fills up, a catalogue that stops taking rows,
// names at the file system's limit and type folders that cannot be made.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "engine/manifest/Manifest.h"
#include "engine/run/CopyPipeline.h"
#include "tests/engine/run/RunFixture.h"
#include "tests/engine/run/WriterProcess.h"

using namespace runtest;
using testsupport::ReadFile;

namespace {

class BackupFaultsTest : public RunFixture {};

TEST_F(BackupFaultsTest, FileHeldOpenForWritingElsewhereIsLoggedAndNotRecorded) {
    Put(src + "/busy.doc", "being written");
    Put(src + "/sub/free.doc", "free");
    CWriterProcess writer(src + "/busy.doc");
    ASSERT_TRUE(writer.holding());

    const CBackupRunSummary summary = Run();

    const std::vector<std::string> log = host.Log();
    EXPECT_NE(std::find(log.begin(), log.end(), src + "/busy.doc" + kCannotRead), log.end());
    const std::vector<CBackupRow> rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].fileName, "free.doc");
    EXPECT_FALSE(testsupport::Exists(TypeFolder() + "/busy.doc"));
    EXPECT_EQ(summary.unreadable, 1);
    EXPECT_FALSE(summary.Complete());
}

// A FIFO found by the scan, or one put in a file's place after the scan, must not block the run.
TEST_F(BackupFaultsTest, FifoWithAMatchingNameIsSkippedWithoutBlocking) {
    ASSERT_EQ(mkfifo((src + "/pipe.doc").c_str(), 0600), 0);
    Put(src + "/sub/real.doc", "real");
    Put(src + "/swapped.doc", "becomes a FIFO");
    // Copied on the run's own thread, so the swap below comes before the file is opened; copy
    // workers would have read it ahead.
    workers = 0;
    host.onLog = [&](const std::string& line) {
        if (line == src + "/sub/real.doc" + kOk) {
            std::filesystem::remove(src + "/swapped.doc");
            mkfifo((src + "/swapped.doc").c_str(), 0600);
        }
    };

    const CBackupRunSummary summary = Run();

    const std::vector<std::string> log = host.Log();
    EXPECT_NE(std::find(log.begin(), log.end(), src + "/swapped.doc" + kCannotRead), log.end());
    EXPECT_EQ(summary.copied, 1);
    EXPECT_EQ(summary.unreadable, 1);
    ASSERT_EQ(Rows().size(), 1u);
    EXPECT_EQ(Rows()[0].fileName, "real.doc");
    EXPECT_FALSE(testsupport::Exists(TypeFolder() + "/pipe.doc"));
    EXPECT_EQ(log.back(), kComplete);
}

// A source that changes while it is copied is copied once more; one that changes again is reported
// and gets neither a copy nor a row. The copies are told to have changed by a script in place of a
// real writer, which could not be timed to fall inside a copy.
TEST_F(BackupFaultsTest, SourceThatChangesDuringItsCopyIsCopiedAgainOrReported) {
    struct Case {
        int changes;  // how many tries of the first file's copy find it changed
        int copyWorkers;
        bool recorded;
    };
    for (const Case& c : {Case{1, 0, true}, Case{1, 4, true}, Case{2, 0, false}, Case{2, 4, false}}) {
        SCOPED_TRACE(std::to_string(c.changes) + " changes, " + std::to_string(c.copyWorkers) + " workers");
        std::filesystem::remove_all(backup);
        std::filesystem::remove(catalogue);
        testsupport::MakeDirs(backup);
        Put(src + "/sub/moving.doc", "moving");  // subfolders first: the first record
        Put(src + "/still.doc", "still");
        host.Reset(backup, {src}, host.entries);
        std::atomic<int> tries{0};
        CCopyPipelineHooks hooks;
        hooks.afterStage = [&](std::size_t index, CStagedResult& staged) {
            if (index != 0 || tries.fetch_add(1) >= c.changes) return;
            staged.copy.Discard();
            staged.result = CopyResult{CopyStatus::SourceChanged, 0};
        };
        EXPECT_TRUE(TakeRunLock());
        CBackupRunOptions options;
        options.cataloguePath = catalogue;
        options.clock = &clock;
        options.copyWorkers = c.copyWorkers;
        options.pipelineHooks = &hooks;

        const CBackupRunSummary summary = BackupThreadProc(host, options);

        const std::vector<std::string> log = host.Log();
        const std::string moving = src + "/sub/moving.doc";
        const std::string line =
            moving + (c.recorded ? kOk : " Copy Failed, the file changed while it was copied");
        EXPECT_EQ(std::count(log.begin(), log.end(), line), 1);
        EXPECT_EQ(log.back(), kComplete);
        EXPECT_EQ(summary.Complete(), c.recorded);
        EXPECT_EQ(summary.changedWhileCopied, c.recorded ? 0 : 1);
        std::vector<std::string> sources;
        for (const CBackupRow& row : Rows()) sources.push_back(row.filePath);
        EXPECT_EQ(std::count(sources.begin(), sources.end(), moving), c.recorded ? 1 : 0);
        EXPECT_EQ(testsupport::Exists(TypeFolder() + "/moving.doc"), c.recorded);
        if (c.recorded) {
            EXPECT_EQ(ReadFile(TypeFolder() + "/moving.doc"), "moving");
        }
        EXPECT_EQ(ReadFile(TypeFolder() + "/still.doc"), "still");
    }
}

// A disk that fills during the run ends the copying at the first copy that does not fit, with one
// line counting the files left (those of a later source folder too), instead of a failure line for
// each. What was copied before keeps its rows and manifest lines; nothing half written stays, and
// the run is not complete.
TEST_F(BackupFaultsTest, FullBackupFolderEndsTheCopyingWithOneLineAndKeepsWhatWasCopied) {
    const struct {
        const char* what;
        int laterFiles;  // files of a second source folder, after the one that fills the disk
        int workers;
    } cases[] = {{"one source folder", 0, -1}, {"a second source folder", 3, -1}, {"no copy workers", 3, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TmpfsMount disk("512k");
        if (!disk.ok()) GTEST_SKIP() << "tmpfs cannot be mounted here";
        testsupport::TempDir other;
        const std::string block(100 * 1024, 'b');
        for (int i = 0; i < 8; ++i)
            Put(src + "/d" + std::to_string(i) + "/f" + std::to_string(i) + ".doc", block + char('0' + i));
        for (int i = 0; i < c.laterFiles; ++i) Put(other / ("later" + std::to_string(i) + ".doc"), "later");
        std::vector<std::string> rows = {src};
        if (c.laterFiles > 0) rows.push_back(other.path());
        host.Reset(disk.path(), rows, host.entries);
        workers = c.workers;
        for (const char* end : {"", "-wal", "-shm"}) std::filesystem::remove(catalogue + end);

        const CBackupRunSummary summary = Run();

        EXPECT_GT(summary.copied, 0);
        EXPECT_LT(summary.copied, 8);
        EXPECT_EQ(summary.copyFailed, 0);
        EXPECT_EQ(summary.notCopiedFull, 8 - summary.copied + c.laterFiles);
        EXPECT_FALSE(summary.Complete());
        const std::string type = disk.path() + "/" + kStamp + "/DOC";
        // Every name in the type folder is a complete copy with its row and its manifest line.
        const std::string manifest = ReadFile(disk.path() + "/" + kStamp + "/" + kManifestFileName);
        std::size_t files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(type)) {
            ++files;
            const std::string name = entry.path().filename();
            EXPECT_EQ(ReadFile(entry.path()), block + name[1]) << name;
            EXPECT_NE(manifest.find("\t" + name + "\t"), std::string::npos) << name;
        }
        EXPECT_EQ(files, static_cast<std::size_t>(summary.copied));
        EXPECT_EQ(Rows().size(), files);
        const std::vector<std::string> log = host.Log();
        EXPECT_EQ(
            std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.ends_with(kFailed); }),
            0);
        const std::string full =
            "Backup folder is full: " + std::to_string(summary.notCopiedFull) + " files not copied";
        EXPECT_EQ(std::count(log.begin(), log.end(), full), 1);
        EXPECT_EQ(std::count_if(log.begin(), log.end(),
                                [](const std::string& l) { return l.find("later") != std::string::npos; }),
                  0)
            << "the files after the full disk are not tried";
        EXPECT_EQ(log.back(), kComplete);
    }
}

TEST_F(BackupFaultsTest, RowThatCannotBeInsertedIsLoggedAndTheRunGoesOn) {
    testsupport::TmpfsMount disk("256k");
    if (!disk.ok()) GTEST_SKIP() << "tmpfs cannot be mounted here";
    const std::string path = disk.path() + "/db.sqlite";
    { ASSERT_TRUE(CCatalogue::Open(path)); }
    Put(src + "/a.doc", "ay");
    Put(src + "/sub/b.doc", "bee");
    // The catalogue is open by now; filling its disk makes every insert fail.
    host.onStop = [&] { disk.Fill(); };
    EXPECT_TRUE(TakeRunLock());
    CBackupRunOptions options;
    options.cataloguePath = path;
    options.clock = &clock;

    const CBackupRunSummary summary = BackupThreadProc(host, options);

    EXPECT_EQ(summary.unrecorded, 2);
    const std::vector<std::string> log = host.Log();
    EXPECT_NE(std::find(log.begin(), log.end(), src + "/a.doc Copy OK, but not recorded in database"),
              log.end());
    EXPECT_EQ(log.back(), kComplete);
    EXPECT_EQ(ReadFile(TypeFolder() + "/b.doc"), "bee");
    EXPECT_FALSE(IsRunLockHeld());
}

// Another process holding a write transaction for the whole run: the run waits for it only up to
// its budget in all, then reports every further row as not recorded at once. (The run's clock is
// the fixed one, so the waiting shows as the sleeps asked of it.)
TEST_F(BackupFaultsTest, CatalogueHeldByAnotherWriterCostsTheRunNoMoreThanItsBusyBudget) {
    constexpr int kFiles = 7;
    for (int i = 0; i < kFiles; ++i) Put(src + "/d" + std::to_string(i) + "/f.doc", std::to_string(i));
    { ASSERT_TRUE(CCatalogue::Open(catalogue)); }
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(catalogue.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_TRUE(TakeRunLock());
    CBackupRunOptions options;
    options.cataloguePath = catalogue;
    options.clock = &clock;
    options.catalogueBusyBudgetMs = 200;

    const CBackupRunSummary summary = BackupThreadProc(host, options);
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    EXPECT_EQ(summary.unrecorded, kFiles);
    const std::vector<std::string> log = host.Log();
    EXPECT_EQ(std::count_if(
                  log.begin(), log.end(),
                  [](const std::string& l) { return l.ends_with(" Copy OK, but not recorded in database"); }),
              kFiles);
    EXPECT_EQ(log.back(), kComplete);
    EXPECT_EQ(testsupport::FolderNames(TypeFolder()).size(), static_cast<std::size_t>(kFiles));
    std::uint64_t waited = 0;
    for (const std::uint32_t ms : clock.Sleeps()) waited += ms;
    EXPECT_LE(waited, 200u);
    EXPECT_TRUE(Rows().empty());
}

TEST_F(BackupFaultsTest, NameAtTheLengthLimitIsShortenedToTakeItsNumber) {
    const std::string name = std::string(251, 'n') + ".doc";
    const std::string other = tmp / "other";
    Put(src + "/" + name, "first");
    Put(other + "/" + name, "second");
    host.rows = {src, other};

    const CBackupRunSummary summary = Run();

    EXPECT_TRUE(summary.Complete());
    const std::string shortened = std::string(250, 'n') + ".doc1";
    const std::vector<CBackupRow> rows = Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].fileName, name);
    EXPECT_EQ(rows[1].backupName, shortened);
    EXPECT_EQ(rows[1].backupPath, TypeFolder() + "/" + shortened);
    EXPECT_EQ(ReadFile(TypeFolder() + "/" + shortened), "second");
}

TEST_F(BackupFaultsTest, NameTakenByAFolderOrAFifoGoesOnToTheNextNumber) {
    Put(src + "/a.doc", "ay");
    testsupport::MakeDirs(TypeFolder() + "/a.doc");
    ASSERT_EQ(mkfifo((TypeFolder() + "/a.doc1").c_str(), 0600), 0);

    Run();

    ASSERT_EQ(Rows().size(), 1u);
    EXPECT_EQ(Rows()[0].backupName, "a.doc2");
    EXPECT_EQ(ReadFile(TypeFolder() + "/a.doc2"), "ay");
}

// A backup folder the run cannot use is said so in one line of its own, and the run is not
// complete: a relative one (a hand edit) would be recorded relative to wherever the run happened
// to start, so it is refused before anything is touched; a missing one ends as every run ends.
TEST_F(BackupFaultsTest, BackupFolderThatCannotBeUsedIsReportedAndTheRunIsNotComplete) {
    Put(src + "/a.doc", "ay");
    struct Case {
        const char* name;
        std::string folder;
        std::vector<std::string> log;
    };
    const std::vector<Case> cases = {
        {"relative", "backup/sets", {"Backup folder is not an absolute path: backup/sets"}},
        {"missing",
         tmp / "gone",
         {kAccessSet, kStarting, kServiceBegin, kConnected, "Backup folder not found: " + tmp / "gone",
          "Unable to create dir: " + tmp / "gone/" + kStamp + "/DOC", src + "/a.doc" + kFailed, kRestarting,
          kComplete}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.Reset(c.folder, {src}, host.entries);

        const CBackupRunSummary summary = Run();

        EXPECT_EQ(host.Log(), c.log);
        EXPECT_TRUE(summary.backupFolderUnusable);
        EXPECT_FALSE(summary.Complete());
        EXPECT_TRUE(Rows().empty());
    }
    EXPECT_FALSE(testsupport::Exists(tmp / "gone"));
}

// A host that could not read its source folders (the companion reads them from the catalogue) has
// nothing to back up, and the run must not pass for complete.
TEST_F(BackupFaultsTest, SourceFoldersThatCouldNotBeReadLeaveTheRunIncomplete) {
    host.rows.clear();
    host.sourceFoldersUnread = true;

    const CBackupRunSummary summary = Run();

    EXPECT_TRUE(summary.sourceFoldersUnread);
    EXPECT_FALSE(summary.Complete());
    EXPECT_EQ(host.Log().back(), kComplete);
}

// A type folder that is not there after the attempt is reported once; its copies fail one by one.
TEST_F(BackupFaultsTest, TypeFolderThatCannotBeMadeIsReported) {
    struct Case {
        const char* name;
        std::string backupFolder;
        std::string entry;
        std::string file;
        std::string typeFolder;
    };
    const std::string plainFile = tmp / "plain";
    testsupport::WriteFile(plainFile, "");
    const std::vector<Case> cases = {
        {"backup folder under a regular file", plainFile + "/sets", "Word (*.doc)", "a.doc",
         plainFile + "/sets/" + kStamp + "/DOC"},
        // ".." as a folder would put the copies beside the set folder.
        {"type that names the parent", backup, "Dots (*...)", "a...", backup + "/" + kStamp + "/.."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(src);
        Put(src + "/" + c.file, "x");
        host.Reset(c.backupFolder, {src}, {{c.entry, true}});

        const CBackupRunSummary summary = Run();

        const std::vector<std::string> log = host.Log();
        EXPECT_NE(std::find(log.begin(), log.end(), "Unable to create dir: " + c.typeFolder), log.end());
        EXPECT_NE(std::find(log.begin(), log.end(), src + "/" + c.file + kFailed), log.end());
        EXPECT_EQ(summary.copyFailed, 1);
        EXPECT_EQ(log.back(), kComplete);
    }
    EXPECT_FALSE(testsupport::Exists(backup + "/a..."));
}

}  // namespace

namespace {

// A notification names the first few problems; a run with many keeps only those, in log order.
TEST_F(BackupFaultsTest, SummaryNamesTheFirstFiveProblemsAndCountsThemAll) {
    Put(src + "/good.doc", "good");
    std::vector<std::string> missing;
    for (int i = 0; i < 7; ++i) {
        missing.push_back(tmp / ("gone" + std::to_string(i)) + "/");
        host.rows.push_back(missing.back());
    }

    const CBackupRunSummary summary = Run();

    EXPECT_EQ(summary.problemNames, std::vector<std::string>(missing.begin(), missing.begin() + 5));
    EXPECT_EQ(summary.Problems(), 7);
    EXPECT_EQ(summary.copied, 1);
}

TEST_F(BackupFaultsTest, ARunThatCannotStartIsOneProblem) {
    host.backupFolder = tmp / "no-such-folder";
    const CBackupRunSummary summary = Run();
    EXPECT_FALSE(summary.Ran());
    EXPECT_EQ(summary.Problems(), 1);
}

}  // namespace
