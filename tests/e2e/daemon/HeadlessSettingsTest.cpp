// ArkelleService's settings switches as a user without a display runs them, read back by the
// window's own start-up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/Path.h"
#include "service/LockFile.h"
#include "settings/BackupResult.h"
#include "settings/SupportSettings.h"
#include "tests/e2e/daemon/DaemonFixture.h"
#include "tests/support/ScriptedPrompts.h"
#include "ui/logic/MainWindowStartup.h"

namespace {

// Each command here is a real ArkelleService process run to its end, and what it leaves behind is
// then read back in the test process or by a further command. The processes share no memory:
// settings pass from one to the next through Support.ini, the registry hive and the catalogue in
// the fixture's private folders. SetUp therefore has to lay down Support.ini before the first Run,
// and Run returns after waiting for the child, so that a following Window or Run sees finished
// writes. Tests build up state command by command, so the order of calls within a test matters.
constexpr int kExitMs = 30000;

// An exitStatus of -1 means that no status came within kExitMs. It differs from the 0, 1 and 2
// that the tests expect, so a hung child fails the comparison instead of passing for a refusal.
struct Outcome {
    int exitStatus = -1;
    std::string output;  // standard output and error
};

class HeadlessSettings : public DaemonFixture {
protected:
    // The base SetUp goes first because it prepares the folders named here; its Support.ini is
    // then overwritten with three type entries. Just *.txt starts out selected, so a later choice
    // of *.doc and *.jpg has to both set and clear marks.
    void SetUp() override {
        DaemonFixture::SetUp();
        testsupport::WriteFile(
            appDir + "/Support.ini",
            "[Support]\nServiceInstalled=1\nSupport1=Word (*.doc)\nSupport2=Pictures (*.jpg)\n"
            "Support3=Notes (*.txt)\nServiceSupport=*.txt;\n");
        // The -add-source commands need a folder that exists, since a missing one is refused with
        // exit status 1.
        testsupport::MakeDirs(sourceDir + "/more");
    }

    // Runs one command to its end. A failed start is reported with EXPECT because a fatal gtest
    // assertion cannot be used in a function that returns a value.
    Outcome Run(const std::vector<std::string>& args) {
        // A new object for each command keeps the text of an earlier child out of Output(), which
        // several tests compare whole.
        child = std::make_unique<CChildProcess>();
        EXPECT_TRUE(StartService(args));
        Outcome outcome;
        outcome.exitStatus = child->WaitExit(kExitMs).value_or(-1);
        outcome.output = child->Output();
        return outcome;
    }

    // What the window shows when it starts over these folders.
    CMainWindowState Window() {
        // The start-up code runs inside the test process, over the same folders the child was
        // given. It is built anew on each call, so it shows what is stored at that moment.
        CMainWindowContext context;
        context.appFolder = appDir + "/";
        context.workingFolder = workDir;
        // This must name the hive the child writes under its own XDG configuration folder. With
        // another root the window would miss the schedule the switches stored.
        context.hiveRoot = configDir + "/Quillarc/registry";
        context.prompts = &prompts;
        context.clock = &clock;
        return StartMainWindow(context);
    }

