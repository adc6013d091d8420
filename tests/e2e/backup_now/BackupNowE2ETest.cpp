// ArkelleService -backup-now as a whole process: the stored settings in, a backup set and its rows out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "engine/catalogue/Catalogue.h"
#include "engine/manifest/Manifest.h"
#include "tests/engine/run/CatalogueRows.h"
#include "tests/engine/run/WriterProcess.h"
#include "tests/support/TestSupport.h"

extern char** environ;

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

bool HasBytes(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

struct ProcessOutcome {
    int exitStatus = -1;
    std::string stderrText;
};

// An app folder of its own (the executable and its Support.ini), a working folder with the
// catalogue, and a home, config and runtime folder, so nothing of the machine's user is touched.
class BackupNowE2ETest : public ::testing::Test {
protected:
    BackupNowE2ETest() {
        for (const std::string& dir : {app, work, home, config, runtime, src, backup})
            testsupport::MakeDirs(dir);
        fs::copy_file(testsupport::AppDir() + "/ArkelleService", app + "/ArkelleService");
        std::unique_ptr<CCatalogue> catalogue = CCatalogue::Open(work + "/db.sqlite");
        EXPECT_TRUE(catalogue && catalogue->InsertSourceFolder(src + "/"));
        Settings(backup, "*.doc;*.txt;");
    }

    void Settings(const std::string& backupFolder, const std::string& serviceSupport) {
        WriteFile(app + "/Support.ini", "[Support]\nSupport1=Word (*.doc)\nBackupFolder=" + backupFolder +
                                            "\nServiceSupport=" + serviceSupport + "\n");
    }

    ProcessOutcome Run(const std::vector<std::string>& args = {"-backup-now"}) {
        std::vector<std::string> argvText = {app + "/ArkelleService"};
        argvText.insert(argvText.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : argvText) argv.push_back(a.data());
        argv.push_back(nullptr);

        std::map<std::string, std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            env[entry.substr(0, entry.find('='))] = entry.substr(entry.find('=') + 1);
        }
        env["HOME"] = home;
        env["XDG_CONFIG_HOME"] = config;
        env["XDG_RUNTIME_DIR"] = runtime;
        env["TZ"] = "UTC";
        for (const auto& [k, v] : extraEnv) env[k] = v;
        std::vector<std::string> envText;
        for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
        std::vector<char*> envp;
        for (std::string& e : envText) envp.push_back(e.data());
        envp.push_back(nullptr);

        const std::string errPath = tmp / "stderr.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, work.c_str());
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = -1;
        ProcessOutcome outcome;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
            if (stopAfterMs >= 0) {
                // Counted from the run's first line: a slow start (a sanitizer build, a busy machine)
                // must not see the stop before the run has its handlers.
                for (int waited = 0; waited < 20000 && !HasBytes(errPath); ++waited)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                std::this_thread::sleep_for(std::chrono::milliseconds(stopAfterMs));
                kill(pid, SIGTERM);
            }
            int status = 0;
            waitpid(pid, &status, 0);
            outcome.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        outcome.stderrText = testsupport::Exists(errPath) ? ReadFile(errPath) : "";
        return outcome;
    }

    // A tree of nested folders with matching and other files, odd names among them.
    int MakeTree() {
        int matches = 0;
        for (int d = 0; d < 6; ++d) {
            std::string folder = src;
            for (int level = 0; level <= d % 3; ++level)
                folder += "/d" + std::to_string(d) + "_" + std::to_string(level);
            testsupport::MakeDirs(folder);
            for (int f = 0; f < 5; ++f) {
                const std::string stem = folder + "/f" + std::to_string(f) + (f == 3 ? " it's \xff" : "");
                WriteFile(stem + ".doc", std::string(static_cast<std::size_t>(d * 1000 + f), char('a' + f)));
                testsupport::SetMtime(stem + ".doc", 1100000000 + d * 100 + f);
                WriteFile(stem + ".txt", "t" + std::to_string(f));
                WriteFile(stem + ".bin", "not selected");
                matches += 2;
            }
        }
        // Large enough to be sent on its way to the disk as soon as it is copied.
        std::string big(3 << 20, '\0');
        for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 2654435761u >> 24);
        WriteFile(src + "/big.doc", big);
        return matches + 1;
    }

    std::map<std::string, std::string> extraEnv;  // set for the child besides the folders above
    int stopAfterMs = -1;  // when set, the child is sent SIGTERM that long after its first line
    testsupport::TempDir tmp;
    const std::string app = tmp / "app", work = tmp / "work", home = tmp / "home", config = tmp / "config",
                      runtime = tmp / "run", src = tmp / "src", backup = tmp / "backup";
};

