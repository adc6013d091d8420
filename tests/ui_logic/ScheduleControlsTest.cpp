/*
 * Checks how the schedule controls are loaded from the registry, changed, and stored again by
 * Apply. The table-driven test follows one path for each case: values are put into the registry,
 * LoadSchedule fills the controls, and OnApplySchedule writes them back, to be compared as text.
 * Further tests cover the handlers that show and hide the pickers, the Support.ini values Apply
 * writes, and what happens when either store refuses a write. The last test pins down the exact
 * date and time texts the parsers accept. Boxes and errors are compared as well, since they are
 * how the user learns the outcome.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <functional>

#include "settings/Registry.h"
#include "tests/ui_logic/UiLogicFixture.h"

using testsupport::UiLogicFixture;

namespace {

using Opt = std::optional<std::string>;
// The fixture's record keeps a message box as "box: " followed by its text, so a whole record can
// be compared with a list of such strings.
const std::string kDone = std::string("box: ") + kScheduleDoneText;

// One stored schedule, loaded into the controls, optionally edited and applied.
struct ScheduleCase {
    // Also becomes the last part of the test's name, so it must be unique and hold only letters
    // and digits.
    const char* name;
    // The stored kind is "0" for every hour, "1" for every day, "2" for every week and "-1" for no
    // schedule. The date value has two meanings: a calendar date, or for a weekly schedule a
    // single weekday digit.
    Opt times, time, date;                    // stored before loading; nullopt: absent
    // None means that no button is ticked, as after loading the kind "5".
    ScheduleRadio loadedRadio;                // after loading
    // Counts from Monday as 0 to Sunday as 6, unlike the stored digit, where Sunday is 0; -1 means
    // that no weekday is selected.
    int loadedWeekday;                        // after loading
    std::optional<CCalendarDate> loadedDate;  // nullopt: the clock's date
    // Has no "absent" form: a missing time loads as midnight, and an unreadable one leaves the
    // clock's time in place.
    CTimeOfDay loadedTime;
    // The weekday list and the date picker take turns: only the weekly cases show the first, and
    // the others show the second. The time picker has no field here because it is shown after
    // loading in every case.
    bool weekdayShown, dateShown;
    // An empty function and Keep differ: the first ends the test after the loading checks, the
    // second applies the controls just as they were loaded.
    std::function<void(CScheduleControls&)> edit;  // before Apply; null: no Apply
    // Not looked at in cases without an edit, which leave them empty.
    Opt timesAfter, timeAfter, dateAfter;          // stored after Apply
    // The whole record after Apply, in order; an empty list means that Apply showed no box.
    std::vector<std::string> shown;
};

// Has no shared state of its own: each case builds its fixture inside the test body, so no stored
// value leaks from one case into the next.
class ScheduleEdgeTest : public ::testing::TestWithParam<ScheduleCase> {};

// Stores the three values, loads them into controls in their start-up state, and checks every
// control. Cases with an edit then change the controls, apply them and check what is stored.
// Loading has to come before the edit, because an edit may change only some controls and leave the
// others at their loaded values.
TEST_P(ScheduleEdgeTest, LoadsAndApplies) {
    const ScheduleCase& c = GetParam();
    // Set before the fixture is made, so that the clock's local date and time do not depend on the
    // machine's own time zone.
    testsupport::ScopedTimeZone utc("UTC");
    UiLogicFixture f;  // the clock reads 2008-06-02 07:37:18
    // An empty optional leaves the value absent, which loads differently from a value that is
    // present but unreadable.
    f.SetReg("BackupTimes", c.times);
    f.SetReg("BackupTime", c.time);
    f.SetReg("BackupDate", c.date);

    // As start-up leaves them: Every hour, Monday, pickers shown, both at the clock's "now".
    CScheduleControls controls = StartingScheduleControls(f.clock);
    // Loading and applying use the same hive, so a value that Apply leaves alone must still read
    // as it was stored.
    const CRegistryHive hive(f.context.hiveRoot);
    LoadSchedule(controls, hive, f.clock);

    EXPECT_EQ(controls.radio, c.loadedRadio);
    EXPECT_EQ(controls.weekdayIndex, c.loadedWeekday);
    // An empty loadedDate stands for 2008-06-02, the date the picker had before loading. It marks
    // the cases where loading must not touch the picker.
    EXPECT_EQ(controls.date, c.loadedDate.value_or(CCalendarDate{2008, 6, 2}));
    EXPECT_EQ(controls.time, c.loadedTime);
    EXPECT_EQ(controls.weekdayShown, c.weekdayShown);
    EXPECT_EQ(controls.dateShown, c.dateShown);
    EXPECT_TRUE(controls.timeShown);
    if (!c.edit) return;

    c.edit(controls);
    // Folder and types are left empty, as these cases compare only the schedule values and the
    // boxes.
    OnApplySchedule(controls, {}, f.context.appFolder, hive, f.prompts);
    // All three values are compared each time, because some kinds must leave the time and date
    // alone: applying no schedule over "1" changes the kind to "-1" and keeps "10:00:00" and
    // "2026-01-02".
    EXPECT_EQ(f.Reg("BackupTimes"), c.timesAfter);
    EXPECT_EQ(f.Reg("BackupTime"), c.timeAfter);
    EXPECT_EQ(f.Reg("BackupDate"), c.dateAfter);
    // Choosing no schedule gives no closing box, whereas a state with no button ticked still does,
    // although it writes no schedule value.
    EXPECT_EQ(f.record, c.shown);
}

// Makes Apply run on the controls exactly as loading left them. That shows what happens to a
// weekday of -1 and to a kind that has no button.
void Keep(CScheduleControls&) {}
// Touches neither time nor date, so the stored time is the one that was loaded, midnight in the
// cases that use it. The index is captured by value because the returned function outlives this
// call.
std::function<void(CScheduleControls&)> Week(int index) {
    return [index](CScheduleControls& c) {
        c.radio = ScheduleRadio::EveryWeek;
        c.weekdayIndex = index;
    };
}
// The date and time differ from everything the cases load. A stored "07:05:09" and "2026-12-31"
// therefore prove that Apply took the edited controls, and the old values prove that it did not
// write them. The single digits in 7, 5, 9 also show that the stored text is padded with zeros.
std::function<void(CScheduleControls&)> Radio(ScheduleRadio radio) {
    return [radio](CScheduleControls& c) {
        c.radio = radio;
        c.date = {2026, 12, 31};
        c.time = {7, 5, 9};
    };
}
constexpr CTimeOfDay kNow{7, 37, 18};  // the clock's time, which a time that is no time keeps
// What the time picker shows when no time is stored at all.
constexpr CTimeOfDay kMidnight{0, 0, 0};
// What the date picker shows when no date is stored. It differs from the clock's date on purpose
// of the check: an absent date gives 2008-01-01, while the impossible "2026-02-30" leaves
// 2008-06-02.
constexpr CCalendarDate k2008{2008, 1, 1};

// Each case is filled by position, in the order of the struct's fields. The weekday cases fix the
// mapping in both directions. When stored, index 0 (Monday) becomes "1", 5 becomes "6" and 6
// (Sunday) becomes "0". When loaded, both "0" and "7" select index 6. The digit "9" selects
// nothing, and applying that -1 stores "0", which would load as Sunday the next time. The function
// at the end turns each case's name into the test's name.
INSTANTIATE_TEST_SUITE_P(Cases, ScheduleEdgeTest,
                         ::testing::Values(ScheduleCase{"WeekSunday",
                                                        {},
                                                        {},
                                                        {},
                                                        ScheduleRadio::NoSchedule,
                                                        0,
                                                        k2008,
                                                        kMidnight,
                                                        false,
                                                        true,
                                                        Week(6),
                                                        "2",
                                                        "00:00:00",
                                                        "0",
                                                        {kDone}},
                                           ScheduleCase{"WeekMonday",
                                                        {},
                                                        {},
                                                        {},
                                                        ScheduleRadio::NoSchedule,
                                                        0,
                                                        k2008,
                                                        kMidnight,
                                                        false,
                                                        true,
                                                        Week(0),
                                                        "2",
                                                        "00:00:00",
                                                        "1",
                                                        {kDone}},
                                           ScheduleCase{"WeekSaturday",
                                                        {},
                                                        {},
                                                        {},
                                                        ScheduleRadio::NoSchedule,
                                                        0,
                                                        k2008,
                                                        kMidnight,
                                                        false,
                                                        true,
                                                        Week(5),
                                                        "2",
                                                        "00:00:00",
                                                        "6",
                                                        {kDone}},
                                           ScheduleCase{"EveryHour",
                                                        {},
                                                        {},
                                                        {},
                                                        ScheduleRadio::NoSchedule,
                                                        0,
                                                        k2008,
                                                        kMidnight,
                                                        false,
                                                        true,
                                                        Radio(ScheduleRadio::EveryHour),
                                                        "0",
                                                        "07:05:09",
                                                        "2026-12-31",
                                                        {kDone}},
                                           ScheduleCase{"EveryDay",
                                                        {},
                                                        {},
                                                        {},
                                                        ScheduleRadio::NoSchedule,
                                                        0,
                                                        k2008,
                                                        kMidnight,
                                                        false,
                                                        true,
                                                        Radio(ScheduleRadio::EveryDay),
                                                        "1",
                                                        "07:05:09",
                                                        "2026-12-31",
                                                        {kDone}},
                                           ScheduleCase{"NoScheduleKeepsTimeAndDate",
                                                        "1",
                                                        "10:00:00",
                                                        "2026-01-02",
                                                        ScheduleRadio::EveryDay,
                                                        0,
                                                        CCalendarDate{2026, 1, 2},
                                                        CTimeOfDay{10, 0, 0},
                                                        false,
                                                        true,
                                                        Radio(ScheduleRadio::NoSchedule),
                                                        "-1",
                                                        "10:00:00",
                                                        "2026-01-02",
                                                        {}},
                                           ScheduleCase{"NothingStored",
                                                        {},
                                                        {},
                                                        {},
                                                        ScheduleRadio::NoSchedule,
                                                        0,
                                                        k2008,
                                                        kMidnight,
                                                        false,
                                                        true,
                                                        {},
                                                        {},
                                                        {},
                                                        {},
                                                        {}},
                                           ScheduleCase{"WeekZeroIsSunday",
                                                        "2",
                                                        "08:00:00",
                                                        "0",
                                                        ScheduleRadio::EveryWeek,
                                                        6,
                                                        {},  // a weekly schedule keeps the clock's date
                                                        CTimeOfDay{8, 0, 0},
                                                        true,
                                                        false,
                                                        {},
                                                        {},
                                                        {},
                                                        {},
                                                        {}},
                                           ScheduleCase{"WeekSevenIsSunday",
                                                        "2",
                                                        "08:00:00",
                                                        "7",
                                                        ScheduleRadio::EveryWeek,
                                                        6,
                                                        {},  // a weekly schedule keeps the clock's date
                                                        CTimeOfDay{8, 0, 0},
                                                        true,
                                                        false,
                                                        {},
                                                        {},
                                                        {},
                                                        {},
                                                        {}},
                                           ScheduleCase{"WeekNineSelectsNothingAndApplyStoresZero",
                                                        "2",
                                                        "08:00:00",
                                                        "9",
                                                        ScheduleRadio::EveryWeek,
                                                        -1,
                                                        {},  // a weekly schedule keeps the clock's date
                                                        CTimeOfDay{8, 0, 0},
                                                        true,
                                                        false,
                                                        Keep,
                                                        "2",
                                                        "08:00:00",
                                                        "0",
                                                        {kDone}},
                                           ScheduleCase{"HourWithoutTimeIsMidnight",
                                                        "0",
                                                        {},
                                                        "2026-05-06",
                                                        ScheduleRadio::EveryHour,
                                                        0,
                                                        CCalendarDate{2026, 5, 6},
                                                        kMidnight,
                                                        false,
                                                        true,
                                                        {},
                                                        {},
                                                        {},
                                                        {},
                                                        {}},
                                           ScheduleCase{"NoScheduleWithWeekdayDigitShowsToday",
                                                        "-1",
                                                        "08:00:00",
                                                        "3",
                                                        ScheduleRadio::NoSchedule,
                                                        0,
                                                        {},
                                                        CTimeOfDay{8, 0, 0},
                                                        false,
                                                        true,
                                                        {},
                                                        {},
                                                        {},
                                                        {},
                                                        {}},
                                           ScheduleCase{"NoScheduleWithDateShowsIt",
                                                        "-1",
                                                        "08:00:00",
                                                        "2025-07-08",
                                                        ScheduleRadio::NoSchedule,
                                                        0,
                                                        CCalendarDate{2025, 7, 8},
                                                        CTimeOfDay{8, 0, 0},
                                                        false,
                                                        true,
                                                        {},
                                                        {},
                                                        {},
                                                        {},
                                                        {}},
                                           ScheduleCase{"TimeThatIsNoTimeKeepsThePicker",
                                                        "1",
                                                        "25:99:00",
                                                        "2026-02-30",
                                                        ScheduleRadio::EveryDay,
                                                        0,
                                                        {},
                                                        kNow,
                                                        false,
                                                        true,
                                                        {},
                                                        {},
                                                        {},
                                                        {},
                                                        {}},
                                           ScheduleCase{"OtherKindTicksNothingApplyWritesNothing",
                                                        "5",
                                                        "08:00:00",
                                                        "2026-01-01",
                                                        ScheduleRadio::None,
                                                        0,
                                                        CCalendarDate{2026, 1, 1},
                                                        CTimeOfDay{8, 0, 0},
                                                        false,
                                                        true,
                                                        Keep,
                                                        "5",
                                                        "08:00:00",
                                                        "2026-01-01",
                                                        {kDone}}),
                         [](const auto& p) { return std::string(p.param.name); });

// Calls each handler directly on fresh controls and checks all three flags, so a handler has to
// set its own and cannot lean on what an earlier one left.
TEST(ScheduleRadioTest, HandlersShowAndHideThePickers) {
    struct Row {
        // Hourly and daily share one handler, since both need a date and a time; weekly swaps the
        // date for the weekday.
        void (*handler)(CScheduleControls&);
        bool weekday, date, time;
    };
    // Choosing no schedule by hand hides all three pickers. Loading a stored "-1" is different:
    // the table above expects the date and time pickers to be shown after it.
    for (const Row& row : {Row{OnEveryHourOrDay, false, true, true}, Row{OnEveryWeek, true, false, true},
                           Row{OnNoSchedule, false, false, false}}) {
        CScheduleControls controls;
        row.handler(controls);
        EXPECT_EQ(controls.weekdayShown, row.weekday);
        EXPECT_EQ(controls.dateShown, row.date);
        EXPECT_EQ(controls.timeShown, row.time);
    }
}

// Applies twice over the same Support.ini: first with an empty folder and nothing ticked, then
// with a new folder and one of two types ticked.
TEST(ApplyScheduleTest, StoresTheBackupFolderAndTheTickedTypes) {
    UiLogicFixture f;
    f.WriteSupportIni({{"BackupFolder", "/old"}});
    const CRegistryHive hive(f.context.hiveRoot);
    CScheduleControls controls;
    OnApplySchedule(controls, {"", {{"Word(*.doc)", false}}}, f.context.appFolder, hive, f.prompts);
    EXPECT_EQ(f.IniValue("BackupFolder"), "/old");        // an empty edit leaves it
    EXPECT_EQ(f.IniValue("ServiceSupport"), "<absent>");  // written, as the empty text
    // IniValue gives "<absent>" for an empty value too, so the raw file is searched to prove that
    // the key was written.
    EXPECT_NE(testsupport::ReadFile(f.context.SupportIniPath()).find("ServiceSupport="), std::string::npos);

    OnApplySchedule(controls, {"/new", {{"Word(*.doc)", true}, {"Text(*.txt)", false}}}, f.context.appFolder,
                    hive, f.prompts);
    EXPECT_EQ(f.IniValue("BackupFolder"), "/new");
    // Only the pattern between the parentheses is stored, followed by a semicolon: "Word(*.doc)"
    // gives "*.doc;". The unticked "Text(*.txt)" adds nothing.
    EXPECT_EQ(f.IniValue("ServiceSupport"), "*.doc;");
}

// A Support.ini that cannot be written: no "Done!", and the stored schedule stays as it was.
TEST(ApplyScheduleTest, UnwritableSettingsLeaveTheOldScheduleAndSaySo) {
    // Two ways to make the write fail: a path that runs through a regular file, and a mount that
    // takes no writes. Neither depends on permission bits, which would not stop a test run as
    // root.
    for (const bool readOnlyMount : {false, true}) {
        SCOPED_TRACE(readOnlyMount ? "read-only mount" : "parent is a file");
        UiLogicFixture f;
        // A daily schedule that differs from the weekly one applied below in its kind and its date
        // value, so a partial write would be seen.
        f.SetReg("BackupTimes", "1");
        f.SetReg("BackupTime", "10:00:00");
        f.SetReg("BackupDate", "2026-01-02");
        // Stays empty in the first half; in the second it keeps the mount in place until the
        // checks of this round are done.
        std::optional<testsupport::TmpfsMount> mount;
        // The trailing slash makes "file" act as a folder, while the code below creates it as a
        // regular file, so nothing can be created beneath it.
        std::string appFolder = f.dir / "file/";
        if (readOnlyMount) {
            mount.emplace("1m", true);
            // Mounting needs rights that a test run may lack. The half is then skipped with a note
            // instead of failing.
            if (!mount->ok()) {
                std::cout << "read-only tmpfs refused; that half skipped\n";
                continue;
            }
            appFolder = mount->path() + "/";
        } else {
            testsupport::WriteFile(f.dir / "file", "x");
        }
        CScheduleControls controls;
        controls.radio = ScheduleRadio::EveryWeek;
        // Wednesday, which would be stored as "3" if Apply went on to the registry.
        controls.weekdayIndex = 2;
        // The result is false and the one box says that nothing was applied. The registry must be
        // left alone once Support.ini has failed, or the new schedule would run with the old
        // folder and types.
        EXPECT_FALSE(OnApplySchedule(controls, {"/backup", {{"Word(*.doc)", true}}}, appFolder,
                                     CRegistryHive(f.context.hiveRoot), f.prompts));
        EXPECT_EQ(f.record, std::vector<std::string>{std::string("box: ") + kScheduleNotAppliedText});
        EXPECT_EQ(f.Reg("BackupTimes"), "1");
        EXPECT_EQ(f.Reg("BackupTime"), "10:00:00");
        EXPECT_EQ(f.Reg("BackupDate"), "2026-01-02");
    }
}

// A registry write that fails is reported per value, and Apply goes on to its closing message.
TEST(ApplyScheduleTest, FailedRegistryWritesAreReportedOneByOne) {
    UiLogicFixture f;
    // The hive needs a folder at this path, so with a file there no key can be created and every
    // registry write fails.
    testsupport::WriteFile(f.context.hiveRoot, "a file where the hive should be");
    std::vector<std::string> reported;
    // The second argument receives the text of each registry error, which keeps those errors apart
    // from the boxes in f.record.
    const CRegistryHive hive(f.context.hiveRoot, [&](const std::string& m) { reported.push_back(m); });
    CScheduleControls controls;
    controls.radio = ScheduleRadio::EveryDay;
    // Still true: a failed registry write does not count as a failed Apply, in contrast to a
    // failed write of Support.ini.
    EXPECT_TRUE(OnApplySchedule(controls, {"/backup", {}}, f.context.appFolder, hive, f.prompts));
    // Three equal texts, one each for the kind, the time and the date: the first failure does not
    // stop the other two attempts. The round brackets matter, as they choose the vector
    // constructor that takes a count and a value.
    EXPECT_EQ(reported, std::vector<std::string>(3, kRegCreateKeyErrorText));
    EXPECT_EQ(f.record, std::vector<std::string>{kDone});
    // Support.ini does not depend on the hive, so the folder is stored even though the schedule
    // was not.
    EXPECT_EQ(f.IniValue("BackupFolder"), "/backup");
}

// The parsers take one fixed form each and answer anything else with an empty optional.
// LoadSchedule's cases above show why that matters: a text that is no date or time must leave the
// picker as it was.
TEST(ScheduleParseTest, AcceptsOnlyTheStoredForms) {
    struct DateRow {
        const char* text;
        // Empty where the text must be refused.
        std::optional<CCalendarDate> date;
    };
    // Days are checked against the month and the leap year: 2024-02-29 is valid, 2025-02-29 is
    // not, and neither is 1900-02-29, because a century is a leap year only when 400 divides it.
    // The form is strict as well, with four, two and two digits, hyphens between them and nothing
    // before or after. "+026-01-05" has the right length, but its sign stands where a digit must
    // be. "3" is what a weekly schedule stores in the same value, and it must not pass as a date.
    for (const DateRow& row : {DateRow{"2026-02-28", CCalendarDate{2026, 2, 28}},
                               DateRow{"2024-02-29", CCalendarDate{2024, 2, 29}},
                               DateRow{"2008-01-01", CCalendarDate{2008, 1, 1}},
                               DateRow{"9999-12-31", CCalendarDate{9999, 12, 31}},
                               DateRow{"2026-02-30", {}},
                               DateRow{"2025-02-29", {}},
                               DateRow{"1900-02-29", {}},
                               DateRow{"2026-13-01", {}},
                               DateRow{"2026-00-10", {}},
                               DateRow{"2026-04-31", {}},
                               DateRow{"0000-01-01", {}},
                               DateRow{"2026-1-05", {}},
                               DateRow{"26-01-05", {}},
                               DateRow{"2026-01-05 ", {}},
                               DateRow{" 2026-01-05", {}},
                               DateRow{"2026/01/05", {}},
                               DateRow{"2026-01-05 10:00:00", {}},
                               DateRow{"3", {}},
                               DateRow{"", {}},
                               DateRow{"+026-01-05", {}}}) {
        EXPECT_EQ(ParseScheduleDate(row.text), row.date) << row.text;
        if (row.date) {
            // An accepted text must come back unchanged, so loading a date and applying it again
            // does not alter what is stored.
            EXPECT_EQ(FormatScheduleDate(*row.date), row.text);
        }
    }
    struct TimeRow {
        const char* text;
        std::optional<CTimeOfDay> time;
    };
    // The limits are 23:59:59 at the top and 00:00:00 at the bottom, so 24:00:00 and a 60 in
    // minutes or seconds are refused. Each part needs two digits, which rules out "7:05:09".
    // "-1:00:00" has the full eight characters but a sign in place of a digit.
    for (const TimeRow& row :
         {TimeRow{"00:00:00", CTimeOfDay{0, 0, 0}}, TimeRow{"23:59:59", CTimeOfDay{23, 59, 59}},
          TimeRow{"07:05:09", CTimeOfDay{7, 5, 9}}, TimeRow{"25:99:00", {}}, TimeRow{"24:00:00", {}},
          TimeRow{"12:60:00", {}}, TimeRow{"12:00:60", {}}, TimeRow{"7:05:09", {}}, TimeRow{"07:05", {}},
          TimeRow{"07:05:09 PM", {}}, TimeRow{"07-05-09", {}}, TimeRow{"", {}}, TimeRow{"-1:00:00", {}}}) {
        EXPECT_EQ(ParseScheduleTime(row.text), row.time) << row.text;
        if (row.time) {
            // The same round trip for times; "07:05:09" shows that the leading zeros are put back.
            EXPECT_EQ(FormatScheduleTime(*row.time), row.text);
        }
    }
}

}  // namespace
