// Runs whose source folders are not all there to read: the backup folder inside a source folder by
// any spelling, a source folder that is the backup folder, missing or a file, and a subfolder the
// run may not read. Every file left out is named in the log, and the run is not complete.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/manifest/Manifest.h"
#include "tests/engine/run/RunFixture.h"
#include "tests/engine/scanner/Unprivileged.h"

namespace runtest {
namespace {

using testsupport::MakeDirs;

int CountFiles(const std::string& folder) {
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().filename() != kManifestFileName) ++files;
    return files;
}

bool HasLine(const std::vector<std::string>& log, const std::string& line) {
    return std::find(log.begin(), log.end(), line) != log.end();
}

struct Spelling {
    const char* label;
    const char* folder;  // the backup folder below the temporary folder
};

void PrintTo(const Spelling& s, std::ostream* os) {
    *os << s.label;
}

class BackupFolderSpellingTest : public RunFixture, public testing::WithParamInterface<Spelling> {};

TEST_P(BackupFolderSpellingTest, EarlierSetsAreNeverBackedUpAgain) {
    Put(src + "/a.doc", "a");
    Put(src + "/sub/b.doc", "b");
    MakeDirs(src + "/sets");
    std::filesystem::create_symlink(src, tmp / "link");
    host.backupFolder = tmp / GetParam().folder;
    constexpr int kRuns = 4;
    for (int run = 0; run < kRuns; ++run) {
        clock.Set(1212392238 + 60 * run);  // a set of its own each time
        EXPECT_TRUE(Run().Complete()) << "run " << run;
    }
    // Each run copies the two files once, under their own names.
    EXPECT_EQ(CountFiles(src + "/sets"), 2 * kRuns);
    const std::vector<CBackupRow> rows = Rows();
    ASSERT_EQ(rows.size(), 2u * kRuns);
    for (const CBackupRow& row : rows) {
        EXPECT_EQ(row.backupName, row.fileName) << row.filePath;
        EXPECT_EQ(row.filePath.find("/sets/"), std::string::npos) << row.filePath;
    }
}

INSTANTIATE_TEST_SUITE_P(Spellings, BackupFolderSpellingTest,
                         testing::Values(Spelling{"AsScanned", "src/sets"},
                                         Spelling{"DoubleSlash", "src//sets"}, Spelling{"Dot", "src/./sets"},
                                         Spelling{"DotDot", "src/sub/../sets"},
                                         Spelling{"ThroughALink", "link/sets"}),
                         [](const testing::TestParamInfo<Spelling>& p) { return p.param.label; });

TEST_F(RunFixture, SourceFolderThatIsTheBackupFolderIsRefused) {
    Put(src + "/a.doc", "a");
    const std::string other = tmp / "other";
    Put(other + "/o.doc", "o");
    std::filesystem::create_symlink(src, tmp / "link");
    host.backupFolder = src;
    int runs = 0;
    for (const std::string& spelling : {src, src + "/", src + "/.", tmp / "link", tmp / "other/../src"}) {
        ++runs;
        host.rows = {spelling, other};
        const CBackupRunSummary summary = Run();
        const std::string row = spelling.back() == '/' ? spelling : spelling + "/";
        EXPECT_TRUE(HasLine(host.Log(), "Source folder is the backup folder, skipped: " + row)) << spelling;
        EXPECT_EQ(summary.foldersUnread, 1) << spelling;
        EXPECT_FALSE(summary.Complete());
        // Only the other row's file was copied (into the set folder inside src); nothing of the
        // refused row was.
        EXPECT_EQ(summary.copied, 1) << spelling;
        EXPECT_EQ(CountFiles(src), 1 + runs) << spelling;
    }
}

TEST_F(RunFixture, SourceFolderMissingOrAFileIsNamed) {
    Put(src + "/a.doc", "a");
    Put(tmp / "plain.doc", "p");
    host.rows = {tmp / "missing", tmp / "plain.doc", src};
    const CBackupRunSummary summary = Run();
    const std::vector<std::string> log = host.Log();
    const std::vector<std::string> expected = {
        kAccessSet,
        kStarting,
        kServiceBegin,
        kConnected,
        "Source folder not found: " + tmp / "missing/" + " (No such file or directory)",
        "Source folder not found: " + tmp / "plain.doc/" + " (Not a directory)",
        src + "/a.doc" + kOk,
        kRestarting,
        kComplete,
    };
    EXPECT_EQ(log, expected);
    EXPECT_EQ(summary.foldersUnread, 2);
    EXPECT_EQ(summary.copied, 1);
    EXPECT_FALSE(summary.Complete());
}

TEST_F(RunFixture, SubfolderThatCannotBeReadIsNamedOnce) {
    // The run goes as an unprivileged user, who may reach everything but one folder.
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0777), 0);
    ASSERT_EQ(::chmod(backup.c_str(), 0777), 0);
    Put(src + "/a.doc", "a");
    Put(src + "/locked/x.doc", "x");
    Put(src + "/locked/y.txt", "y");
    ASSERT_EQ(::chmod((src + "/locked").c_str(), 0700), 0);
    host.entries = {{"Word documents (*.doc)", true}, {"Text files (*.txt)", true}};
    const std::optional<std::string> out = testsupport::RunUnprivileged([&] {
        if (::access(src.c_str(), R_OK | X_OK) != 0) return std::string(testsupport::kUnreachable);
        if (!TakeRunLock()) return std::string("no lock");
        CBackupRunOptions options;
        options.cataloguePath = catalogue;
        options.clock = &clock;
        const CBackupRunSummary summary = BackupThreadProc(host, options);
        std::string text;
        for (const std::string& line : host.Log()) text += line + "\n";
        return text + "unread " + std::to_string(summary.foldersUnread) + " complete " +
               std::to_string(summary.Complete());
    });
    ASSERT_TRUE(out.has_value());
    if (*out == testsupport::kUnreachable)
        GTEST_SKIP() << "the temporary folder is out of an unprivileged user's reach";
    const std::string expected = kAccessSet + "\n" + kStarting + "\n" + kServiceBegin + "\n" + kConnected +
                                 "\n" + "Unable to read folder: " + src + "/locked/ (Permission denied)\n" +
                                 src + "/a.doc" + kOk + "\n" + kRestarting + "\n" + kComplete + "\n" +
                                 "unread 1 complete 0";
    EXPECT_EQ(*out, expected);
}

}  // namespace
}  // namespace runtest
