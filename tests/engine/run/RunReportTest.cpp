// What a run says of itself: every way it can fall short is a problem, makes it incomplete and is
// said in its closing line; every line it writes is one of its known texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/manifest/Manifest.h"
#include "engine/run/RunTexts.h"
#include "tests/engine/run/RunFixture.h"
#include "tests/engine/run/WriterProcess.h"

namespace {

using namespace runtest;

constexpr const char* kCleanLine =
    "2 copied, 0 failed, 0 unreadable, 0 not recorded, 0 changed while copied, 0 folders not read, 0 linked, "
    "0 B written";

struct ShortfallCase {
    const char* field;
    std::function<void(CBackupRunSummary&)> set;
    std::int64_t problems;
    std::string closingLine;
};

// Each field that leaves a run incomplete, set alone on a run that was complete.
TEST(RunSummaryTest, EveryFieldThatMakesARunIncompleteCountsAsAProblemAndIsSaid) {
    const std::vector<ShortfallCase> cases = {
        {"copyFailed", [](CBackupRunSummary& s) { s.copyFailed = 3; }, 3,
         "2 copied, 3 failed, 0 unreadable, 0 not recorded, 0 changed while copied, 0 folders not read, 0 "
         "linked, 0 B written"},
        {"unreadable", [](CBackupRunSummary& s) { s.unreadable = 2; }, 2,
         "2 copied, 0 failed, 2 unreadable, 0 not recorded, 0 changed while copied, 0 folders not read, 0 "
         "linked, 0 B written"},
        {"unrecorded", [](CBackupRunSummary& s) { s.unrecorded = 4; }, 4,
         "2 copied, 0 failed, 0 unreadable, 4 not recorded, 0 changed while copied, 0 folders not read, 0 "
         "linked, 0 B written"},
        {"changedWhileCopied", [](CBackupRunSummary& s) { s.changedWhileCopied = 1; }, 1,
         "2 copied, 0 failed, 0 unreadable, 0 not recorded, 1 changed while copied, 0 folders not read, 0 "
         "linked, 0 B written"},
        {"foldersUnread", [](CBackupRunSummary& s) { s.foldersUnread = 5; }, 5,
         "2 copied, 0 failed, 0 unreadable, 0 not recorded, 0 changed while copied, 5 folders not read, 0 "
         "linked, 0 B written"},
        {"manifestFailed", [](CBackupRunSummary& s) { s.manifestFailed = true; }, 1,
         std::string(kCleanLine) + ", manifest not written"},
        {"flushFailed", [](CBackupRunSummary& s) { s.flushFailed = true; }, 1,
         std::string(kCleanLine) + ", not flushed to disk"},
        {"catalogueAway", [](CBackupRunSummary& s) { s.catalogueAway = true; }, 1,
         std::string(kCleanLine) + ", catalogue server unreachable"},
        {"catalogueOpened", [](CBackupRunSummary& s) { s.catalogueOpened = false; }, 1,
         std::string(kCleanLine) + ", nothing backed up"},
        {"sourceFoldersUnread", [](CBackupRunSummary& s) { s.sourceFoldersUnread = true; }, 1,
         std::string(kCleanLine) + ", nothing backed up"},
        {"noSourceFolder", [](CBackupRunSummary& s) { s.noSourceFolder = true; }, 1,
         std::string(kCleanLine) + ", nothing backed up"},
        {"backupFolderUnusable", [](CBackupRunSummary& s) { s.backupFolderUnusable = true; }, 1,
         std::string(kCleanLine) + ", nothing backed up"},
        {"lockFileNotHeld", [](CBackupRunSummary& s) { s.lockFileNotHeld = true; }, 1,
         std::string(kCleanLine) + ", nothing backed up"},
    };
    CBackupRunSummary clean;
    clean.catalogueOpened = true;
    clean.copied = 2;
    ASSERT_TRUE(clean.Complete());
    ASSERT_EQ(clean.Problems(), 0);
    ASSERT_EQ(DescribeRun(clean), kCleanLine);

    for (const ShortfallCase& c : cases) {
        SCOPED_TRACE(c.field);
        CBackupRunSummary summary = clean;
        c.set(summary);
        EXPECT_FALSE(summary.Complete());
        EXPECT_EQ(summary.Problems(), c.problems);
        EXPECT_EQ(DescribeRun(summary), c.closingLine);
    }

    // A stopped run is not complete, but stopping it was asked for: no problem.
    CBackupRunSummary stopped = clean;
    stopped.aborted = true;
    EXPECT_FALSE(stopped.Complete());
    EXPECT_EQ(stopped.Problems(), 0);
    EXPECT_EQ(DescribeRun(stopped), std::string(kCleanLine) + ", stopped early");
}

class RunReportTest : public RunFixture {};

// A manifest that cannot be made leaves the copies without their lines: the run says so, counts it
// and names the manifest among its problems.
TEST_F(RunReportTest, AManifestThatCannotBeWrittenIsAProblemOfTheRun) {
    Put(src + "/a.doc", "ay");
    const std::string manifest = SetFolder() + "/" + kManifestFileName;
    // Once the recovery of earlier sets is done, so only the run itself meets it.
    host.onRowRead = [&](int) { testsupport::MakeDirs(manifest); };

    const CBackupRunSummary summary = Run();

    EXPECT_EQ(summary.copied, 1);
    EXPECT_TRUE(summary.manifestFailed);
    EXPECT_FALSE(summary.Complete());
    EXPECT_EQ(summary.Problems(), 1);
    EXPECT_EQ(summary.problemNames, std::vector<std::string>{manifest});
    const std::vector<std::string> log = host.Log();
    EXPECT_NE(
        std::find(log.begin(), log.end(), "Unable to write the manifest: " + manifest + " (Is a directory)"),
        log.end());
    EXPECT_EQ(log.back(), kComplete);
}

// A run with copies, a file it cannot read, a missing source folder and a manifest it cannot
// write: each of its lines is one of the run's texts, and the problems are warnings or errors.
TEST_F(RunReportTest, EveryLineOfARunIsOneOfItsTexts) {
    Put(src + "/a.doc", "ay");
    Put(src + "/sub/b.doc", "bee");
    Put(src + "/busy.doc", "being written");
    CWriterProcess writer(src + "/busy.doc");
    ASSERT_TRUE(writer.holding());
    host.rows.push_back(tmp / "gone");
    host.onRowRead = [&](int) { testsupport::MakeDirs(SetFolder() + "/" + kManifestFileName); };

    Run();

    std::vector<std::string> problems;
    for (const std::string& line : host.Log()) {
        if (line == kServiceBegin) continue;  // the host's own line
        const std::optional<ERunTextLevel> level = LevelOfRunLine(line);
        ASSERT_TRUE(level) << line;
        if (*level == ERunTextLevel::Warning || *level == ERunTextLevel::Error) problems.push_back(line);
    }
    std::sort(problems.begin(), problems.end());
    EXPECT_EQ(problems, (std::vector<std::string>{
                            src + "/busy.doc" + kCannotRead,
                            "Source folder not found: " + tmp / "gone/" + " (No such file or directory)",
                            "Unable to write the manifest: " + SetFolder() + "/" + kManifestFileName +
                                " (Is a directory)",
                        }));
}

}  // namespace
