// The journal's priorities of the service's lines: read from the one table of the run's texts, so
// the journal's filter for warnings shows the run's, the recovery's and the check's problems.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "companion/CompanionHost.h"
#include "companion/JournalLog.h"
#include "companion/ManifestCommands.h"
#include "engine/manifest/Manifest.h"
#include "engine/run/RunTexts.h"
#include "tests/companion/JournalCapture.h"
#include "tests/engine/run/WriterProcess.h"
#include "tests/support/TestSupport.h"

namespace {

using companiontest::CJournalCapture;

// A line made with `text` as the run makes it.
std::string LineOf(const CRunText& text) {
    // The table keeps only the fixed part of a line, so each place gets sample text where a real
    // line varies: a path in front of an Ending, a path and a reason behind a Beginning, both
    // around an Inside. A Whole text is the line already.
    switch (text.place) {
        case ERunTextPlace::Whole:
            return text.str();
        case ERunTextPlace::Ending:
            return "/home/u/report.doc" + text.str();
        case ERunTextPlace::Beginning:
            return text.str() + "/media/stick/ (No space left on device)";
        case ERunTextPlace::Inside:
            return "/media/stick/2008-06-02 07-37-18/quillarc-manifest.txt: line 3" + text.str() + "why";
    }
    return {};
}

// No text is taken for another one that would give it a different priority, whether the line is the
// run's (information unless the table says otherwise) or a check's finding (a warning unless...).
TEST(JournalPriority, EveryTextOfTheTableGetsItsPriority) {
    for (const CRunText& text : kRunTexts) {
        const std::string line = LineOf(text);
        SCOPED_TRACE(line);
        EXPECT_EQ(PriorityOfRunLine(line), PriorityOfLevel(text.level));
        // The same line with the other fallback. A text that the lookup misses comes back with the
        // fallback, and as no level equals both information and warning, one of the two
        // expectations then fails.
        EXPECT_EQ(PriorityOfRunLine(line, ELogPriority::Warning), PriorityOfLevel(text.level));
    }
}

struct LineCase {
    std::string line;
    ELogPriority priority;
};

TEST(JournalPriority, LinesOfTheRunAndOfTheRecoveryGetThePriorityOfWhatTheySay) {
    const std::string set = "/media/stick/2008-06-02 07-37-18/";
    const std::vector<LineCase> cases = {
        {"Unable to write the manifest: " + set + "quillarc-manifest.txt (No space left on device)",
         ELogPriority::Error},
        {"Unable to insert a row into the catalogue: database or disk is full", ELogPriority::Error},
        {"Unable to commit rows to the catalogue: disk I/O error", ELogPriority::Error},
        {"Unable to read the catalogue's rows of 2008-06-02 07-37-18: database is locked",
         ELogPriority::Error},
        {"Unable to read the backup folder: /media/stick/ (Permission denied)", ELogPriority::Error},
        {"Copy not found, no row made: " + set + "DOC/a.doc", ELogPriority::Warning},
        {set + "quillarc-manifest.txt: line 3 skipped, not a copy's line", ELogPriority::Warning},
        {"Recovered 2 catalogue rows from the manifests of earlier backups", ELogPriority::Info},
        {"Backup Complete", ELogPriority::Info},
        {"Backup stopped before the end", ELogPriority::Notice},
        // A file's own name that reads like another text: its line is read by its ending.
        {"/home/u/Unable to x skipped, y.doc Copy OK, save info into database", ELogPriority::Info},
        {"/home/u/Backup Complete Copy Failed", ELogPriority::Warning},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(PriorityOfRunLine(c.line), c.priority);
    }
}

// A backup folder with a run's set in it, and the companion's folders around it.
class JournalLinesTest : public ::testing::Test {
protected:
    JournalLinesTest() {
        testsupport::MakeDirs(src);
        testsupport::MakeDirs(backup);
        testsupport::MakeDirs(context.appDir);
        testsupport::MakeDirs(context.workDir);
        // Backup hands the same folder and pattern to the host directly, while RunVerify is given
        // only the context, so the two places must stay in step.
        testsupport::WriteFile(context.appDir + "Support.ini",
                               "[Support]\nBackupFolder=" + backup + "\nServiceSupport=*.dat;\n");
        context.clock = &clock;
        std::unique_ptr<CCatalogue> catalogue = CCatalogue::Open(CataloguePath());
        // ASSERT cannot be used in a constructor, hence EXPECT, with && keeping a null catalogue
        // from being used. The catalogue closes as the constructor ends, before a test's run opens
        // it by its path.
        EXPECT_TRUE(catalogue && catalogue->InsertSourceFolder(src));
    }

