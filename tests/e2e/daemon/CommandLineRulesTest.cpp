// ArkelleService's one rule for its exit status (2 for a wrong command line, 1 for a command that
// could not be carried out, 0 for success), and the lock every run and rebuild takes, from outside.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include "service/LockFile.h"
#include "tests/e2e/daemon/DaemonFixture.h"

namespace {

constexpr int kExitMs = 30000;

struct Outcome {
    int exitStatus = -1;
    std::string output;  // standard output and error
};

class CommandLineRules : public DaemonFixture {
protected:
    Outcome Run(const std::vector<std::string>& args, std::vector<std::string> env = {}) {
        if (env.empty()) env = ChildEnvironment();
        std::vector<std::string> argv = {appDir + "/ArkelleService"};
        argv.insert(argv.end(), args.begin(), args.end());
        child = std::make_unique<CChildProcess>();
        EXPECT_TRUE(child->Start(argv, env, workDir));
        Outcome outcome;
        outcome.exitStatus = child->WaitExit(kExitMs).value_or(-1);
        outcome.output = child->Output();
        return outcome;
    }
    bool CataloguePresent() const { return testsupport::Exists(workDir + "/db.sqlite"); }
};

// Extra arguments are as wrong as missing ones, for the switches main() carries out too, and a
// schedule that is no schedule is a usage error like the rest.
TEST_F(CommandLineRules, EveryUsageErrorExitsTwoAndSaysWhatIsWrong) {
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const std::vector<Case> cases = {
        {{"-bogus"}, "unknown switch -bogus\nusage: ArkelleService"},
        {{"-verify", "a", "b"}, "wrong arguments for -verify\nusage: ArkelleService"},
        {{"-backup-now", "x"}, "wrong arguments for -backup-now\nusage: ArkelleService"},
        {{"-service", "x"}, "wrong arguments for -service"},
        {{"-unregserver", "x"}, "wrong arguments for -unregserver"},
        {{"--help", "x"}, "wrong arguments for --help"},
        {{"-rebuild-catalogue"}, "wrong arguments for -rebuild-catalogue"},
        {{"-rebuild-catalogue", "relative/backup"},
         "the backup folder must be an absolute path: relative/backup"},
        {{"-schedule", "garbage"}, "usage: -schedule none"},
        {{"-schedule", "none", "extra"}, "usage: -schedule none"},
        {{"-schedule", "daily", "2026-02-30", "08:00:00"}, "not a date (YYYY-MM-DD): 2026-02-30"},
        {{"-schedule", "weekly", "Funday", "08:00:00"}, "not a weekday (Monday .. Sunday): Funday"},
        {{"-add-source", "relative/folder"}, "not an absolute path to a folder: relative/folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : std::string()));
        const Outcome outcome = Run(c.args);
        EXPECT_EQ(outcome.exitStatus, 2) << outcome.output;
        EXPECT_NE(outcome.output.find(c.says), std::string::npos) << outcome.output;
    }
    EXPECT_FALSE(CataloguePresent());
    EXPECT_FALSE(testsupport::Exists(configDir + "/Quillarc"));
    const Outcome help = Run({"--help"});
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_NE(help.output.find("Exit status: 0 on success, 1 when"), std::string::npos) << help.output;
}

// A right command line that cannot be carried out fails with 1 and leaves nothing behind.
TEST_F(CommandLineRules, ACommandThatCannotBeCarriedOutExitsOneAndLeavesNothing) {
    // As root every folder is writable: a hive below a regular file cannot be made.
    testsupport::WriteFile(m_root / "file", "not a folder");
    std::vector<std::string> unwritableHive = ChildEnvironment();
    for (std::string& e : unwritableHive)
        if (e.rfind("XDG_CONFIG_HOME=", 0) == 0) e = "XDG_CONFIG_HOME=" + m_root / "file/config";
    const Outcome schedule = Run({"-schedule", "daily", "2030-01-01", "06:00:00"}, unwritableHive);
    EXPECT_EQ(schedule.exitStatus, 1) << schedule.output;
    EXPECT_NE(schedule.output.find("the schedule could not be stored in " + m_root / "file/config"),
              std::string::npos)
        << schedule.output;
    EXPECT_EQ(schedule.output.find("Next backup"), std::string::npos) << schedule.output;

    const Outcome rebuild = Run({"-rebuild-catalogue", m_root / "nonexistent"});
    EXPECT_EQ(rebuild.exitStatus, 1) << rebuild.output;
    EXPECT_NE(rebuild.output.find("cannot read the backup folder " + m_root / "nonexistent"),
              std::string::npos)
        << rebuild.output;
    EXPECT_FALSE(CataloguePresent());
}

// Whoever holds the lock, a headless run and a rebuild refuse and make nothing.
TEST_F(CommandLineRules, BackupNowAndRebuildRefuseWhileAnotherRunHoldsTheLock) {
    MakeSourceTree(3);
    ASSERT_EQ(std::remove((workDir + "/db.sqlite").c_str()), 0);
    testsupport::MakeDirs(backupDir + "/2020-01-01 00-00-00/DAT");
    CLockFile holder(LockPath());
    ASSERT_TRUE(holder.TryAcquire());
    const std::array<std::pair<std::vector<std::string>, std::string>, 2> cases = {{
        {{"-backup-now"}, "another backup run holds " + LockPath()},
        {{"-rebuild-catalogue", backupDir}, "a backup run holds " + LockPath()},
    }};
    for (const auto& [args, says] : cases) {
        SCOPED_TRACE(args[0]);
        const Outcome outcome = Run(args);
        EXPECT_EQ(outcome.exitStatus, 1) << outcome.output;
        EXPECT_NE(outcome.output.find(says), std::string::npos) << outcome.output;
        EXPECT_FALSE(CataloguePresent());
    }
    holder.Release();
    EXPECT_EQ(Run({"-rebuild-catalogue", backupDir}).exitStatus, 0);
    EXPECT_TRUE(CataloguePresent());
}

// The window's run holds the lock under the window's own process name; -status says so.
TEST_F(CommandLineRules, StatusNamesTheWindowsRunAsTheHolder) {
    std::array<char, 17> ownName{};
    ASSERT_EQ(prctl(PR_GET_NAME, ownName.data()), 0);
    ASSERT_EQ(prctl(PR_SET_NAME, "QuillarcBackup"), 0);
    CLockFile holder(LockPath());
    const bool held = holder.TryAcquire();
    const Outcome status = Run({"-status"});
    holder.Release();
    prctl(PR_SET_NAME, ownName.data());
    ASSERT_TRUE(held);
    EXPECT_EQ(status.exitStatus, 0);
    EXPECT_NE(status.output.find("Lock: held by the window's backup run (QuillarcBackup, process " +
                                 std::to_string(getpid()) + "), " + LockPath() + "\n"),
              std::string::npos)
        << status.output;
}

}  // namespace
