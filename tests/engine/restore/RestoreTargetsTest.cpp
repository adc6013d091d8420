/*
 * Checks which targets a restore may write to and when it has to ask first. The table tests call
 * the path checks and the question's text directly. The fixture tests fill a backup folder and a
 * catalogue, queue answers in m_prompts, run one restore through Restore(), by date or by selected
 * rows, and compare the report, the prompts and the files on disk. Both ways have to reach the
 * same verdict. Prompts, rows and copies outlive a loop pass, so the tests reset what would
 * disturb the next one.
 */
#include <filesystem>
#include <functional>

#include "engine/restore/RestoreTargets.h"
#include "tests/engine/restore/RestoreFixture.h"

namespace restoretest {
namespace {

using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

constexpr const char* kRun = "2008-06-02 09-37-18";
constexpr const char* kPlanted = "2099-12-31 23-59-59";

// A target has to be absolute, without empty, "." or ".." parts and without a slash at the end,
// and the copy's name has to be the target's last part, with at most a clash number behind it.
// Equal last parts alone are not enough, as the row ending in "/.." shows.
TEST(RestoreTargets, PlainPathsOfTheCopysFileOnly) {
    // 250 letters and ".doc" make 254 bytes, one below the 255 that Linux file systems commonly
    // allow for a name, so a two-digit number no longer fits behind it.
    const std::string longName = std::string(250, 'n') + ".doc";
    const struct {
        const char* target;
        std::string copy;
        bool restorable;
    } cases[] = {
        {"/home/u/a.doc", "/b/s/DOC/a.doc", true},
        {"/home/u/a.doc", "/b/s/DOC/a.doc3", true},    // the number of a clash
        {"/home/u/a1", "/b/s/X/a12", true},            // "a1" numbered 2
        {"/home/u/a.doc", "/b/s/DOC/a.doc03", false},  // numbers never start with 0
        {"/home/u/a.doc", "/b/s/DOC/b.doc", false},
        {"/home/u/a.doc", "/b/s/DOC/xa.doc", false},
        {"/home/x/../../tmp/evil/f", "/b/s/T/f", false},
        {"/home/./u/f", "/b/s/T/f", false},
        {"/home//u/f", "/b/s/T/f", false},
        {"/home/u/f/", "/b/s/T/f", false},
        {"/home/u/..", "/b/s/T/..", false},
        {"home/u/f", "/b/s/T/f", false},
        {"", "/b/s/T/f", false},
        {"/", "/b/s/T/f", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsRestorableTarget(c.target, c.copy), c.restorable) << c.target;
    // A long name whose number did not fit: the stem was shortened.
    const std::string target = "/home/u/" + longName;
    // With "12" behind all 254 bytes the name would have 256, so one letter goes: 249 + 4 + 2 =
    // 255. The next line drops two letters, more than the limit forces, and must fail.
    EXPECT_TRUE(IsRestorableTarget(target, "/b/s/DOC/" + std::string(249, 'n') + ".doc12"));
    EXPECT_FALSE(IsRestorableTarget(target, "/b/s/DOC/" + std::string(248, 'n') + ".doc12"));
}

// Whole parts are compared, so "/home/ab" is not below "/home/a" although the text matches. The
// folder is not inside itself, and an empty or relative folder holds nothing.
TEST(RestoreTargets, InsideAFolderPartByPart) {
    const struct {
        const char* path;
        const char* folder;
        bool inside;
    } cases[] = {
        {"/home/a/f", "/home/a", true},   {"/home/a/f", "/home/a/", true}, {"/home/a/b/f", "/home/a", true},
        {"/home/ab/f", "/home/a", false}, {"/home/a", "/home/a", false},   {"/home", "/home/a", false},
        {"/home/a/f", "/", true},         {"/home/a/f", "home/a", false},  {"/home/a/f", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsInsideFolder(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
}

TEST(RestoreTargets, TheQuestionNamesTheFirstFiveAndHowManyMore) {
    const std::string head = std::string(kUnknownTargetsIntro) + "\n";
    const std::string tail = std::string("\n\n") + kUnknownTargetsQuestion;
    EXPECT_EQ(UnknownTargetsText({"/a", "/b"}, 5), head + "/a\n/b" + tail);
    EXPECT_EQ(UnknownTargetsText({"/a", "/b", "/c", "/d", "/e", "/f", "/g"}, 5),
              head + "/a\n/b\n/c\n/d\n/e\n... and 2 more" + tail);
}

enum class Way { ByDate, Selected };

class RestoreTrustTest : public RestoreTest {
protected:
    // Restores the set `stamp` (type DOC) either way, answering the given questions.
    CRestoreReport Restore(Way way, const std::string& stamp, std::vector<PromptAnswer> answers) {
        // Answers have to be queued before the restore starts and in the order of the questions:
        // first the caution, then the one about unknown targets, if it comes.
        for (PromptAnswer a : answers) m_prompts.Answer(a);
        if (way == Way::ByDate) return RestoreByDate(stamp, {{"Word(*.doc)", true}}, Db(), m_prompts);
        // Selected rows come from a query over all types, cut down to one date. Each index is the
        // list's size before the row is added, so the kept rows are numbered 0, 1, 2 without gaps.
        CQueryFilter all;
        all.fileType = kAllTypes;
        std::vector<CResultRow> rows;
        for (const CQueryRow& row : RunRestoreQuery(all, Db(), m_prompts))
            if (row.backupDate == stamp)
                rows.push_back(CResultRow{static_cast<int>(rows.size()), CellsOfRow(row)});
        return RestoreSelected(rows, Db(), m_prompts);
    }

    TempDir m_elsewhere;  // a folder no run backed up: the victim's
};

// A target outside every source folder, or any target of a set no own run made, is named first;
// No restores nothing of the whole restore, Yes restores all.
TEST_F(RestoreTrustTest, UnknownTargetsAreNamedAndNoRestoresNothing) {
    const std::string victim = m_elsewhere / "victim/.bashrc";
    const std::string sibling = m_tmp.path() + "-sibling/f.doc";  // shares the folder's text, not its parts
    // The cases cover both reasons to ask: the first two have an own run but a target outside the
    // source folders, the other three a target inside them but a set that does not count as an own
    // run's. In the last case a rebuild noted for the same stamp is enough to lose that standing.
    const struct {
        const char* name;
        std::function<std::string()> plant;  // returns the target to be named
        const char* stamp;
        bool ownSet;  // the set is one of this catalogue's own runs: its other files are known
    } cases[] = {
        {"own run, outside every source folder",
         [&] {
             AddBackup("DOC", kRun, victim, "planted");
             return victim;
         },
         kRun, true},
        {"own run, a folder whose name only starts like a source folder",
         [&] {
             AddBackup("DOC", kRun, sibling, "planted");
             return sibling;
         },
         kRun, true},
        {"planted set, inside the source folder",
         [&] {
             AddBackup("DOC", kRun, Path("other.doc"), "unused");
             PlantBackup("DOC", kPlanted, Path("docs/a.doc"), "planted");
             return Path("docs/a.doc");
         },
         kPlanted, false},
        {"set a rebuild read",
         [&] {
             AddBackup("DOC", kRun, Path("other.doc"), "unused");
             PlantBackup("DOC", kPlanted, Path("docs/a.doc"), "planted");
             NoteRun(kPlanted, ERunOrigin::Rebuild);
             return Path("docs/a.doc");
         },
         kPlanted, false},
        {"own set a rebuild read again",
         [&] {
             AddBackup("DOC", kPlanted, Path("docs/a.doc"), "planted");
             NoteRun(kPlanted, ERunOrigin::Rebuild);
             return Path("docs/a.doc");
         },
         kPlanted, false},
    };
    for (const Way way : {Way::ByDate, Way::Selected}) {
        for (const auto& c : cases) {
            for (const PromptAnswer answer : {PromptAnswer::No, PromptAnswer::Yes}) {
                SCOPED_TRACE(std::string(c.name) + (way == Way::ByDate ? ", by date" : ", selected") +
                             (answer == PromptAnswer::Yes ? ", Yes" : ", No"));
                // Files or sets left by an earlier pass would blur what this one restored. The
                // sibling folder lies beside m_tmp, not in it, so it has to be removed by itself,
                // here and after the loops.
                std::filesystem::remove_all(m_tmp.path());
                std::filesystem::remove_all(m_elsewhere.path());
                std::filesystem::remove_all(m_tmp.path() + "-sibling");
                testsupport::MakeDirs(m_tmp.path());
                testsupport::MakeDirs(m_elsewhere.path());
                m_prompts = testsupport::ScriptedPrompts();
                const std::string named = c.plant();
                // Another file of the same set, inside the source folder: it waits for the answer too.
                const std::string known = Path("docs/known.doc");
                // The second file has to share the standing of the set, since the check of the
                // question's text below expects it to be named exactly when the set is not an own
                // one.
                if (c.ownSet)
                    AddBackup("DOC", c.stamp, known, "known copy");
                else
                    PlantBackup("DOC", c.stamp, known, "known copy");
                testsupport::MakeDirs(Path("docs"));
                WriteFile(known, "known current");
                // A missing target is noted as an empty string, and the check after a No reads it
                // the same way, so a file that appears with contents is caught as well as a
                // changed one.
                const std::string current = Exists(named) ? ReadFile(named) : std::string();

                // The first Yes accepts the caution, which is event 0; the second answer goes to
                // the question about unknown targets, event 1. That index holds only because
                // m_prompts was replaced above.
                const CRestoreReport report = Restore(way, c.stamp, {PromptAnswer::Yes, answer});
                ASSERT_GE(m_prompts.Events().size(), 2u);
                const CPromptMessage& asked = m_prompts.Events()[1].message;
                EXPECT_EQ(asked.caption, kUnknownTargetsCaption);
                EXPECT_EQ(asked.buttons, PromptButtons::YesNo);
                EXPECT_EQ(asked.defaultButton, PromptAnswer::No);
                EXPECT_NE(asked.text.find("\n" + named + "\n"), std::string::npos) << asked.text;
                EXPECT_EQ(asked.text.find(known) != std::string::npos, !c.ownSet) << asked.text;
                if (answer == PromptAnswer::No) {
                    EXPECT_TRUE(report.declined);
                    EXPECT_EQ(m_prompts.Events().size(), 2u);  // nothing more is shown
                    EXPECT_EQ(Exists(named) ? ReadFile(named) : std::string(), current);
                    EXPECT_EQ(ReadFile(known), "known current");
                } else {
                    EXPECT_EQ(ReadFile(named), "planted");
                    EXPECT_EQ(ReadFile(known), "known copy");
                    EXPECT_EQ(m_prompts.Texts().back(), kRestoreCompleteText);
                }
            }
        }
    }
    std::filesystem::remove_all(m_tmp.path() + "-sibling");
}

// Files of an own run inside a source folder need no question (ScriptedPrompts fails on one).
TEST_F(RestoreTrustTest, OwnRunsInsideTheSourceFoldersAskNothingMore) {
    for (const Way way : {Way::ByDate, Way::Selected}) {
        SCOPED_TRACE(way == Way::ByDate ? "by date" : "selected");
        // The contents differ between the two ways, so the file left by the first pass cannot make
        // the second look successful.
        AddBackup("DOC", kRun, Path("docs/a.doc"), way == Way::ByDate ? "by date" : "selected");
        m_prompts = testsupport::ScriptedPrompts();
        const CRestoreReport report = Restore(way, kRun, {PromptAnswer::Yes});
        EXPECT_EQ(report.unknownTargets, 0u);
        EXPECT_EQ(m_prompts.Texts(), (std::vector<std::string>{kRestoreCautionText, kRestoreCompleteText}));
        EXPECT_EQ(ReadFile(Path("docs/a.doc")), way == Way::ByDate ? "by date" : "selected");
        // Both passes use the stamp kRun, so the copies and rows of the first have to go before
        // the second adds its own.
        std::filesystem::remove_all(Path("backup"));
        ExecSql(Db(), "DELETE FROM TableMain");
    }
}

// A path that walks out with "..", or names another file than the copy's, is never written; it
// counts as failed and is not asked about.
TEST_F(RestoreTrustTest, TargetsThatAreNoPlainPathAreRefusedAndCounted) {
    const std::string victimFolder = m_elsewhere.path();
    WriteFile(victimFolder + "/f.doc", "victim");
    WriteFile(victimFolder + "/g.doc", "victim");
    const std::string upAndOut = Path("docs/../..") + victimFolder + "/f.doc";
    const std::string otherName = victimFolder + "/g.doc";
    for (const Way way : {Way::ByDate, Way::Selected}) {
        SCOPED_TRACE(way == Way::ByDate ? "by date" : "selected");
        m_prompts = testsupport::ScriptedPrompts();
        AddBackup("DOC", kRun, upAndOut, "planted");
        const std::string copy = AddBackup("DOC", kRun, Path("docs/f.doc"), "planted");
        // The copy keeps the name f.doc while its row now claims g.doc, so the last parts differ
        // and the target is not the copy's file.
        ExecSql(Db(),
                "UPDATE TableMain SET FilePath = '" + otherName + "' WHERE BackupPath = '" + copy + "'");
        const CRestoreReport report = Restore(way, kRun, {PromptAnswer::Yes});
        EXPECT_EQ(ReadFile(victimFolder + "/f.doc"), "victim");
        EXPECT_EQ(ReadFile(victimFolder + "/g.doc"), "victim");
        // g.doc lies in a folder no run backed up, yet it is not counted as unknown: a refused
        // target never reaches the question, so one queued Yes is enough.
        EXPECT_EQ(report.unknownTargets, 0u);
        EXPECT_EQ(report.files, 2u);
        EXPECT_EQ(report.failedTargets.size(), 2u);
        EXPECT_EQ(m_prompts.Texts().size(), 2u);
        EXPECT_EQ(m_prompts.Texts().back().rfind("2 of 2 files could not be restored:", 0), 0u)
            << m_prompts.Texts().back();
        ExecSql(Db(), "DELETE FROM TableMain");
        std::filesystem::remove_all(Path("backup"));
    }
}

// Without the source folders and the runs, nothing can be judged: nothing is restored.
TEST_F(RestoreTrustTest, ACatalogueThatCannotTellRestoresNothing) {
    // The real table then makes way for a view of the same name, whose column takes abs() of the
    // smallest 64-bit integer. The result would be 9223372036854775808, one above the largest, so
    // SQLite reports an integer overflow when the row is read, not when the query is prepared.
    AddBackup("DOC", kRun, Path("docs/a.doc"), "copy");
    // Reading the source folders fails inside the engine, as a damaged catalogue would.
    ExecSql(Db(),
            "ALTER TABLE TablePath RENAME TO KeptPath;"
            "CREATE VIEW TablePath AS SELECT abs(-9223372036854775807 - 1) AS SourceFolder;");
    for (const Way way : {Way::ByDate, Way::Selected}) {
        SCOPED_TRACE(way == Way::ByDate ? "by date" : "selected");
        m_prompts = testsupport::ScriptedPrompts();
        const CRestoreReport report = Restore(way, kRun, {PromptAnswer::Yes});
        EXPECT_FALSE(Exists(Path("docs/a.doc")));
        EXPECT_FALSE(report.catalogueError.empty());
        EXPECT_EQ(m_prompts.Texts().back(), CatalogueErrorText(report.catalogueError));
    }
}

}  // namespace
}  // namespace restoretest