TEST_F(BackupNowE2ETest, BacksUpTheStoredSelectionByteForByteWithItsRows) {
    const int matches = MakeTree();

    const ProcessOutcome outcome = Run();

    EXPECT_EQ(outcome.exitStatus, 0) << outcome.stderrText;
    EXPECT_NE(outcome.stderrText.find("Backup Complete\n"), std::string::npos);
    EXPECT_NE(outcome.stderrText.find("Backup finished: " + std::to_string(matches) + " copied, 0 failed"),
              std::string::npos);
    const std::vector<CBackupRow> rows = runtest::ReadBackupRows(work + "/db.sqlite");
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(matches));
    std::set<std::string> sources, copies;
    for (const CBackupRow& row : rows) {
        SCOPED_TRACE(row.filePath);
        EXPECT_EQ(ReadFile(row.backupPath), ReadFile(row.filePath));
        EXPECT_EQ(testsupport::Mtime(row.backupPath), testsupport::Mtime(row.filePath));
        EXPECT_EQ(row.backupPath, backup + "/" + row.backupDate + "/" + row.fileType + "/" + row.backupName);
        EXPECT_EQ(fs::path(row.filePath).filename(), row.fileName);
        EXPECT_EQ(row.fileType, row.fileName.ends_with(".doc") ? "DOC" : "TXT");
        sources.insert(row.filePath);
        copies.insert(row.backupPath);
    }
    // Every matching file once; nothing else in the set.
    std::set<std::string> expectedSources, inSet;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        const std::string path = entry.path();
        if (entry.is_regular_file() && (path.ends_with(".doc") || path.ends_with(".txt")))
            expectedSources.insert(path);
    }
    for (const auto& entry : fs::recursive_directory_iterator(backup)) {
        if (entry.is_regular_file() && entry.path().filename() != kManifestFileName)
            inSet.insert(entry.path());
    }
    EXPECT_EQ(sources, expectedSources);
    EXPECT_EQ(copies, inSet);
}

TEST_F(BackupNowE2ETest, FileThatCannotBeReadMakesTheExitStatusNonZero) {
    MakeTree();
    WriteFile(src + "/busy.doc", "being written");
    runtest::CWriterProcess writer(src + "/busy.doc");
    ASSERT_TRUE(writer.holding());
    // A FIFO of a matching name is passed over and does not block the run.
    ASSERT_EQ(mkfifo((src + "/pipe.doc").c_str(), 0600), 0);

    const ProcessOutcome outcome = Run();

    EXPECT_EQ(outcome.exitStatus, 1);
    EXPECT_NE(outcome.stderrText.find(src + "/busy.doc Skipped, cannot be read\n"), std::string::npos);
    EXPECT_NE(outcome.stderrText.find("Backup Complete\n"), std::string::npos);
}

TEST_F(BackupNowE2ETest, EmptyBackupFolderIsReportedAndFails) {
    Settings("", "*.doc;");
    const ProcessOutcome outcome = Run();
    EXPECT_NE(outcome.exitStatus, 0);
    EXPECT_NE(outcome.stderrText.find("Please input a valid Directory\n"), std::string::npos);
}

// A file name cannot write lines of its own into the log: control characters come out escaped,
// while the row keeps the name's real bytes.
TEST_F(BackupNowE2ETest, ControlCharactersInANameCannotForgeLogLines) {
    const std::string name = "a\nBackup Complete\n\x1b\\.doc";
    WriteFile(src + "/" + name, "forged");

    const ProcessOutcome outcome = Run();

    EXPECT_EQ(outcome.exitStatus, 0) << outcome.stderrText;
    std::vector<std::string> lines;
    for (std::size_t from = 0, end; from < outcome.stderrText.size(); from = end + 1) {
        end = std::min(outcome.stderrText.find('\n', from), outcome.stderrText.size());
        lines.push_back(outcome.stderrText.substr(from, end - from));
    }
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Backup Complete"), 1) << outcome.stderrText;
    const std::string escaped = src + "/a\\nBackup Complete\\n\\x1b\\\\.doc Copy OK, save info into database";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), escaped), 1) << outcome.stderrText;
    const std::vector<CBackupRow> rows = runtest::ReadBackupRows(work + "/db.sqlite");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].fileName, name);
    EXPECT_EQ(ReadFile(rows[0].backupPath), "forged");
}

