/*
 * Drives RestoreByDate from start to finish against a real catalogue file and real backup copies
 * in a temporary folder. A test that needs data seeds rows and copies through the fixture, then a
 * Yes is queued and the restore runs for one stamp and a list of ticked entries. The checks
 * compare the files on disk, the returned report and the exact order of prompt texts. The answer
 * has to be queued before the call, because the caution question comes first.
 */
#include "tests/engine/restore/RestoreFixture.h"

namespace restoretest {
namespace {

using testsupport::Exists;
using testsupport::Mtime;
using testsupport::ReadFile;
using testsupport::TmpfsMount;
using testsupport::WriteFile;

// A stamp is both the backup date in a row and the name of the set folder under "backup/", so
// these two keep their rows and copies apart.
constexpr const char* kRun1 = "2008-06-02 09-37-18";
constexpr const char* kRun2 = "2008-06-03 10-00-00";

class RestoreByDateTest : public RestoreTest {
protected:
    // Queues a single Yes, for the caution question, and passes the fixture's own catalogue. A
    // test that needs another catalogue path calls RestoreByDate itself and queues its own answer.
    CRestoreReport Run(const std::string& stamp, const std::vector<CTypeEntry>& entries) {
        m_prompts.Answer(PromptAnswer::Yes);
        return RestoreByDate(stamp, entries, Db(), m_prompts);
    }
};

TEST_F(RestoreByDateTest, RestoresTheTickedTypesOfTheChosenRunOnly) {
    AddBackup("DOC", kRun1, Path("docs/a.doc"), "a1");
    AddBackup("DOC", kRun1, Path("docs/deep/b.doc"), "b1");
    AddBackup("DOC", kRun2, Path("docs/c.doc"), "c2");  // another run
    AddBackup("XLS", kRun1, Path("docs/d.xls"), "d1");  // an unticked type
    AddBackup("TXT", kRun1, Path("docs/e.txt"), "e1");  // the ticked entry with an empty label is not walked
    // Only "docs" is made, so a.doc has a current file to be replaced, while "docs/deep" has to be
    // created by the restore.
    testsupport::MakeDirs(Path("docs"));
    WriteFile(Path("docs/a.doc"), "current a");

    const CRestoreReport report = Run(kRun1, {{"Word(*.doc)", true},
                                              {"Excel(*.xls)", false},
                                              {"", true},
                                              {"Text(*.txt", true},  // cuts to "*.tx": type TX, no rows
                                              {"Pictures(*.jpg)", true}});
    // The ticked types TX and JPG find no rows, yet the run still ends as complete: finding
    // nothing is not a failure. The count of 2 is a.doc plus b.doc.
    EXPECT_EQ(m_prompts.Texts(), (std::vector<std::string>{kRestoreCautionText, kRestoreCompleteText}));
    EXPECT_EQ(report.files, 2u);
    EXPECT_EQ(ReadFile(Path("docs/a.doc")), "a1");
    EXPECT_EQ(ReadFile(Path("docs/deep/b.doc")), "b1");
    EXPECT_FALSE(Exists(Path("docs/c.doc")));
    EXPECT_FALSE(Exists(Path("docs/d.xls")));
    EXPECT_FALSE(Exists(Path("docs/e.txt")));
}

TEST_F(RestoreByDateTest, NoTickedEntryOpensAndClosesTheCatalogue) {
    // Without this precondition, the later check that the catalogue exists would not show that the
    // restore created it.
    ASSERT_FALSE(Exists(Db()));
    Run(kRun1, {{"Word(*.doc)", false}, {"", true}});
    EXPECT_EQ(m_prompts.Texts(), (std::vector<std::string>{kRestoreCautionText, kSelectTypesText}));
    EXPECT_TRUE(Exists(Db()));  // opening a missing catalogue creates it
    // IsOpenHere also returns false for a path that does not exist, so this result means something
    // only after the check above.
    EXPECT_FALSE(IsOpenHere(Db()));
}

TEST_F(RestoreByDateTest, TickedTypeWithoutRowsForTheDateCopiesNothing) {
    // The copy goes under "backup/", not to a.doc itself, so a.doc can appear only if the restore
    // writes it.
    AddBackup("DOC", kRun2, Path("a.doc"), "a2");
    const CRestoreReport report = Run(kRun1, {{"Word(*.doc)", true}});
    EXPECT_EQ(m_prompts.Texts(), (std::vector<std::string>{kRestoreCautionText, kRestoreCompleteText}));
    EXPECT_EQ(report.files, 0u);
    EXPECT_FALSE(Exists(Path("a.doc")));
}

TEST_F(RestoreByDateTest, EmptyBackupDateDoesNothingAfterTheQuestion) {
    // A true "confirmed" with a single prompt shows that the date is looked at after the question.
    // The absent database shows that the catalogue was not opened, since opening would have
    // created it.
    const CRestoreReport report = Run("", {{"Word(*.doc)", true}});
    EXPECT_TRUE(report.confirmed);
    EXPECT_EQ(m_prompts.Texts(), (std::vector<std::string>{kRestoreCautionText}));
    EXPECT_FALSE(Exists(Db()));
}

TEST_F(RestoreByDateTest, TwoEntriesOfOneTypeRestoreTheRowsTwice) {
    AddBackup("DOC", kRun1, Path("a.doc"), "a1");
    // "*.doc" and "*.Doc" both come down to type DOC, and entries are not merged. The single row
    // is therefore copied twice and counted as 2, the second copy replacing the first with the
    // same bytes.
    const CRestoreReport report = Run(kRun1, {{"Word(*.doc)", true}, {"Old Word(*.Doc)", true}});
    EXPECT_EQ(report.files, 2u);
    EXPECT_TRUE(report.failedTargets.empty());
    EXPECT_EQ(ReadFile(Path("a.doc")), "a1");
    EXPECT_EQ(m_prompts.Texts().back(), kRestoreCompleteText);
}

// A catalogue that fails is reported as such, never as a finished restore or a missing choice.
TEST_F(RestoreByDateTest, CatalogueThatCannotBeOpenedIsReported) {
    // A regular file stands where the path needs a folder, so the database below it can be neither
    // opened nor created.
    WriteFile(Path("plainfile"), "");
    m_prompts.Answer(PromptAnswer::Yes);
    const CRestoreReport report =
        RestoreByDate(kRun1, {{"Word(*.doc)", true}}, Path("plainfile/db.sqlite"), m_prompts);
    // Stops the test here if a prompt is missing, because the next line indexes the second text.
    ASSERT_EQ(m_prompts.Texts().size(), 2u);
    EXPECT_EQ(m_prompts.Texts()[1], "Database error: " + report.catalogueError);
    EXPECT_NE(report.catalogueError.find("plainfile"), std::string::npos) << report.catalogueError;
}

TEST_F(RestoreByDateTest, CatalogueFailingPartWayIsReportedAndEarlierFilesStayRestored) {
    // One type comes before the failure, one causes it and one follows, in the order of the ticked
    // entries below. The rows go in while TableMain is still a table, as a plain view takes no
    // inserts.
    AddBackup("DOC", kRun1, Path("a.doc"), "a1");
    AddBackup("XLS", kRun1, Path("b.xls"), "b1");
    AddBackup("TXT", kRun1, Path("c.txt"), "c1");
    // Reading the XLS rows fails inside the engine, as a damaged catalogue would.
    ExecSql(Db(),
            "ALTER TABLE TableMain RENAME TO Kept;"
            "CREATE VIEW TableMain AS SELECT ID, FileName, BackupName, FileType, CASE WHEN FileType = 'XLS' "
            "THEN abs(-9223372036854775807 - 1) ELSE FilePath END AS FilePath, BackupPath, BackupDate, "
            "FileDate FROM Kept;");
    // The inner sum is -9223372036854775808, whose absolute value does not fit in 64 bits, so
    // SQLite raises "integer overflow" on the XLS row. DOC and TXT rows take the ELSE branch and
    // read normally.
    const CRestoreReport report =
        Run(kRun1, {{"Word(*.doc)", true}, {"Excel(*.xls)", true}, {"Text(*.txt)", true}});
    EXPECT_EQ(ReadFile(Path("a.doc")), "a1");
    EXPECT_FALSE(Exists(Path("b.xls")));
    EXPECT_FALSE(Exists(Path("c.txt")));  // the walk ends at the failure
    EXPECT_EQ(report.catalogueError, "integer overflow");
    EXPECT_EQ(m_prompts.Texts(),
              (std::vector<std::string>{kRestoreCautionText, "Database error: integer overflow"}));
    EXPECT_EQ(m_prompts.Events().back().message.icon, PromptIcon::Warning);
}

TEST_F(RestoreByDateTest, AbsentCopiesAreSkippedAndReported) {
    AddBackup("DOC", kRun1, Path("a.doc"), "a1");
    AddRowOnly("DOC", kRun1, Path("gone.doc"), Path("backup/nowhere/gone.doc"));
    const CRestoreReport report = Run(kRun1, {{"Word(*.doc)", true}});
    EXPECT_EQ(ReadFile(Path("a.doc")), "a1");
    EXPECT_FALSE(Exists(Path("gone.doc")));
    // The message counts failed rows against all rows found, here 1 of 2, and then names the
    // target, not the missing copy.
    EXPECT_EQ(m_prompts.Texts().back(), "1 of 2 files could not be restored:\n" + Path("gone.doc"));
    EXPECT_EQ(report.failedTargets, std::vector<std::string>{Path("gone.doc")});
}

TEST_F(RestoreByDateTest, AwkwardNamesRoundTripThroughTheCatalogue) {
    const std::string target = Path(kAwkwardFolder + "/" + kAwkwardName);
    // The explicit length is needed: built from the bare literal, the string would end at the
    // leading zero byte and be empty.
    const std::string bytes = std::string("\0\x01\xff", 3);
    // The time differs from AddBackup's default, so the check below cannot pass on a default
    // value.
    AddBackup("DOC", kRun1, target, bytes, 1100000000);
    Run(kRun1, {{"W'o%r_d(*.doc)", true}});
    EXPECT_EQ(ReadFile(target), bytes);
    EXPECT_EQ(Mtime(target), 1100000000);
    EXPECT_EQ(m_prompts.Texts().back(), kRestoreCompleteText);
}

TEST_F(RestoreByDateTest, FullDiskKeepsTheCurrentFile) {
    TmpfsMount disk("64k");
    if (!disk.ok()) GTEST_SKIP() << "cannot mount a tmpfs here";
    const std::string target = disk.path() + "/report.doc";
    WriteFile(target, "the user's current file");
    AddBackup("DOC", kRun1, target, std::string(256 * 1024, 'b'));
    // The target lies outside the temporary folder that AddBackup lists as a source folder, so its
    // own folder is added as well.
    AddSourceFolder(disk.path());
    // Filling comes after the current file is written, which still needs room. The copy of 256 KiB
    // is four times the size of the whole disk.
    disk.Fill();
    Run(kRun1, {{"Word(*.doc)", true}});
    EXPECT_EQ(ReadFile(target), "the user's current file");
    EXPECT_EQ(m_prompts.Texts().back(), "1 of 1 files could not be restored:\n" + target);
    EXPECT_EQ(m_prompts.Events().back().message.icon, PromptIcon::Warning);
}

}  // namespace
}  // namespace restoretest
