// ArkelleService -backup-now killed at random moments, then run once more: every copy in the backup
// folder has its row and every row its copy. And the catalogue rebuilt and the copies verified from
// the command line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/catalogue/Catalogue.h"
#include "engine/manifest/Manifest.h"
#include "tests/engine/run/CatalogueRows.h"
#include "tests/support/TestSupport.h"

// Runs the real ArkelleService binary as a child process in a private set of folders, then
// compares the catalogue's rows with the files on disk. The fixture's constructor prepares the
// source tree, the settings and the catalogue before a test body runs. Start spawns one run and
// Wait reaps it; Command joins the two and loads the child's standard error for the checks. Each
// start truncates the same error file, so its text has to be read before the next one.
extern char** environ;

namespace fs = std::filesystem;

namespace {

class KillRecoveryE2ETest : public ::testing::Test {
protected:
    // The folders must exist before the binary, catalogue and settings go into them. The tree
    // holds 8 x 40 = 320 files, the number the rebuild test expects. Folder and file number set
    // the size: d2/f5.doc gets 100 + 2 * 50 + 5 = 205 bytes of 'c'.
    KillRecoveryE2ETest() {
        for (const std::string& dir : {app, work, runtime, src, backup}) testsupport::MakeDirs(dir);
        fs::copy_file(testsupport::AppDir() + "/ArkelleService", app + "/ArkelleService");
        std::unique_ptr<CCatalogue> catalogue = CCatalogue::Open(work + "/db.sqlite");
        EXPECT_TRUE(catalogue && catalogue->InsertSourceFolder(src + "/"));
        testsupport::WriteFile(app + "/Support.ini",
                               "[Support]\nBackupFolder=" + backup + "\nServiceSupport=*.doc;*.txt;\n");
        // Names repeat across folders, so copies are numbered too.
        for (int d = 0; d < 8; ++d) {
            const std::string folder = src + "/d" + std::to_string(d);
            testsupport::MakeDirs(folder);
            for (int f = 0; f < 40; ++f)
                testsupport::WriteFile(folder + "/f" + std::to_string(f) + (f % 2 ? ".doc" : ".txt"),
                                       std::string(static_cast<std::size_t>(100 + d * 50 + f), 'a' + d));
        }
    }

    pid_t Start(const std::vector<std::string>& args = {"-backup-now"}) {
        std::vector<std::string> argvText = {app + "/ArkelleService"};
        argvText.insert(argvText.end(), args.begin(), args.end());
        // These pointers lead into the strings of argvText, so that vector must be complete by now
        // and must outlive the spawn. The environment below is built in the same two steps.
        std::vector<char*> argv;
        for (std::string& a : argvText) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> envText;
        // The inherited runtime folder is dropped before the test's own is added; with two entries
        // of one name, the child could pick up the real one.
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("XDG_RUNTIME_DIR=", 0) != 0) envText.push_back(*e);
        envText.push_back("XDG_RUNTIME_DIR=" + runtime);
        std::vector<char*> envp;
        for (std::string& e : envText) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, work.c_str());
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    // A child ended by a signal gives -1, which no exit status (0 to 255) can equal.
    static int Wait(pid_t pid) {
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The exit status of one command, with its standard error in `err`.
    int Command(const std::vector<std::string>& args) {
        const int status = Wait(Start(args));
        err = testsupport::ReadFile(errPath);
        return status;
    }

    // Must stay the first member: the paths below are initialised from it, in order of
    // declaration.
    testsupport::TempDir tmp;
    const std::string errPath = tmp / "stderr.txt";
    std::string err;
    const std::string app = tmp / "app", work = tmp / "work", runtime = tmp / "run", src = tmp / "src",
                      backup = tmp / "backup";
};

TEST_F(KillRecoveryE2ETest, AfterKillsAtRandomMomentsTheNextRunLeavesEveryCopyWithItsRow) {
    // One whole run first, to learn how long a run lasts here; the kills fall anywhere inside it.
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(Wait(Start()), 0);
    const auto span =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // Delays are in microseconds, as usleep takes them. A first run of 80 ms gives draws from 0 to
    // 80000, both ends included.
    std::uniform_int_distribution<long> moment(0, std::max<long>(1, span.count()));
    for (int kill = 0; kill < 6; ++kill) {
        const pid_t pid = Start();
        ::usleep(static_cast<useconds_t>(moment(random)));
        ::kill(pid, SIGKILL);
        // Reaping waits until after the kill, so the pid still belongs to this child even if the
        // run had already ended. It also makes sure the old process is gone before the next one
        // opens the same catalogue. The status is ignored, as both a finished and a killed run are
        // fine here.
        Wait(pid);
    }
    ASSERT_EQ(Wait(Start()), 0);

    // Rows are counted per path while each file counts as 1, so comparing the maps catches a row
    // without a copy, a copy without a row, and a path recorded twice (2 against 1).
    std::map<std::string, int> rows;
    for (const CBackupRow& row : runtest::ReadBackupRows(work + "/db.sqlite")) ++rows[row.backupPath];
    std::map<std::string, int> copies;
    for (const auto& entry : fs::recursive_directory_iterator(backup)) {
        const std::string name = entry.path().filename();
        if (entry.is_regular_file() && name != kManifestFileName) copies[entry.path()] = 1;
    }
    EXPECT_EQ(rows, copies);
}

TEST_F(KillRecoveryE2ETest, RebuildBringsTheDeletedCatalogueBackAndVerifyFindsAFlippedByte) {
    ASSERT_EQ(Command({"-backup-now"}), 0) << err;
    const std::vector<CBackupRow> before = runtest::ReadBackupRows(work + "/db.sqlite");
    ASSERT_EQ(before.size(), 320u);
    // SQLite can keep committed changes in the -wal file, so the side files go too and nothing of
    // the old catalogue is left to read. A side file that does not exist is no error.
    for (const char* suffix : {"", "-wal", "-shm"}) ::unlink((work + "/db.sqlite" + suffix).c_str());

    EXPECT_EQ(Command({"-rebuild-catalogue", backup}), 0) << err;
    EXPECT_NE(err.find("320 rows added"), std::string::npos) << err;
    // Sorting makes the comparison independent of the order in which the rebuild adds its rows.
    auto sorted = [](std::vector<CBackupRow> rows) {
        std::vector<std::vector<std::string>> texts = runtest::RowTexts(rows);
        std::sort(texts.begin(), texts.end());
        return texts;
    };
    EXPECT_EQ(sorted(runtest::ReadBackupRows(work + "/db.sqlite")), sorted(before));

    EXPECT_EQ(Command({"-verify"}), 0) << err;
    EXPECT_NE(err.find("320 copies checked, 320 sound"), std::string::npos) << err;
    const std::string copy = before[7].backupPath;
    std::string bytes = testsupport::ReadFile(copy);
    // One flipped bit leaves the size as it was, so only a check of the content can notice it. The
    // files hold lower-case letters, so 'a' (0x61) becomes 'A' (0x41).
    bytes[bytes.size() / 2] ^= 0x20;
    testsupport::WriteFile(copy, bytes);
    EXPECT_EQ(Command({"-verify", before[7].backupDate}), 1) << err;
    EXPECT_NE(err.find("Damaged: " + copy + "\n"), std::string::npos) << err;
    EXPECT_EQ(Command({"-verify", "1999-01-01 00-00-00"}), 1) << err;
}

}  // namespace