// Nothing to back up is no success: no catalogue in the working folder (started in the wrong
// place), a catalogue without source folders, or source folders that cannot be read.
TEST_F(BackupNowE2ETest, NoSourceFolderToBackUpIsReportedAndFails) {
    struct Case {
        const char* name;
        const char* sql;  // run on the catalogue first; null: no catalogue at all
        std::string line;
    };
    const std::string db = work + "/db.sqlite";
    const std::vector<Case> cases = {
        {"no source folder", "DELETE FROM TablePath", "No source folder to back up in " + db},
        // A view whose rows fail when they are read stands for a catalogue that cannot be read.
        {"unreadable",
         "DROP TABLE TablePath; CREATE VIEW TablePath AS SELECT abs(-9223372036854775807 - 1) AS "
         "SourceFolder",
         "Database error: the source folders could not be read from " + db},
        // Last, as it takes the catalogue away.
        {"no catalogue", nullptr, "No source folder to back up: no catalogue at " + db},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(src + "/a.doc", "ay");
        if (c.sql == nullptr) {
            for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db + suffix);
        } else {
            sqlite3* handle = nullptr;
            ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
            EXPECT_EQ(sqlite3_exec(handle, c.sql, nullptr, nullptr, nullptr), SQLITE_OK)
                << sqlite3_errmsg(handle);
            sqlite3_close(handle);
        }

        const ProcessOutcome outcome = Run();

        EXPECT_NE(outcome.exitStatus, 0);
        EXPECT_NE(outcome.stderrText.find(c.line), std::string::npos) << outcome.stderrText;
        EXPECT_EQ(outcome.stderrText.find("Backup Complete"), std::string::npos) << outcome.stderrText;
        EXPECT_EQ(testsupport::Exists(db), c.sql != nullptr);
        EXPECT_FALSE(testsupport::Exists(backup + "/1970-01-01 00-00-00"));
        EXPECT_TRUE(testsupport::FolderNames(backup).empty());
    }
}

// A stored backup folder that was edited by hand into a relative one, or that is not there (a
// stick not plugged in): one line says so and the exit status is not 0.
TEST_F(BackupNowE2ETest, BackupFolderThatCannotBeUsedIsReportedAndFails) {
    WriteFile(src + "/a.doc", "ay");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"backup", "Backup folder is not an absolute path: backup\n"},
        {tmp / "stick", "Backup folder not found: " + tmp / "stick" + "\n"},
    };
    for (const auto& [folder, line] : cases) {
        SCOPED_TRACE(folder);
        Settings(folder, "*.doc;");

        const ProcessOutcome outcome = Run();

        EXPECT_EQ(outcome.exitStatus, 1);
        EXPECT_NE(outcome.stderrText.find(line), std::string::npos) << outcome.stderrText;
        EXPECT_TRUE(runtest::ReadBackupRows(work + "/db.sqlite").empty());
    }
    EXPECT_FALSE(testsupport::Exists(work + "/backup"));
}

// Started by the service manager, standard error is the journal (JOURNAL_STREAM names it): each line
// carries its priority, so the journal's filter for warnings shows the problems and nothing else.
// Elsewhere the lines stay plain.
TEST_F(BackupNowE2ETest, LinesCarryJournalPrioritiesWhenStandardErrorIsTheJournal) {
    WriteFile(src + "/good.doc", "good");
    WriteFile(src + "/busy.doc", "being written");
    runtest::CWriterProcess writer(src + "/busy.doc");
    ASSERT_TRUE(writer.holding());
    const std::string gone = tmp / "gone/";
    ASSERT_TRUE(CCatalogue::Open(work + "/db.sqlite")->InsertSourceFolder(gone));
    // The child's standard error is opened with O_TRUNC, which keeps the file's inode.
    WriteFile(tmp / "stderr.txt", "");
    struct stat st {};
    ASSERT_EQ(stat((tmp / "stderr.txt").c_str(), &st), 0);
    extraEnv["JOURNAL_STREAM"] = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);

    const ProcessOutcome journal = Run();

    std::vector<std::string> problems;
    for (std::size_t from = 0, end; from < journal.stderrText.size(); from = end + 1) {
        end = std::min(journal.stderrText.find('\n', from), journal.stderrText.size());
        const std::string line = journal.stderrText.substr(from, end - from);
        ASSERT_TRUE(line.size() > 3 && line[0] == '<' && line[1] >= '0' && line[1] <= '7' && line[2] == '>')
            << line;
        if (line[1] <= '4') problems.push_back(line);
    }
    std::sort(problems.begin(), problems.end());
    EXPECT_EQ(problems, (std::vector<std::string>{
                            "<3>Source folder not found: " + gone + " (No such file or directory)",
                            "<4>" + src + "/busy.doc Skipped, cannot be read",
                            "<4>Backup finished: 1 copied, 0 failed, 1 unreadable, 0 not recorded, 0 "
                            "changed while copied, 1 folders not read, 0 linked, 4 B written",
                        }))
        << journal.stderrText;

    // A backup folder that is not there (a stick not plugged in) is an error of its own.
    Settings(tmp / "stick", "*.doc;");
    const ProcessOutcome unplugged = Run();
    std::vector<std::string> failures;
    for (std::size_t from = 0, end; from < unplugged.stderrText.size(); from = end + 1) {
        end = std::min(unplugged.stderrText.find('\n', from), unplugged.stderrText.size());
        if (unplugged.stderrText.compare(from, 3, "<3>") == 0)
            failures.push_back(unplugged.stderrText.substr(from, end - from));
    }
    EXPECT_NE(std::find(failures.begin(), failures.end(), "<3>Backup folder not found: " + tmp / "stick"),
              failures.end())
        << unplugged.stderrText;

    extraEnv.clear();
    Settings(backup, "*.doc;");
    const ProcessOutcome plain = Run();
    EXPECT_EQ(plain.stderrText.find('<'), std::string::npos) << plain.stderrText;
    EXPECT_NE(plain.stderrText.find(src + "/busy.doc Skipped, cannot be read\n"), std::string::npos);
}