    // Collects what start-up would have asked or told the user; an empty list shows that it
    // accepted the stored settings without a question.
    testsupport::ScriptedPrompts prompts;
    testsupport::FixedClock clock;
};

TEST_F(HeadlessSettings, WhatTheSwitchesSetIsWhatTheWindowShows) {
    // The order matters. The subfolder is added with a trailing slash and removed without one, so
    // both spellings must mean the same folder. After the repeated add and the removal, sourceDir
    // is left exactly once.
    const std::vector<std::vector<std::string>> commands = {
        {"-add-source", sourceDir + "/more/"},
        {"-add-source", sourceDir},
        {"-add-source", sourceDir},  // already there: said, not added twice
        {"-remove-source", sourceDir + "/more"},
        {"-set-backup-folder", backupDir},
        {"-set-types", "*.jpg", "*.doc"},
        {"-schedule", "weekly", "friday", "21:05:09"},
    };
    for (const auto& args : commands) {
        const Outcome outcome = Run(args);
        EXPECT_EQ(outcome.exitStatus, 0) << args[0] << ": " << outcome.output;
    }

    const CMainWindowState window = Window();
    EXPECT_EQ(window.sourceFolders, std::vector<std::string>{sourceDir});
    EXPECT_EQ(window.backupFolderText, backupDir);
    ASSERT_EQ(window.typeEntries.size(), 3u);
    // The patterns were given as *.jpg then *.doc, yet the marks follow the entries of
    // Support.ini: Word and Pictures are on. Notes, selected by SetUp, is now off, so -set-types
    // replaces the selection and does not add to it.
    EXPECT_TRUE(window.typeEntries[0].checked);
    EXPECT_TRUE(window.typeEntries[1].checked);
    EXPECT_FALSE(window.typeEntries[2].checked);
    EXPECT_EQ(window.schedule.radio, ScheduleRadio::EveryWeek);
    // Weekdays count from Monday as 0, which makes Friday 4.
    EXPECT_EQ(window.schedule.weekdayIndex, 4);
    EXPECT_EQ(window.schedule.time, (CTimeOfDay{21, 5, 9}));
    EXPECT_TRUE(prompts.Texts().empty());

    // The whole output is compared, so any extra line, such as a heading or a warning, would fail
    // here.
    const Outcome list = Run({"-list-sources"});
    EXPECT_EQ(list.output, sourceDir + "\n");
    const Outcome types = Run({"-list-types"});
    EXPECT_EQ(types.output, "[x] Word (*.doc)\n[x] Pictures (*.jpg)\n[ ] Notes (*.txt)\n");

    // With a start date still ahead, the next slot is the start itself and not some later day.
    // This also replaces the weekly schedule stored above.
    EXPECT_EQ(Run({"-schedule", "daily", "2030-02-28", "06:00:00"}).output,
              "Next backup: 2030-02-28 06:00:00\n");
    EXPECT_EQ(Window().schedule.radio, ScheduleRadio::EveryDay);
    EXPECT_EQ(Window().schedule.date, (CCalendarDate{2030, 2, 28}));
    EXPECT_EQ(Run({"-schedule", "none"}).exitStatus, 0);
    EXPECT_EQ(Window().schedule.radio, ScheduleRadio::NoSchedule);
}

// Wrong input changes nothing and says why; a command line that is wrong (a switch the program does
// not know, wrong arguments for one it knows, an argument not of its form) exits 2, a command that
// cannot be carried out 1.
TEST_F(HeadlessSettings, BadInputIsRefusedAndChangesNothing) {
    // A path that exists but is not a folder, for the -set-backup-folder case below.
    testsupport::WriteFile(m_root / "file", "not a folder");
    struct Case {
        std::vector<std::string> args;
        int exitStatus;
        std::string says;
    };
    // A relative path is refused for its form and exits 2, while an absolute path to a missing
    // folder gives the same message with 1. In the -set-types case one unknown pattern refuses the
    // whole command although *.doc is known. The value 1 is refused for -link-unchanged even
    // though that is how "on" is stored.
    const std::vector<Case> cases = {
        {{"-bogus"}, 2, "unknown switch -bogus\nusage: ArkelleService"},
        {{"-add-source"}, 2, "wrong arguments for -add-source\nusage: ArkelleService"},
        {{"-status", "extra"}, 2, "wrong arguments for -status"},
        {{"-backup-now", "extra"}, 2, "wrong arguments for -backup-now\nusage: ArkelleService"},
        {{"-add-source", "relative/folder"}, 2, "not an absolute path to a folder: relative/folder"},
        {{"-add-source", m_root / "missing"}, 1, "not an absolute path to a folder"},
        {{"-set-backup-folder", m_root / "file"}, 1, "not an absolute path to a folder"},
        {{"-remove-source", "/not/listed"}, 1, "not a source folder: /not/listed"},
        {{"-set-types", "*.doc", "*.nope"}, 1, "no type entry has the pattern *.nope"},
        {{"-schedule", "daily", "2026-02-30", "08:00:00"}, 2, "not a date (YYYY-MM-DD): 2026-02-30"},
        {{"-schedule", "hourly", "2026-02-03", "24:00:00"}, 2, "not a time (HH:MM:SS): 24:00:00"},
        {{"-schedule", "weekly", "Funday", "08:00:00"}, 2, "not a weekday (Monday .. Sunday): Funday"},
        {{"-schedule", "monthly"}, 2, "usage: -schedule none"},
        {{"-link-unchanged"}, 2, "wrong arguments for -link-unchanged"},
        {{"-link-unchanged", "on", "off"}, 2, "wrong arguments for -link-unchanged"},
        {{"-link-unchanged", "1"}, 2, "usage: -link-unchanged on | off"},
    };
    // One good command comes first so that there is a source folder to lose. The copy of
    // Support.ini is taken after it, so a difference at the end can come only from the refused
    // commands.
    ASSERT_EQ(Run({"-add-source", sourceDir}).exitStatus, 0);
    const std::string ini = testsupport::ReadFile(appDir + "/Support.ini");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const Outcome outcome = Run(c.args);
        EXPECT_EQ(outcome.exitStatus, c.exitStatus) << outcome.output;
        EXPECT_NE(outcome.output.find(c.says), std::string::npos) << outcome.output;
    }
    EXPECT_EQ(testsupport::ReadFile(appDir + "/Support.ini"), ini);
    EXPECT_EQ(Window().schedule.radio, ScheduleRadio::NoSchedule);  // nothing stored: no BackupTimes
    EXPECT_EQ(Window().sourceFolders, std::vector<std::string>{sourceDir});

