// ArkelleService -backup-now where the world around it is unkind: standard error a pipe that nobody
// reads, a backup folder on an exFAT stick.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/catalogue/Catalogue.h"
#include "engine/manifest/Manifest.h"
#include "tests/engine/run/CatalogueRows.h"
#include "tests/support/LoopMount.h"
#include "tests/support/TestSupport.h"

extern char** environ;

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// The defaults stand for a child that was never started; exitStatus also stays -1 for one ended by
// a signal.
struct Outcome {
    bool signalled = false;
    int signal = 0;
    int exitStatus = -1;
};

class CompanionSurroundingsE2ETest : public ::testing::Test {
protected:
    CompanionSurroundingsE2ETest() {
        for (const std::string& dir : {app, work, home, config, runtime, src}) testsupport::MakeDirs(dir);
        fs::copy_file(testsupport::AppDir() + "/ArkelleService", app + "/ArkelleService");
        // The catalogue is closed again when the constructor ends, before a child opens the same
        // database.
        std::unique_ptr<CCatalogue> catalogue = CCatalogue::Open(work + "/db.sqlite");
        EXPECT_TRUE(catalogue && catalogue->InsertSourceFolder(src + "/"));
    }

    // Files of a few sizes, with names that a case-blind stick must keep apart by number.
    int MakeTree() {
        // Gives 24 files: four folders with five numbered files and one report each.
        int files = 0;
        for (int d = 0; d < 4; ++d) {
            const std::string folder = src + "/d" + std::to_string(d);
            testsupport::MakeDirs(folder);
            for (int f = 0; f < 5; ++f) {
                // Sizes run from 0 bytes (d=0, f=0) to 210004 (d=3, f=4), so an empty file is
                // among them. The names f0 to f4 return in every folder and clash once they share
                // a backup folder.
                WriteFile(folder + "/f" + std::to_string(f) + ".doc",
                          std::string(d * 70000 + f, char('a' + f)));
                ++files;
            }
            // Even folders get report.doc and odd ones Report.doc, so names clash both exactly and
            // by case alone.
            WriteFile(folder + (d % 2 ? "/Report.doc" : "/report.doc"), "report " + std::to_string(d));
            ++files;
        }
        return files;
    }

    // Runs the companion once with standard error on `stderrFd`, every signal at its default.
    Outcome Run(const std::string& backupFolder, int stderrFd) {
        WriteFile(app + "/Support.ini",
                  "[Support]\nBackupFolder=" + backupFolder + "\nServiceSupport=*.doc;\n");
        // Built from nothing instead of copied, so settings of the calling shell, such as
        // JOURNAL_STREAM, cannot change how the child logs.
        std::vector<std::string> envText = {"HOME=" + home, "XDG_CONFIG_HOME=" + config,
                                            "XDG_RUNTIME_DIR=" + runtime, "TZ=UTC", "PATH=/usr/bin:/bin"};
        std::vector<char*> envp;
        // envp points into these strings, so envText must not change from here until the spawn.
        for (std::string& e : envText) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string exe = app + "/ArkelleService", flag = "-backup-now";
        char* argv[] = {exe.data(), flag.data(), nullptr};

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child looks for db.sqlite in its working folder.
        posix_spawn_file_actions_addchdir_np(&actions, work.c_str());
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        // The copy made by dup2 loses close-on-exec, so the child keeps descriptor 2 while the
        // caller's O_CLOEXEC original closes at exec.
        posix_spawn_file_actions_adddup2(&actions, stderrFd, 2);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t all;
        sigfillset(&all);
        // An ignored signal stays ignored across exec. If the test runner ignored SIGPIPE, the
        // child would survive a broken pipe without handling it itself.
        posix_spawnattr_setsigdefault(&attr, &all);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
        pid_t pid = -1;
        Outcome outcome;
        if (posix_spawn(&pid, argv[0], &actions, &attr, argv, envp.data()) == 0) {
            int status = 0;
            waitpid(pid, &status, 0);
            outcome.signalled = WIFSIGNALED(status);
            // WTERMSIG has a meaning only when the child was ended by a signal.
            outcome.signal = outcome.signalled ? WTERMSIG(status) : 0;
            outcome.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
        return outcome;
    }

    // Every row's copy holds its source's bytes; the set holds the copies and nothing else.
    void ExpectCompleteSet(const std::string& backupFolder, int files) {
        const std::vector<CBackupRow> rows = runtest::ReadBackupRows(work + "/db.sqlite");
        // Ends only this helper when the count is wrong; the calling test goes on.
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(files));
        std::set<std::string> copies, inSet;
        for (const CBackupRow& row : rows) {
            EXPECT_EQ(ReadFile(row.backupPath), ReadFile(row.filePath)) << row.filePath;
            copies.insert(row.backupPath);
        }
        for (const auto& entry : fs::recursive_directory_iterator(backupFolder))
            if (!entry.is_directory() && entry.path().filename() != kManifestFileName)
                inSet.insert(entry.path());
        // Equality works both ways: a row without its file fails, and so does a leftover file
        // without a row.
        EXPECT_EQ(copies, inSet);
    }

    // Declared first because the paths below are built from it, and members are initialised in
    // order of declaration.
    testsupport::TempDir tmp;
    const std::string app = tmp / "app", work = tmp / "work", home = tmp / "home", config = tmp / "config",
                      runtime = tmp / "run", src = tmp / "src";
};

// `ArkelleService -backup-now 2>&1 | head`: once the reader has gone, log lines fail to be written,
// and the run still copies everything.
TEST_F(CompanionSurroundingsE2ETest, StandardErrorThatNobodyReadsDoesNotEndTheRun) {
    const int files = MakeTree();
    const std::string backup = tmp / "backup";
    testsupport::MakeDirs(backup);
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    // Closed before the child starts, so even its first log line meets a pipe without a reader:
    // the write raises SIGPIPE, or fails with EPIPE where that is ignored.
    close(fds[0]);

    const Outcome outcome = Run(backup, fds[1]);
    close(fds[1]);

    EXPECT_FALSE(outcome.signalled) << "ended by signal " << outcome.signal;
    ExpectCompleteSet(backup, files);
}

// A backup stick: no unnamed files, hard links or no-replace renames, and names that ignore case.
TEST_F(CompanionSurroundingsE2ETest, RunOntoAnExfatStickCopiesEveryFile) {
    // 64 MiB, ample for the roughly 2.1 MB that MakeTree writes.
    testsupport::CLoopMount stick(testsupport::CLoopMount::Kind::Exfat, 64 << 20);
    if (!stick.ok()) GTEST_SKIP() << "no exFAT file system here: " << stick.why();
    const int files = MakeTree();
    const int log = open((tmp / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(log, 0);

    const Outcome outcome = Run(stick.path(), log);
    close(log);

    EXPECT_EQ(outcome.exitStatus, 0) << ReadFile(tmp / "stderr.txt");
    ExpectCompleteSet(stick.path(), files);
    std::set<std::string> reports;
    for (const CBackupRow& row : runtest::ReadBackupRows(work + "/db.sqlite"))
        if (row.fileName == "report.doc" || row.fileName == "Report.doc") reports.insert(row.backupName);
    // The set itself tells case apart, so unnumbered names would give only two entries. Copies
    // that overwrote each other on the stick would already have failed the byte comparison, as
    // each report holds its own folder number.
    EXPECT_EQ(reports.size(), 4u) << "each report has a name of its own on the stick";
}

}  // namespace
