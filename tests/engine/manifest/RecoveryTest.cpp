#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/manifest/Manifest.h"
#include "engine/manifest/Rebuild.h"
#include "engine/manifest/Recovery.h"
#include "engine/manifest/SetListing.h"
#include "engine/manifest/Verify.h"
#include "engine/restore/Restore.h"
#include "platform/StagedCopy.h"
#include "tests/engine/manifest/FileSizeLimit.h"
#include "tests/engine/run/RunFixture.h"

namespace runtest {
namespace {

std::vector<std::vector<std::string>> Sorted(std::vector<std::vector<std::string>> rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
}

bool Logged(const std::vector<std::string>& log, const std::string& part) {
    return std::any_of(log.begin(), log.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

// Runs over a small tree with a clash of names and a name that is not UTF-8, a minute apart.
class RecoveryTest : public RunFixture {
protected:
    RecoveryTest() {
        Put(src + "/a.doc", "alpha");
        Put(src + "/sub/a.doc", "alpha two", 1200000100);
        Put(src + "/sub/odd \xff\t.doc", "odd");
        host.entries = {{"Word documents (*.doc)", true}, {"Text files (*.txt)", true}};
        Put(src + "/notes.txt", "notes");
        // Larger than one buffer of the copy, so its hash is made over several pieces.
        std::string big(300 * 1024 + 7, '\0');
        for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 2654435761u >> 24);
        Put(src + "/big.doc", big);
    }

    std::string StampAfter(int runs) const { return FormatLocalTime(1212392238 + 60 * runs, kStampFormat); }

    void RunAgain() {
        clock.Advance(60 * 1000);
        host.Reset(backup, {src}, host.entries);
        Run();
    }

    std::unique_ptr<CCatalogue> Open() {
        std::unique_ptr<CCatalogue> c = CCatalogue::Open(catalogue);
        EXPECT_TRUE(c);
        return c;
    }

    // Deletes the catalogue rows of `stamp` whose copy's name is `backupName`.
    void DeleteRowsOf(const std::string& stamp, const std::string& backupName) {
        std::unique_ptr<CCatalogue> c = Open();
        std::vector<std::int64_t> ids;
        c->Query(CQueryFilter{}, [&](const CQueryRow& row) {
            if (row.backupDate == stamp && row.backupPath.ends_with("/" + backupName)) ids.push_back(row.id);
        });
        ASSERT_FALSE(ids.empty());
        for (std::int64_t id : ids) ASSERT_TRUE(c->DeleteRow(id));
    }

    std::string ManifestOf(const std::string& stamp) const {
        return backup + "/" + stamp + "/" + kManifestFileName;
    }

    CRecoveryReport Reconcile() {
        std::unique_ptr<CCatalogue> c = Open();
        return ReconcileManifests(*c, backup + "/", [&](const std::string& l) { lines.push_back(l); });
    }

    // Runs `sql` on the catalogue through a connection of its own.
    void Exec(const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(catalogue.c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }

    std::vector<std::string> lines;  // what recovery and rebuild logged

    // What a run killed before its end leaves: no end line.
    // What a run killed before its end leaves: no end line, and no note that its rows are complete.
    void CutOffEndLine(const std::string& stamp) {
        ASSERT_TRUE(Open()->ForgetRun(stamp, ERunOrigin::Recorded));
        StripEndLine(stamp);
    }

    void StripEndLine(const std::string& stamp) {
        const std::string path = backup + "/" + stamp + "/" + kManifestFileName;
        std::string text = testsupport::ReadFile(path);
        ASSERT_TRUE(text.ends_with("\n") && text.find("\nE\t") != std::string::npos);
        text.erase(text.rfind("\nE\t") + 1);
        testsupport::WriteFile(path, text);
    }
};

TEST_F(RecoveryTest, CatalogueDeletedAfterThreeRunsComesBackRowForRow) {
    Run();
    RunAgain();
    RunAgain();
    const auto before = Sorted(RowTexts(Rows()));
    ASSERT_EQ(before.size(), 15u);
    for (const char* suffix : {"", "-wal", "-shm"}) ::unlink((catalogue + suffix).c_str());

    for (int rebuild = 0; rebuild < 2; ++rebuild) {
        SCOPED_TRACE(rebuild == 0 ? "fresh catalogue" : "rebuilt again into the same one");
        std::unique_ptr<CCatalogue> c = Open();
        std::vector<std::string> log;
        const CRecoveryReport report = RebuildCatalogue(
            backup, *c, [&](const std::string& l) { log.push_back(l); }, nullptr);
        c.reset();
        EXPECT_EQ(Sorted(RowTexts(Rows())), before);
        EXPECT_EQ(report.rowsAdded, rebuild == 0 ? 15u : 0u);
        EXPECT_EQ(report.badLines, 0u);
        EXPECT_TRUE(log.empty()) << log.front();
    }
}

TEST_F(RecoveryTest, RowsACutOffRunLeftOutAreRecordedByTheNextRunAndOnlyOnce) {
    Run();
    const auto whole = Sorted(RowTexts(Rows()));
    DeleteRowsOf(kStamp, "a.doc1");
    DeleteRowsOf(kStamp, "notes.txt");
    CutOffEndLine(kStamp);
    // A line written for a copy that was never named.
    CManifestEntry unnamed;
    unnamed.row =
        CBackupRow{"x.doc", "x.doc", "DOC", src + "/x.doc", "DOC/x.doc", kStamp, "2008-01-01 00-00-00"};
    testsupport::WriteFile(
        SetFolder() + "/" + kManifestFileName,
        testsupport::ReadFile(SetFolder() + "/" + kManifestFileName) + FormatManifestEntry(unnamed));

    RunAgain();
    EXPECT_TRUE(Logged(host.Log(), "Recovered 2 catalogue rows from the manifests of earlier backups"));
    std::vector<std::vector<std::string>> firstSet;
    for (const auto& row : RowTexts(Rows()))
        if (row[5] == kStamp) firstSet.push_back(row);
    EXPECT_EQ(Sorted(firstSet), whole);

    // Once recorded, the set is left alone: a row the user deletes stays deleted.
    DeleteRowsOf(kStamp, "notes.txt");
    RunAgain();
    EXPECT_FALSE(Logged(host.Log(), "Recovered"));
    EXPECT_EQ(Rows().size(), whole.size() * 3 - 1);
}

TEST_F(RecoveryTest, VerifyFindsAFlippedByteAndALostCopyByName) {
    Run();
    std::unique_ptr<CCatalogue> c = Open();
    std::vector<std::string> log;
    const auto verify = [&] {
        log.clear();
        return VerifySets(
            backup, kStamp, c.get(), [&](const std::string& l) { log.push_back(l); }, nullptr, nullptr);
    };
    const CVerifyReport sound = verify();
    EXPECT_TRUE(sound.AllSound()) << DescribeVerify(sound);
    EXPECT_EQ(sound.sound, 5u);

    const std::string flipped = TypeFolder() + "/a.doc1";
    std::string bytes = testsupport::ReadFile(flipped);
    bytes[3] ^= 0x01;
    testsupport::WriteFile(flipped, bytes);
    ASSERT_EQ(::unlink((TypeFolder("TXT") + "/notes.txt").c_str()), 0);

    const CVerifyReport bad = verify();
    EXPECT_FALSE(bad.AllSound());
    EXPECT_EQ(bad.damaged, 1u);
    EXPECT_EQ(bad.missing, 1u);
    EXPECT_EQ(bad.sound, 3u);
    EXPECT_TRUE(Logged(log, "Damaged: " + flipped));
    EXPECT_TRUE(Logged(log, "Missing: " + TypeFolder("TXT") + "/notes.txt"));
}

TEST_F(RecoveryTest, EveryVersionOfOneFileNewestFirst) {
    Run();
    Put(src + "/sub/a.doc", "changed");
    RunAgain();
    RunAgain();
    std::unique_ptr<CCatalogue> c = Open();
    std::vector<CQueryRow> versions;
    ASSERT_TRUE(ListVersions(*c, src + "/sub/a.doc", versions));
    ASSERT_EQ(versions.size(), 3u);
    EXPECT_EQ(versions[0].backupDate, StampAfter(2));
    EXPECT_EQ(versions[1].backupDate, StampAfter(1));
    EXPECT_EQ(versions[2].backupDate, kStamp);
    for (const CQueryRow& v : versions) EXPECT_EQ(v.filePath, src + "/sub/a.doc");
    EXPECT_EQ(testsupport::ReadFile(versions[0].backupPath), "changed");
}

TEST_F(RecoveryTest, SetWithoutManifestIsReadFromItsFolderNamesAndReported) {
    const std::string old = backup + "/2001-02-03 04-05-06";
    Put(old + "/TXT/letter.txt", "old letter", 981000000);
    Put(backup + "/not a set/TXT/stray.txt", "stray");
    std::unique_ptr<CCatalogue> c = Open();
    std::vector<std::string> log;
    const CRecoveryReport report = RebuildCatalogue(
        backup, *c, [&](const std::string& l) { log.push_back(l); }, nullptr);
    c.reset();

    EXPECT_EQ(report.setsWithoutManifest, 1u);
    EXPECT_TRUE(Logged(log, "No manifest in " + old + "/: 1 rows made from the folder names"));
    EXPECT_EQ(RowTexts(Rows()), (std::vector<std::vector<std::string>>{
                                    {"letter.txt", "letter.txt", "TXT", "", old + "/TXT/letter.txt",
                                     "2001-02-03 04-05-06", FormatLocalTime(981000000, kStampFormat)}}));
}

// Anyone who can write to the backup disk can leave a set there that looks cut off; what its lines
// name would be restored over the files they name.
TEST_F(RecoveryTest, SetThatNoRunOfOursStartedIsNeverRecovered) {
    Run();
    const std::string planted = "2099-12-31 23-59-59";
    const std::string plantedSet = backup + "/" + planted;
    Put(plantedSet + "/TXT/file", "planted bytes");
    CManifestEntry entry;
    entry.row =
        CBackupRow{"file", "file", "TXT", "/some/victim/file", "TXT/file", planted, "2099-01-01 00-00-00"};
    entry.size = 13;
    entry.hash = HashBytes("planted bytes");
    const std::string manifest = std::string(kManifestHeader) + "\n" + FormatManifestEntry(entry);
    testsupport::WriteFile(ManifestOf(planted), manifest);

    RunAgain();
    EXPECT_FALSE(Logged(host.Log(), "Recovered"));
    // A run of ours cut off beside it is still recovered, and only that one.
    DeleteRowsOf(StampAfter(1), "notes.txt");
    CutOffEndLine(StampAfter(1));
    RunAgain();
    EXPECT_TRUE(Logged(host.Log(), "Recovered 1 catalogue rows from the manifests of earlier backups"));
    for (const CBackupRow& row : Rows()) EXPECT_NE(row.filePath, "/some/victim/file");
    EXPECT_EQ(testsupport::ReadFile(ManifestOf(planted)), manifest);
}

// A set of our own whose run recorded every copy: someone who strips its end line and adds a line for
// a copy of their own gets nothing into the catalogue. A second run of the same second that is cut off
// in that set is still recovered.
TEST_F(RecoveryTest, SetWhoseRunRecordedEveryCopyIsNotReadAgainWhateverItsManifestSaysLater) {
    Run();
    const std::size_t rows = Rows().size();
    StripEndLine(kStamp);
    Put(TypeFolder("TXT") + "/file", "planted bytes");
    CManifestEntry entry;
    entry.row = CBackupRow{"file", "file", "TXT", src + "/file", "TXT/file", kStamp, "2099-01-01 00-00-00"};
    entry.size = 13;
    entry.hash = HashBytes("planted bytes");
    testsupport::WriteFile(ManifestOf(kStamp),
                           testsupport::ReadFile(ManifestOf(kStamp)) + FormatManifestEntry(entry));
    const CRecoveryReport tampered = Reconcile();
    EXPECT_EQ(tampered.rowsAdded, 0u);
    EXPECT_EQ(Rows().size(), rows);

    // The same second again: the second run's rows, lost to a kill, come back from its lines.
    Put(src + "/late.doc", "late");
    Run();
    DeleteRowsOf(kStamp, "late.doc");
    CutOffEndLine(kStamp);
    EXPECT_EQ(Reconcile().rowsAdded, 1u);
}

// A rebuild notes a set as read from the disk only where it made rows of it: a rebuild over a complete
// catalogue leaves every set as its run left it.
TEST_F(RecoveryTest, RebuildNotesOnlyTheSetsItMadeRowsOf) {
    Run();
    RunAgain();
    const auto rebuilt = [&] {
        std::vector<std::string> stamps;
        EXPECT_TRUE(
            Open()->ReadRunStamps(ERunOrigin::Rebuild, [&](const std::string& s) { stamps.push_back(s); }));
        return stamps;
    };
    std::unique_ptr<CCatalogue> c = Open();
    RebuildCatalogue(backup, *c, nullptr, nullptr);
    EXPECT_TRUE(rebuilt().empty());
    DeleteRowsOf(StampAfter(1), "notes.txt");
    RebuildCatalogue(backup, *c, nullptr, nullptr);
    EXPECT_EQ(rebuilt(), std::vector<std::string>{StampAfter(1)});
}

// A run still writing its set has copies whose rows are on their way: recovery would record them
// twice and close the manifest in the middle of the run.
TEST_F(RecoveryTest, SetThatALiveWriterHoldsIsLeftToItsRun) {
    Run();
    DeleteRowsOf(kStamp, "notes.txt");
    CutOffEndLine(kStamp);
    const std::string cut = testsupport::ReadFile(ManifestOf(kStamp));
    {
        CManifestWriter live;
        ASSERT_EQ(live.Open(CTargetFolder(SetFolder())), 0);
        const CRecoveryReport held = Reconcile();
        EXPECT_EQ(held.sets, 0u);
        EXPECT_EQ(held.rowsAdded, 0u);
        EXPECT_EQ(testsupport::ReadFile(ManifestOf(kStamp)), cut);
    }
    EXPECT_EQ(Reconcile().rowsAdded, 1u);
    EXPECT_TRUE(IsManifestClosed(SetFolder() + "/"));
    EXPECT_TRUE(lines.empty()) << lines.front();
}

// An end line says every copy above it has its row: not while the catalogue refuses them, neither
// row by row nor at the commit; and rows of a commit that failed are not counted as added.
TEST_F(RecoveryTest, SetStaysOpenWhileTheCatalogueCannotTakeItsRows) {
    Run();
    const std::size_t whole = Rows().size();
    DeleteRowsOf(kStamp, "notes.txt");
    DeleteRowsOf(kStamp, "a.doc1");
    CutOffEndLine(kStamp);
    const std::string cut = testsupport::ReadFile(ManifestOf(kStamp));
    enum class EFault { InsertRefused, CommitFails };
    for (const EFault fault : {EFault::InsertRefused, EFault::CommitFails}) {
        SCOPED_TRACE(fault == EFault::InsertRefused ? "insert refused" : "commit fails");
        if (fault == EFault::InsertRefused)
            Exec(
                "CREATE TRIGGER Refuse BEFORE INSERT ON TableMain BEGIN SELECT RAISE(ABORT, 'refused'); END");
        CRecoveryReport report;
        {
            // A fresh connection's log is empty, so the commit is the first write that grows a file.
            std::unique_ptr<CCatalogue> c = Open();
            std::optional<CFileSizeLimit> full;
            if (fault == EFault::CommitFails) {
                full.emplace(0);
                ASSERT_TRUE(full->ok());
            }
            report = ReconcileManifests(*c, backup + "/", [&](const std::string& l) { lines.push_back(l); });
        }
        EXPECT_EQ(report.rowsAdded, 0u);
        EXPECT_EQ(report.insertsFailed, 2u);
        EXPECT_EQ(testsupport::ReadFile(ManifestOf(kStamp)), cut);
        EXPECT_EQ(Rows().size(), whole - 2);
        if (fault == EFault::InsertRefused) Exec("DROP TRIGGER Refuse");
    }
    const CRecoveryReport mended = Reconcile();
    EXPECT_EQ(mended.rowsAdded, 2u);
    EXPECT_EQ(Rows().size(), whole);
    EXPECT_TRUE(IsManifestClosed(SetFolder() + "/"));
}

// A manifest whose header is not this program's is not made to look like one of ours.
TEST_F(RecoveryTest, ManifestWithoutOurHeaderGetsNoEndLine) {
    Run();
    DeleteRowsOf(kStamp, "notes.txt");
    CutOffEndLine(kStamp);
    const std::string cut = testsupport::ReadFile(ManifestOf(kStamp));
    const std::string body = cut.substr(cut.find('\n') + 1);
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"unknown version", "quillarc-manifest 9\n" + body},
        {"no header", body},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::WriteFile(ManifestOf(kStamp), c.text);
        EXPECT_EQ(Reconcile().rowsAdded, 0u);
        EXPECT_EQ(testsupport::ReadFile(ManifestOf(kStamp)), c.text);
    }
}

// A copy is known by its set and its path inside it: the same backup folder read under another
// spelling, through a link, or mounted elsewhere keeps one row per copy, naming it as read last.
TEST_F(RecoveryTest, RebuildUnderAnotherSpellingOfTheBackupFolderMovesRowsInsteadOfDoublingThem) {
    Run();
    const std::size_t count = Rows().size();
    const std::string link = tmp / "link";
    ASSERT_EQ(::symlink(backup.c_str(), link.c_str()), 0);
    const std::string moved = tmp / "moved";
    const struct {
        std::string folder;
        std::string prefix;  // of every row's BackupPath afterwards
    } spellings[] = {
        {backup, backup + "/"},         {backup + "/.", backup + "/./"},
        {backup + "//", backup + "//"}, {link, link + "/"},
        {moved, moved + "/"},
    };
    for (const auto& spelling : spellings) {
        SCOPED_TRACE(spelling.folder);
        if (spelling.folder == moved) {
            ASSERT_EQ(std::rename(backup.c_str(), moved.c_str()), 0);
        }
        std::unique_ptr<CCatalogue> c = Open();
        const CRecoveryReport report = RebuildCatalogue(
            spelling.folder, *c, [&](const std::string& l) { lines.push_back(l); }, nullptr);
        c.reset();
        EXPECT_EQ(report.rowsAdded, 0u);
        EXPECT_EQ(report.rowsThere, count);
        const std::vector<CBackupRow> rows = Rows();
        EXPECT_EQ(rows.size(), count);
        for (const CBackupRow& row : rows) {
            EXPECT_TRUE(row.backupPath.starts_with(spelling.prefix + kStamp + "/")) << row.backupPath;
            EXPECT_TRUE(testsupport::Exists(row.backupPath)) << row.backupPath;
        }
    }
    EXPECT_TRUE(lines.empty()) << lines.front();
}

}  // namespace
}  // namespace runtest