    std::string CataloguePath() const { return context.workDir + kCatalogueFileName; }

    // One backup run as the service makes it, its lines on `log`.
    CBackupRunSummary Backup(std::FILE* log) {
        // The run lock is taken before the host is made and the run starts. ASSERT is not possible
        // in a function that returns a value.
        EXPECT_TRUE(TakeRunLock());
        CCompanionHost host(backup, {"*.dat"}, CataloguePath(), log);
        CBackupRunOptions options;
        options.cataloguePath = CataloguePath();
        options.clock = &clock;
        return BackupThreadProc(host, options);
    }

    // Picks the records by the digit in "<N>" and cuts those three characters off: with '4',
    // "<4>Missing: x" gives "Missing: x" and "<6>Backup Complete" is left out.
    static std::vector<std::string> WithPriority(const std::vector<std::string>& lines, char priority) {
        std::vector<std::string> found;
        for (const std::string& line : lines)
            if (line.size() > 3 && line[1] == priority) found.push_back(line.substr(3));
        return found;
    }

    // Called before WithPriority in each test, because that one looks at the second character
    // alone and would quietly pass over a record without a prefix.
    static void ExpectEveryLinePrefixed(const std::vector<std::string>& lines) {
        for (const std::string& line : lines)
            EXPECT_TRUE(line.size() > 3 && line[0] == '<' && line[1] >= '0' && line[1] <= '7' &&
                        line[2] == '>')
                << line;
    }

    // Declared first, so that UTC holds before the other members are built and until they are
    // gone. The tests build the expected paths from stamp, which is the fixed clock's time in this
    // zone; in another zone the run's folder would have another name.
    testsupport::ScopedTimeZone zone{"UTC"};
    testsupport::TempDir tmp;
    testsupport::FixedClock clock;
    const std::string stamp = "2008-06-02 07-37-18";
    const std::string src = tmp / "src";
    const std::string backup = tmp / "backup";
    // The first two folders end in a slash because file names are appended to them directly, as in
    // context.appDir + "Support.ini"; src and backup have none, and the tests add it.
    CCompanionContext context{tmp / "app/", tmp / "work/", tmp / "hive"};
};

TEST_F(JournalLinesTest, ARunsProblemsAreWarningsAndErrorsInTheJournal) {
    testsupport::WriteFile(src + "/good.dat", "good");
    testsupport::WriteFile(src + "/busy.dat", "being written");
    // Keeps busy.dat in use from another process until the test ends, so that the run has to skip
    // it. Without the check of holding() the run might read the file before the writer has it.
    runtest::CWriterProcess writer(src + "/busy.dat");
    ASSERT_TRUE(writer.holding());
    const std::string manifest = backup + "/" + stamp + "/" + kManifestFileName;
    // A directory at the manifest's own path makes writing it fail with "Is a directory" for every
    // user, whereas permission bits would not stop root.
    testsupport::MakeDirs(manifest);
    const std::string journal = tmp / "journal";
    std::FILE* log = std::fopen(journal.c_str(), "w");
    ASSERT_NE(log, nullptr);
    // JOURNAL_STREAM names a stream by its device and inode number. Here the run's lines go to log
    // and not to standard error, so the numbers are those of log's file, and they must be set
    // before the run writes.
    struct stat st {};
    ASSERT_EQ(::fstat(fileno(log), &st), 0);
    ::setenv("JOURNAL_STREAM", (std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)).c_str(), 1);

    Backup(log);
    ::unsetenv("JOURNAL_STREAM");
    // Closing writes out what is still buffered; the file is read only after that.
    std::fclose(log);

