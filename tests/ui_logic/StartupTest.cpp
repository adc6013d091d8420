/*
 * Tests what happens when the main window starts: the first-run offer to install the service, then
 * the filling of the window's state from the settings file, the stored schedule and the catalogue.
 * The installer is replaced by a lambda and the answers are scripted, so each outcome can be
 * forced. Boxes and log lines land in f.record in the order they occur, which is how the start-up
 * sequence is checked. The last test carries the started state on into an Apply, to see which date
 * gets stored.
 */
#include <gtest/gtest.h>

#include "engine/catalogue/Catalogue.h"
#include "tests/ui_logic/UiLogicFixture.h"
#include "ui/logic/SourceFolders.h"

using testsupport::UiLogicFixture;

namespace {

struct FirstRunCase {
    const char* name;
    const char* storedInstalled;  // nullptr: Support.ini missing
    bool installWorks;
    // Empty when no question is expected, so that no answer is queued.
    std::optional<PromptAnswer> answer;
    std::vector<std::string> shown;
    // "<absent>" is what the fixture's IniValue gives for a key that is not stored.
    const char* installedAfter;
    bool installed;  // whether the install ran
};

class FirstRunTest : public ::testing::TestWithParam<FirstRunCase> {};

TEST_P(FirstRunTest, AsksInstallsAndStoresTheOutcome) {
    const FirstRunCase& c = GetParam();
    UiLogicFixture f;
    if (c.storedInstalled) f.WriteSupportIni({{"ServiceInstalled", c.storedInstalled}});
    bool ran = false;
    // Captures by reference, so ran and c must live until the check returns. The flag tells a
    // failed install from one that was not tried.
    f.context.installService = [&] {
        ran = true;
        return c.installWorks;
    };
    if (c.answer) f.prompts.scripted.Answer(*c.answer);

    RunFirstRunCheck(f.context);

    EXPECT_EQ(f.record, c.shown);
    EXPECT_EQ(f.IniValue("ServiceInstalled"), c.installedAfter);
    EXPECT_EQ(ran, c.installed);
    // An answer left in the queue would mean that the question was not asked.
    EXPECT_EQ(f.prompts.scripted.UnusedAnswers(), 0u);
}

const std::string kFirst = std::string("box: ") + kFirstRunText;
const std::string kOk = std::string("box: ") + kInstallSucceededText;
const std::string kAsk = std::string("box: ") + kInstallFailedQuestion;

// After a failed install, Yes stores "1" all the same, and the AlreadyInstalled row shows that
// such a value silences later starts. No and closing the question both store nothing, so the next
// start makes the offer again. A stored "0" is treated like a missing file: the offer is made.
INSTANTIATE_TEST_SUITE_P(
    Cases, FirstRunTest,
    ::testing::Values(
        FirstRunCase{"NoIniInstallWorks", nullptr, true, {}, {kFirst, kOk}, "1", true},
        FirstRunCase{"InstallFailsNo", nullptr, false, PromptAnswer::No, {kFirst, kAsk}, "<absent>", true},
        FirstRunCase{"InstallFailsYes", "0", false, PromptAnswer::Yes, {kFirst, kAsk}, "1", true},
        FirstRunCase{
            "QuestionClosed", nullptr, false, PromptAnswer::Cancel, {kFirst, kAsk}, "<absent>", true},
        FirstRunCase{"AlreadyInstalled", "1", true, {}, {}, "1", false}),
    [](const auto& p) { return std::string(p.param.name); });

// The question names no default, so the platform's first button is it: Enter answers Yes.
TEST(FirstRunTest, TheQuestionAfterAFailedInstallDefaultsToYes) {
    UiLogicFixture f;
    f.context.installService = [] { return false; };
    f.prompts.scripted.Answer(PromptAnswer::Yes);
    RunFirstRunCheck(f.context);
    const auto& events = f.prompts.scripted.Events();
    // Event 0 is the first-run box and event 1 the question. The count is asserted so that
    // indexing below stays in range.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].message.text, kInstallFailedQuestion);
    EXPECT_EQ(events[1].message.caption, kInstallFailedCaption);
    EXPECT_EQ(events[1].message.buttons, PromptButtons::YesNo);
    EXPECT_EQ(events[1].message.defaultButton, PromptAnswer::Yes);
}

TEST(FirstRunTest, AfterASuccessfulInstallTheNextStartAsksNothing) {
    UiLogicFixture f;
    RunFirstRunCheck(f.context);
    // Cleared so that the final check sees the second start alone. That start stays silent because
    // the first one stored its success.
    f.record.clear();
    RunFirstRunCheck(f.context);
    EXPECT_TRUE(f.record.empty());
}

// Boxes and log lines come in start-up order: first-run offer, the AppPath write, the catalogue.
TEST(StartupTest, ReportsInStartupOrder) {
    UiLogicFixture f;
    // One file breaks two steps at once: the AppPath write cannot create its key beneath it, and
    // the catalogue cannot be opened there either. Start-up must report both and still return a
    // state.
    testsupport::WriteFile(f.dir / "hive", "a file where the hive should be");
    f.context.workingFolder = f.dir / "hive";  // no catalogue can be opened under a file
    f.context.installService = [] { return false; };
    f.prompts.scripted.Answer(PromptAnswer::No);

    const CMainWindowState state = StartMainWindow(f.context);

    // A lower bound, because further lines may come between the settings box and the last log
    // line. The first three entries and the last one are fixed.
    ASSERT_GE(f.record.size(), 4u);
    EXPECT_EQ(f.record[0], kFirst);
    EXPECT_EQ(f.record[1], kAsk);
    EXPECT_EQ(f.record[2], std::string("box: ") + kRegCreateKeyErrorText);
    // The settings store's box is captioned with its text and belongs to no window.
    const CPromptMessage& failed = f.prompts.scripted.Events()[2].message;
    EXPECT_EQ(failed.caption, kRegCreateKeyErrorText);
    EXPECT_EQ(failed.buttons, PromptButtons::Ok);
    EXPECT_TRUE(failed.withoutOwner);
    EXPECT_EQ(f.record.back(), std::string("log: ") + kSourceDatabaseErrorText);
    EXPECT_TRUE(state.sourceFolders.empty());
    EXPECT_FALSE(state.logListShown);
}

// Every stored value is put in place before the start. ServiceInstalled is "1", so no first-run
// box appears and the record must stay empty.
TEST(StartupTest, ShowsWhatIsStored) {
    UiLogicFixture f;
    f.WriteSupportIni({{"ServiceInstalled", "1"},
                       {"BackupFolder", "/media/stick/backup"},
                       {"ServiceSupport", "*.doc;*.jpg;"},
                       {"Support1", "Word(*.doc)"},
                       {"Support2", "Text(*.txt)"},
                       {"Support3", "Picture(*.jpg)"}});
    {
        const auto catalogue = CCatalogue::Open(f.context.CataloguePath());
        ASSERT_TRUE(catalogue);
        for (const char* folder : {"/home/a", "/home/b", "/home/c"}) catalogue->InsertSourceFolder(folder);
    }
    f.SetReg("BackupTimes", "1");
    f.SetReg("BackupTime", "21:30:05");
    f.SetReg("BackupDate", "2026-03-04");
    f.SetReg("AppPath", "/where/it/was/before/");  // written again at every start

    const CMainWindowState state = StartMainWindow(f.context);

    EXPECT_TRUE(f.record.empty());
    // A type is ticked when the pattern in its brackets occurs in ServiceSupport: "*.doc;*.jpg;"
    // ticks Word and Picture but leaves Text clear.
    const std::vector<CTypeEntry> types = {
        {"Word(*.doc)", true}, {"Text(*.txt)", false}, {"Picture(*.jpg)", true}};
    // Asserted first, since the loop below indexes both lists.
    ASSERT_EQ(state.typeEntries.size(), types.size());
    for (std::size_t i = 0; i < types.size(); ++i) {
        EXPECT_EQ(state.typeEntries[i].text, types[i].text);
        EXPECT_EQ(state.typeEntries[i].checked, types[i].checked) << types[i].text;
    }
    EXPECT_EQ(state.backupFolderText, "/media/stick/backup");
    // The folders come newest first, the reverse of the order in which they were inserted.
    EXPECT_EQ(state.sourceFolders, std::vector<std::string>({"/home/c", "/home/b", "/home/a"}));
    // The list starts on Monday, while a stored weekday number counts from 0 for Sunday, so a
    // position here is not the number that gets stored.
    EXPECT_EQ(state.weekdayItems, std::vector<std::string>({"Monday", "Tuesday", "Wednesday", "Thursday",
                                                            "Friday", "Saturday", "Sunday"}));
    EXPECT_EQ(state.schedule.radio, ScheduleRadio::EveryDay);
    EXPECT_EQ(state.schedule.date, (CCalendarDate{2026, 3, 4}));
    EXPECT_EQ(state.schedule.time, (CTimeOfDay{21, 30, 5}));
    EXPECT_EQ(f.Reg("AppPath"), f.context.appFolder);
    EXPECT_FALSE(state.logListShown);
}

// The date and time pickers start from the clock's "now": a stored value that leaves one of them
// as it was shows the current date or time, not a day long past that one Apply would store.
// The clock reads 2008-06-02 07:37:18 UTC.
TEST(StartupTest, PickersStartFromNow) {
    struct Case {
        const char* name;
        const char* times;
        const char* time;
        const char* date;
        CCalendarDate shownDate;
        CTimeOfDay shownTime;
        const char* storedDateAfterEveryDay;
    };
    // In the weekly row "3" is a weekday, so the date stays at today while the time is taken from
    // the store. 25:99:00 is no time, so the clock's 07:37:18 stays beside the stored date, and
    // 2026-02-30 does the reverse. With nothing stored the pickers do not follow the clock: they
    // show 2008-01-01 at midnight.
    const Case cases[] = {
        {"weekly keeps the date", "2", "08:00:00", "3", {2008, 6, 2}, {8, 0, 0}, "2008-06-02"},
        {"a time that is no time", "1", "25:99:00", "2026-03-04", {2026, 3, 4}, {7, 37, 18}, "2026-03-04"},
        {"a date that is no date", "0", "08:00:00", "2026-02-30", {2008, 6, 2}, {8, 0, 0}, "2008-06-02"},
        {"nothing stored", nullptr, nullptr, nullptr, {2008, 1, 1}, {0, 0, 0}, "2008-01-01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the start, because the expected 07:37:18 is the clock's reading in UTC.
        testsupport::ScopedTimeZone utc("UTC");
        UiLogicFixture f;
        f.WriteSupportIni({{"ServiceInstalled", "1"}});
        // A null times leaves all three values absent, so a case must give all of them or none.
        if (c.times) {
            f.SetReg("BackupTimes", c.times);
            f.SetReg("BackupTime", c.time);
            f.SetReg("BackupDate", c.date);
        }
        CMainWindowState state = StartMainWindow(f.context);
        EXPECT_EQ(state.schedule.date, c.shownDate);
        EXPECT_EQ(state.schedule.time, c.shownTime);

        // "Every day" shows the date picker; an Apply that follows stores what it shows.
        state.schedule.radio = ScheduleRadio::EveryDay;
        // The radio is set first because this handler is given the schedule state alone and must
        // find the new choice in it. Apply comes last, so that it stores the date left after the
        // switch.
        OnEveryHourOrDay(state.schedule);
        OnApplySchedule(state.schedule, {}, f.context.appFolder, CRegistryHive(f.context.hiveRoot),
                        f.prompts);
        // The weekly row shows why this matters: the stored "3" is replaced by the full date
        // 2008-06-02, as a daily schedule needs a start date.
        EXPECT_EQ(f.Reg("BackupDate"), c.storedDateAfterEveryDay);
    }
}

}  // namespace