// The per-file lines go out in batches: whole, in order, every one of them, each with its priority,
// whether the run ends by itself or on SIGTERM.
TEST_F(BackupNowE2ETest, BatchedLinesComeOutWholeAndInOrder) {
    const std::string folder = src + "/" + std::string(120, 'n');
    testsupport::MakeDirs(folder);
    constexpr int kFiles = 1500;  // some 250 KiB of lines, several batches
    for (int i = 0; i < kFiles; ++i) WriteFile(folder + "/f" + std::to_string(i) + ".doc", "x");
    struct Case {
        bool journal;
        int stopAfterMs;
    };
    for (const Case c : {Case{true, -1}, Case{false, -1}, Case{true, 30}}) {
        SCOPED_TRACE(std::to_string(c.journal) + " " + std::to_string(c.stopAfterMs));
        extraEnv.clear();
        WriteFile(tmp / "stderr.txt", "");
        struct stat st {};
        ASSERT_EQ(stat((tmp / "stderr.txt").c_str(), &st), 0);
        if (c.journal)
            extraEnv["JOURNAL_STREAM"] = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
        stopAfterMs = c.stopAfterMs;
        const ProcessOutcome outcome = Run();
        const std::string prefix = c.journal ? "<6>" : "";
        const std::string& text = outcome.stderrText;
        ASSERT_FALSE(text.empty());
        ASSERT_EQ(text.back(), '\n');
        std::vector<std::string> lines;
        for (std::size_t from = 0, end; from < text.size(); from = end + 1) {
            end = text.find('\n', from);
            lines.push_back(text.substr(from, end - from));
        }
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines.front(), prefix + "Backup started: " + backup) << text.substr(0, 300);
        // An interrupted run ends with a warning.
        const std::string finished = std::string(c.journal ? "<4>" : "") + "Backup finished: ";
        EXPECT_TRUE(lines.back().rfind(prefix + "Backup finished: ", 0) == 0 ||
                    (c.stopAfterMs >= 0 && lines.back().rfind(finished, 0) == 0))
            << lines.back();
        std::set<int> seen;
        const std::string head = prefix + folder + "/f", tail = ".doc Copy OK, save info into database";
        for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
            const std::string& line = lines[i];
            // The run's other lines (the set folder, an interruption) say nothing of these files.
            if (line.find(folder) == std::string::npos && line.find("Copy OK") == std::string::npos) continue;
            ASSERT_TRUE(line.rfind(head, 0) == 0 && line.size() > head.size() + tail.size() &&
                        line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
                << line;
            EXPECT_TRUE(seen.insert(std::stoi(line.substr(head.size()))).second) << line;
        }
        // Uninterrupted, every file has its line; stopped, as many lines as the run made copies.
        if (c.stopAfterMs < 0) {
            EXPECT_EQ(seen.size(), static_cast<std::size_t>(kFiles));
        }
        const std::string copied = lines.back().substr(lines.back().find(": ") + 2);
        EXPECT_EQ(std::to_string(seen.size()) + " copied", copied.substr(0, copied.find(',')))
            << lines.back();
        fs::remove_all(backup);
        testsupport::MakeDirs(backup);
    }
}

TEST_F(BackupNowE2ETest, UnknownSwitchPrintsUsage) {
    const ProcessOutcome outcome = Run({"-bogus"});
    EXPECT_EQ(outcome.exitStatus, 2);
    EXPECT_NE(outcome.stderrText.find("usage"), std::string::npos);
}

}  // namespace