    std::vector<std::string> lines;
    const std::string text = testsupport::ReadFile(journal);
    for (std::size_t from = 0, end; from < text.size(); from = end + 1) {
        end = text.find('\n', from);
        lines.push_back(text.substr(from, end - from));
    }
    ExpectEveryLinePrefixed(lines);
    // The digits are syslog's: 3 is an error, 4 a warning, 6 information. Each expected line is
    // searched for, not compared with the whole list, as the run may write others of the same
    // priority.
    const std::vector<std::string> errors = WithPriority(lines, '3');
    EXPECT_NE(std::find(errors.begin(), errors.end(),
                        "Unable to write the manifest: " + manifest + " (Is a directory)"),
              errors.end())
        << text;
    const std::vector<std::string> warnings = WithPriority(lines, '4');
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), src + "/busy.dat Skipped, cannot be read"),
              warnings.end())
        << text;
    const std::vector<std::string> info = WithPriority(lines, '6');
    EXPECT_NE(std::find(info.begin(), info.end(), src + "/good.dat Copy OK, save info into database"),
              info.end())
        << text;
}

// The check names what it found wrong as warnings; its summary is a warning when anything was.
TEST_F(JournalLinesTest, TheChecksLinesCarryPriorities) {
    testsupport::WriteFile(src + "/kept.dat", "kept");
    testsupport::WriteFile(src + "/lost.dat", "lost");
    // The run's own lines are thrown away, so the capture below holds the check's alone. The run
    // has to be complete, or the removed copy would not be the only thing to find.
    std::FILE* quiet = std::fopen("/dev/null", "w");
    ASSERT_TRUE(Backup(quiet).Complete());
    std::fclose(quiet);
    const std::string lost = backup + "/" + stamp + "/DAT/lost.dat";
    std::filesystem::remove(lost);

    CJournalCapture capture(tmp / "stderr");
    EXPECT_EQ(RunVerify(context, "", nullptr), 1);
    // Puts standard error back before the lines are judged. The destructor calls Stop again, which
    // then finds m_saved at -1 and leaves the descriptor alone.
    const std::vector<std::string> lines = capture.Stop();

    ExpectEveryLinePrefixed(lines);
    const std::vector<std::string> warnings = WithPriority(lines, '4');
    // One warning for the removed copy and one for the summary; a third would mean that kept.dat
    // was reported too. It is an ASSERT because the lines below index the list.
    ASSERT_EQ(warnings.size(), 2u) << testing::PrintToString(lines);
    EXPECT_EQ(warnings[0], "Missing: " + lost);
    EXPECT_TRUE(warnings[1].starts_with("Verify finished: ")) << warnings[1];
}

// The rebuild names the lines it could not use as warnings, and so its summary.
TEST_F(JournalLinesTest, TheRebuildsLinesCarryPriorities) {
    testsupport::WriteFile(src + "/kept.dat", "kept");
    testsupport::WriteFile(src + "/lost.dat", "lost");
    std::FILE* quiet = std::fopen("/dev/null", "w");
    ASSERT_TRUE(Backup(quiet).Complete());
    std::fclose(quiet);
    const std::string lost = backup + "/" + stamp + "/DAT/lost.dat";
    std::filesystem::remove(lost);
    // The copy keeps the clock but has an empty work folder, so the rows must come from the
    // manifest in the backup folder, which still lists lost.dat, and not from the catalogue of the
    // run.
    CCompanionContext elsewhere = context;
    elsewhere.workDir = tmp / "other-work/";
    testsupport::MakeDirs(elsewhere.workDir);
    const std::string runtime = tmp / "runtime";
    testsupport::MakeDirs(runtime);
    // A runtime directory is expected to be open to its owner only, and the mode MakeDirs leaves
    // depends on more than this test.
    ASSERT_EQ(::chmod(runtime.c_str(), 0700), 0);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

    CJournalCapture capture(tmp / "stderr");
    // A copy that is gone costs its row but does not fail the rebuild, whereas the check above
    // returns 1 for the same loss.
    EXPECT_EQ(RunRebuildCatalogue(elsewhere, backup), 0);
    const std::vector<std::string> lines = capture.Stop();
    ::unsetenv("XDG_RUNTIME_DIR");

    ExpectEveryLinePrefixed(lines);
    const std::vector<std::string> warnings = WithPriority(lines, '4');
    ASSERT_EQ(warnings.size(), 2u) << testing::PrintToString(lines);
    EXPECT_EQ(warnings[0], "Copy not found, no row made: " + lost);
    EXPECT_TRUE(warnings[1].starts_with("Rebuild finished: ")) << warnings[1];
}

}  // namespace