    const Outcome help = Run({"--help"});
    // Help that was asked for exits 0, unlike the usage text that accompanies a wrong command line
    // with 2.
    EXPECT_EQ(help.exitStatus, 0);
    for (const char* name : {"-backup-now", "-add-source FOLDER", "-set-types", "-schedule",
                             "-link-unchanged on | off", "-status"})
        EXPECT_NE(help.output.find(name), std::string::npos) << name;
}

// The switch stores LinkUnchanged beside the other settings, keeps the rest of Support.ini, and -status
// and the next run read it back; a Support.ini that cannot be replaced fails.
TEST_F(HeadlessSettings, LinkUnchangedIsSetAndShown) {
    const std::string ini = appDir + "/Support.ini";
    const std::string before = testsupport::ReadFile(ini);
    ASSERT_TRUE(ReadLinkUnchanged(appDir + "/"));  // the default, with no key
    // The setting starts as true and each case turns it over: off, on, off. A switch that stored
    // nothing would therefore fail at the first case. The mixed spellings show that upper and
    // lower case are treated alike.
    const struct {
        const char* arg;
        bool stored;
        const char* said;
    } cases[] = {
        {"off", false, "Unchanged files: copied again by every run (LinkUnchanged=0)\n"},
        {"ON", true, "Unchanged files: linked to their copy in an earlier set (LinkUnchanged=1)\n"},
        {"Off", false, "Unchanged files: copied again by every run (LinkUnchanged=0)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        const Outcome outcome = Run({"-link-unchanged", c.arg});
        EXPECT_EQ(outcome.exitStatus, 0) << outcome.output;
        EXPECT_EQ(outcome.output, c.said);
        EXPECT_EQ(ReadLinkUnchanged(appDir + "/"), c.stored);
        EXPECT_NE(Run({"-status"}).output.find(c.said), std::string::npos);
    }
    const std::string after = testsupport::ReadFile(ini);
    // The new key goes in after the existing text, so the old content must still be there byte for
    // byte as the beginning of the file.
    EXPECT_EQ(after.substr(0, before.size()), before);
    EXPECT_NE(after.find("LinkUnchanged=0"), std::string::npos) << after;

    // Support.ini replaced by a folder: it cannot be written, and the switch says so.
    std::filesystem::remove(ini);
    // A folder in the file's place makes the write fail even for root, whom a read-only mode would
    // not stop.
    std::filesystem::create_directory(ini);
    const Outcome failed = Run({"-link-unchanged", "on"});
    EXPECT_EQ(failed.exitStatus, 1) << failed.output;
    EXPECT_NE(failed.output.find("cannot write " + appDir + "/Support.ini"), std::string::npos)
        << failed.output;
}

TEST_F(HeadlessSettings, SetCatalogueStoresAServerRefusesPasswordsAndStatusSaysWhetherItAnswers) {
    // A password in the setting is refused as a wrong command line, and the message points to
    // libpq's own password file.
    const Outcome password = Run({"-set-catalogue", "postgresql:host=/nowhere dbname=q password=secret"});
    EXPECT_EQ(password.exitStatus, 2);
    EXPECT_NE(password.output.find("~/.pgpass"), std::string::npos) << password.output;
    EXPECT_EQ(Run({"-set-catalogue", "mysql:host=x"}).exitStatus, 2);

    // A server that is not there: stored, and -status says it does not answer, at once.
    testsupport::TempDir noServer;
    // libpq takes a host that begins with a slash as the folder of a Unix socket. The new
    // temporary folder has no socket in it, so the connection fails without waiting on a network.
    const std::string setting = "postgresql:host=" + noServer.path() + " dbname=q";
    const Outcome stored = Run({"-set-catalogue", setting});
    // Storing the setting does not depend on the server answering; only -status reports that.
    EXPECT_EQ(stored.exitStatus, 0) << stored.output;
    const Outcome status = Run({"-status"});
    EXPECT_NE(status.output.find("Catalogue: " + setting + " (host "), std::string::npos) << status.output;
    EXPECT_NE(status.output.find(", does not answer: catalogue server: "), std::string::npos)
        << status.output;

    // Empty: back to the file in the working folder.
    EXPECT_EQ(Run({"-set-catalogue", ""}).exitStatus, 0);
    EXPECT_NE(Run({"-status"}).output.find("Catalogue: " + JoinPath(workDir, "db.sqlite")),
              std::string::npos);
}

TEST_F(HeadlessSettings, StatusShowsTheNextSlotTheLastResultAndTheLockHolder) {
    ASSERT_EQ(Run({"-schedule", "daily", "2099-01-01", "06:00:00"}).exitStatus, 0);
    // Written straight into the hive by the test process. The 41 copied files include 40 linked
    // ones, and 2500 bytes are shown as 2.5 kB, so a kB is 1000 bytes.
    ASSERT_TRUE(RecordLastBackupResult(
        Hive(), {1700000000 /* 2023-11-14 22:13:20 UTC */, 41, 2, CBackupResultRecord::CWritten{40, 2500}}));
    const std::string next = "Next backup: 2099-01-01 06:00:00\n";

    const Outcome free = Run({"-status"});
    EXPECT_EQ(free.exitStatus, 0);
    // The comparison covers the whole text and so fixes the order of the lines. The catalogue is
    // "not made yet" because neither -schedule nor -status creates db.sqlite.
    EXPECT_EQ(
        free.output,
        next +
            "Last backup: 2023-11-14 22:13:20 \u2014 41 copied (40 linked), 2.5 kB written, 2 problems\n"
            "Unchanged files: linked to their copy in an earlier set (LinkUnchanged=1)\nCatalogue: " +
            JoinPath(workDir, "db.sqlite") + " (not made yet)\nLock: free, " + LockPath() + "\n");

    // A result stored by a service from before links were made.
    ASSERT_TRUE(Hive().WriteRegString(kConfigKey, kLastBackupResultName, "2023-11-14 22:13:20;41;2"));
    // The three-part record has no figures for links or bytes, so the line leaves those out
    // instead of showing zeros.
    EXPECT_NE(Run({"-status"}).output.find("Last backup: 2023-11-14 22:13:20 \u2014 41 copied, 2 problems\n"),
              std::string::npos);

    // The test process takes the lock itself, which is why the child must report the pid that
    // getpid() returns here.
    CLockFile holder(LockPath());
    ASSERT_TRUE(holder.TryAcquire());
    const Outcome held = Run({"-status"});
    EXPECT_NE(held.output.find("Lock: held by process " + std::to_string(getpid()) + " ("), std::string::npos)
        << held.output;
    holder.Release();

    ASSERT_TRUE(Hive().WriteRegString(kConfigKey, kLastBackupResultName, "garbage"));
    // A record that cannot be parsed reads as no record.
    EXPECT_NE(Run({"-status"}).output.find("Last backup: none recorded\n"), std::string::npos);
}

}  // namespace
