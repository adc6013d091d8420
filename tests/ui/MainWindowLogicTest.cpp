/*
 * Drives a real CBackupDlg through its widgets and checks what reaches the settings hive, the ini
 * file, the source-folder catalogue and the scripted prompts. Most tests share one fixture: stored
 * values are seeded first, Start() loads the window from them, widgets are found by object name
 * and operated, and results are read back from the screen, from storage or both. Values seeded
 * after Start() would miss the start-up load. The locale test builds its own window instead,
 * because its locale has to be in place before the dialog is constructed.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimeEdit>
#include <QTreeView>
#include <QTreeWidget>
#include <set>
#include <string>
#include <vector>

#include "engine/catalogue/Catalogue.h"
#include "settings/BackupResult.h"
#include "tests/ui/OffscreenApp.h"
#include "tests/ui_logic/UiLogicFixture.h"
#include "ui/CBackupDlg.h"
#include "ui/NameText.h"
#include "ui/logic/ScheduleControls.h"
#include "ui/logic/SourceFolders.h"

namespace {

using testsupport::MakeDirs;
using testsupport::ReadFile;
using testsupport::UiLogicFixture;

// A main window over a temporary app folder, working folder and hive, with scripted prompts.
class MainWindowLogic : public ::testing::Test {
protected:
    // The dialog member is constructed with the fixture, before SetUp() runs, so the QApplication
    // must already exist by then. This call only returns that existing object.
    void SetUp() override { OffscreenApp(); }

    // The start-up with the service already installed, so no first-run box is shown.
    void Start(std::vector<std::pair<std::string, std::string>> ini = {}) {
        // Put in front of the caller's pairs, so the marker is written even when a test passes no
        // settings of its own.
        ini.insert(ini.begin(), {"ServiceInstalled", "1"});
        // Has to come before dialog.Start(), which fills the controls from this ini.
        fx.WriteSupportIni(ini);
        dialog.Start(fx.context);
    }

    // A widget that is missing or of another type is reported by name and comes back as null.
    // EXPECT is used because an ASSERT can only return from a void function.
    template <class T>
    T* Find(const char* name) {
        T* widget = dialog.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    // Looks the widget up by the base class, so push buttons and radio buttons both work. click()
    // does not need a visible window, which is why most tests never show the dialog.
    void Click(const char* name) { Find<QAbstractButton>(name)->click(); }

    // The source-folder list's rows as bytes, top first.
    std::vector<std::string> Rows() {
        auto* list = Find<QTreeWidget>("sourceFolderList");
        std::vector<std::string> rows;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            rows.push_back(NameOfText(list->topLevelItem(i)->text(0)));
        return rows;
    }

    // Reads the folder list afresh from storage, to set against Rows(), which reads the widget.
    // The log callback is cleared on a copy of the context, so the extra read adds no lines to a
    // log and fx.context keeps its own callback.
    std::vector<std::string> StoredRows() {
        CMainWindowContext quiet = fx.context;
        quiet.addLogLine = nullptr;
        return FillSourceFolderList(quiet);
    }

    // Row 0 is the newest line, as new lines go on top. An empty log gives an empty string.
    std::string TopLogLine() {
        auto* log = Find<QTreeView>("logList");
        if (log->model()->rowCount() == 0) return {};
        return NameOfText(log->model()->index(0, 0).data().toString());
    }

    // Declared before the dialog and so destroyed after it: the dialog was started with this
    // fixture's context and must go first.
    UiLogicFixture fx;
    CBackupDlg dialog;
};

// Valid UTF-8 becomes ordinary UTF-16, while each byte that is not part of a valid sequence
// becomes one lone surrogate, 0xDC00 plus the byte: 0x80 gives U+DC80 and 0xFF gives U+DCFF. Valid
// UTF-8 never decodes to a lone surrogate, so the way back is unambiguous. That is also why an
// encoded surrogate must be escaped byte by byte: if ED B2 80 were decoded to U+DC80, it would
// look the same as the single byte 0x80.
TEST(NameText, ConvertsEveryNameWithoutLoss) {
    struct Case {
        std::string bytes;
        std::u16string text;
    };
    const Case cases[] = {
        {"plain/it's", u"plain/it's"},
        {"caf\xc3\xa9", u"caf\u00e9"},
        {"\xf0\x9f\x98\x80", u"\U0001F600"},
        {"a\x80z", u"a\xdc80z"},
        {"\xff\xfe", u"\xdcff\xdcfe"},
        {"\xc0\xaf", u"\xdcc0\xdcaf"},            // overlong
        {"\xed\xa0\x80", u"\xdced\xdca0\xdc80"},  // an encoded surrogate
        {"\xe2\x82", u"\xdce2\xdc82"},            // a cut sequence
        {"", u""},
    };
    for (const Case& c : cases) {
        const QString text = TextOfName(c.bytes);
        // Compared as UTF-16 code units, because a lone surrogate has no valid UTF-8 form to
        // compare through.
        EXPECT_EQ(text.toStdU16String(), c.text) << c.bytes;
        EXPECT_EQ(NameOfText(text), c.bytes) << c.bytes;
    }
}

TEST_F(MainWindowLogic, StartUpShowsWhatIsStored) {
    {
        // The inner scope drops this handle to the catalogue before Start() reads the same
        // catalogue.
        const auto catalogue = CCatalogue::Open(fx.context.CataloguePath());
        ASSERT_TRUE(catalogue);
        ASSERT_TRUE(catalogue->InsertSourceFolder("/src/first"));
        ASSERT_TRUE(catalogue->InsertSourceFolder("/src/second"));
    }
    fx.SetReg("BackupTimes", "2");
    // With a weekly schedule the date value holds a weekday number counted from Monday as 1, so
    // "3" is the Wednesday expected below.
    fx.SetReg("BackupDate", "3");
    fx.SetReg("BackupTime", "07:30:15");
    Start({{"Support1", "Word (*.doc)"},
           {"Support2", "Pictures (*.jpg)"},
           {"ServiceSupport", "*.jpg;"},
           {"BackupFolder", "/backup/it's"}});

    auto* types = Find<QTreeWidget>("typeTree");
    ASSERT_EQ(types->topLevelItemCount(), 2);
    EXPECT_EQ(types->topLevelItem(0)->text(0), QStringLiteral("Word (*.doc)"));
    EXPECT_TRUE(types->topLevelItem(0)->flags() & Qt::ItemIsUserCheckable);
    EXPECT_EQ(types->topLevelItem(0)->checkState(0), Qt::Unchecked);
    // Checked because its pattern, *.jpg, is listed in ServiceSupport. The Word type is not listed
    // there and stays unchecked.
    EXPECT_EQ(types->topLevelItem(1)->checkState(0), Qt::Checked);
    EXPECT_EQ(Find<QLineEdit>("backupFolderEdit")->text(), QStringLiteral("/backup/it's"));
    // The folder inserted last is expected on top.
    EXPECT_EQ(Rows(), (std::vector<std::string>{"/src/second", "/src/first"}));

    EXPECT_TRUE(Find<QRadioButton>("everyWeekRadio")->isChecked());
    auto* weekday = Find<QComboBox>("weekdayCombo");
    EXPECT_EQ(weekday->count(), 7);
    EXPECT_EQ(weekday->currentText(), QStringLiteral("Wednesday"));
    // isHidden() reports the widget's own state. isVisible() would be false for every control
    // here, because the window itself is never shown.
    EXPECT_FALSE(weekday->isHidden());
    EXPECT_TRUE(Find<QDateEdit>("startDatePicker")->isHidden());
    EXPECT_FALSE(Find<QTimeEdit>("startTimePicker")->isHidden());
    EXPECT_EQ(Find<QTimeEdit>("startTimePicker")->time(), QTime(7, 30, 15));
    EXPECT_TRUE(Find<QTreeView>("logList")->isHidden());
}

TEST_F(MainWindowLogic, LogListStaysHiddenAfterDatabaseError) {
    // A directory at that path cannot be opened as a database file, so reading the source folders
    // fails during start-up. The error still reaches the log's model although the list stays
    // hidden.
    MakeDirs(fx.context.CataloguePath());  // a folder where the catalogue should be
    Start();
    EXPECT_EQ(TopLogLine(), kSourceDatabaseErrorText);
    EXPECT_TRUE(Find<QTreeView>("logList")->isHidden());
    EXPECT_TRUE(Rows().empty());
}

TEST_F(MainWindowLogic, AddsRefusesDuplicateAndDeletesSourceFolders) {
    Start();
    // The apostrophe tests quoting, and the bytes that are not UTF-8 test that names pass through
    // the widget and the catalogue without a lossy text conversion.
    const std::vector<std::string> folders = {"/src/it's", "/src/\xff\xfe-name", "/src/plain"};
    for (const std::string& folder : folders) {
        // The answer is queued before the click, because the click asks for the folder at once.
        fx.prompts.scripted.Browse(folder);
        Click("addSourceFolderButton");
    }
    const std::vector<std::string> shown = StoredRows();
    EXPECT_EQ(Rows(), shown);
    // Compared as sets, so the test fixes which folders are present but not their order. The order
    // on screen is only required to match the stored one.
    EXPECT_EQ(std::set<std::string>(shown.begin(), shown.end()),
              std::set<std::string>(folders.begin(), folders.end()));

    fx.prompts.scripted.Browse(std::string("/src/\xff\xfe-name"));
    Click("addSourceFolderButton");
    // The list holds every message so far, so this also shows that the three successful adds above
    // raised none.
    EXPECT_EQ(fx.prompts.scripted.Texts(), std::vector<std::string>{kFolderExistsText});
    EXPECT_EQ(Rows(), shown);

    // The Delete key on the list removes the selected rows: the apostrophe and the non-UTF-8 name.
    dialog.show();
    auto* list = Find<QTreeWidget>("sourceFolderList");
    for (int row = 0; row < 3; ++row) {
        // Indexing by `shown` is valid because the check above found the list rows equal to it, in
        // the same order.
        if (shown[static_cast<std::size_t>(row)] != "/src/plain") list->topLevelItem(row)->setSelected(true);
    }
    // setFocus() takes effect only inside the active window, so the dialog is activated first.
    QApplication::setActiveWindow(&dialog);
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_EQ(Rows(), std::vector<std::string>{"/src/plain"});
    EXPECT_EQ(StoredRows(), std::vector<std::string>{"/src/plain"});
    dialog.hide();
}

TEST_F(MainWindowLogic, CancellingTheBrowserChangesNothing) {
    Start({{"BackupFolder", "/backup"}});
    fx.prompts.scripted.Browse(std::string("/src/kept"));
    Click("addSourceFolderButton");
    // Taken after the start-up and one successful add, so whatever those wrote is already included
    // and a later difference can only come from the cancelled dialogs.
    const std::string iniBefore = ReadFile(fx.context.SupportIniPath());

    for (const char* button : {"addSourceFolderButton", "selectBackupFolderButton"}) {
        // nullopt stands for a cancelled browser. Each button gets its own queued answer.
        fx.prompts.scripted.Browse(std::nullopt);
        Click(button);
    }
    EXPECT_EQ(Rows(), std::vector<std::string>{"/src/kept"});
    EXPECT_EQ(StoredRows(), std::vector<std::string>{"/src/kept"});
    EXPECT_EQ(Find<QLineEdit>("backupFolderEdit")->text(), QStringLiteral("/backup"));
    EXPECT_EQ(ReadFile(fx.context.SupportIniPath()), iniBefore);
    EXPECT_TRUE(fx.prompts.scripted.Texts().empty());
}

TEST_F(MainWindowLogic, SelectBackupFolderStoresAndShowsIt) {
    Start();
    fx.prompts.scripted.Browse(std::string("/media/stick/\xfe"));
    Click("selectBackupFolderButton");
    // The lone byte 0xFE is held in the edit as an escaped surrogate, so the text is turned back
    // into bytes before comparing. The ini has to hold the raw byte.
    EXPECT_EQ(NameOfText(Find<QLineEdit>("backupFolderEdit")->text()), "/media/stick/\xfe");
    EXPECT_EQ(fx.IniValue("BackupFolder"), "/media/stick/\xfe");
}

TEST_F(MainWindowLogic, RadioButtonsShowTheirPickers) {
    struct Case {
        const char* radio;
        bool date, weekday, time;
    };
    // The weekly choice swaps the date picker for the weekday box, and no schedule hides all
    // three. "Every day" comes after "No Schedule" so that the pickers are also seen coming back.
    const Case cases[] = {
        {"everyWeekRadio", false, true, true},
        {"everyHourRadio", true, false, true},
        {"noScheduleRadio", false, false, false},
        {"everyDayRadio", true, false, true},
    };
    Start();
    for (const Case& c : cases) {
        Click(c.radio);
        EXPECT_EQ(!Find<QDateEdit>("startDatePicker")->isHidden(), c.date) << c.radio;
        EXPECT_EQ(!Find<QComboBox>("weekdayCombo")->isHidden(), c.weekday) << c.radio;
        EXPECT_EQ(!Find<QTimeEdit>("startTimePicker")->isHidden(), c.time) << c.radio;
    }
}

TEST_F(MainWindowLogic, ApplyScheduleStoresWhatTheControlsShow) {
    struct Case {
        const char* radio;
        const char* times;
        const char* date;
    };
    // BackupTimes is 0 for hourly, 1 for daily and 2 for weekly. BackupDate changes meaning with
    // it: an ISO date for the first two, a weekday number for the last.
    const Case cases[] = {
        {"everyDayRadio", "1", "2027-02-28"},
        {"everyHourRadio", "0", "2027-02-28"},
        {"everyWeekRadio", "2", "5"},  // Friday
    };
    Start({{"Support1", "Word (*.doc)"}, {"Support2", "Pictures (*.jpg)"}});
    // The stored pattern is the part in parentheses followed by a semicolon, so "Word (*.doc)"
    // becomes "*.doc;".
    Find<QTreeWidget>("typeTree")->topLevelItem(0)->setCheckState(0, Qt::Checked);
    Find<QDateEdit>("startDatePicker")->setDate(QDate(2027, 2, 28));
    Find<QTimeEdit>("startTimePicker")->setTime(QTime(21, 5, 9));
    // The box counts from 0 at Monday and the stored number from 1, so index 4 is Friday and is
    // stored as "5". It can be set now, though the box may still be hidden.
    Find<QComboBox>("weekdayCombo")->setCurrentIndex(4);
    fx.prompts.scripted.Browse(std::string("/backup/it's"));
    Click("selectBackupFolderButton");
    for (const Case& c : cases) {
        Click(c.radio);
        Click("applyScheduleButton");
        EXPECT_EQ(fx.Reg("BackupTimes"), c.times) << c.radio;
        EXPECT_EQ(fx.Reg("BackupDate"), c.date) << c.radio;
        EXPECT_EQ(fx.Reg("BackupTime"), "21:05:09") << c.radio;
        EXPECT_EQ(fx.IniValue("ServiceSupport"), "*.doc;") << c.radio;
        EXPECT_EQ(fx.IniValue("BackupFolder"), "/backup/it's") << c.radio;
        // Each Apply adds a message to the same list, so only the last one belongs to this case.
        EXPECT_EQ(fx.prompts.scripted.Texts().back(), kScheduleDoneText) << c.radio;
    }
    // Having no schedule is itself stored, as "-1", and overwrites the weekly "2" left by the
    // loop.
    Click("noScheduleRadio");
    Click("applyScheduleButton");
    EXPECT_EQ(fx.Reg("BackupTimes"), "-1");
}

// The clock reads 2008-06-02 07:37:18.
TEST_F(MainWindowLogic, ScheduleStatusShowsTheStoredStateAndFollowsApplyAtOnce) {
    // Fixes local time to UTC, so the clock reading above does not depend on the zone of the
    // machine.
    testsupport::ScopedTimeZone utc("UTC");
    fx.SetReg("BackupTimes", "-1");
    // Three fields parted by semicolons: the time, the files copied and the problems, shown below
    // as "7 copied, 2 problems".
    fx.SetReg(kLastBackupResultName, "2008-06-01 23:00:00;7;2");
    Start();
    auto* status = Find<QLabel>("scheduleStatusLabel");
    EXPECT_EQ(status->text().toStdString(),
              "No backup scheduled\nLast backup: 2008-06-01 23:00:00 \u2014 7 copied, 2 problems");

    Click("everyDayRadio");
    // The daily schedule began months before the clock's date. At 07:37:18 today's 08:00:00 slot
    // is still 22 minutes 42 seconds ahead, so the next backup is today and not tomorrow.
    Find<QDateEdit>("startDatePicker")->setDate(QDate(2008, 1, 1));
    Find<QTimeEdit>("startTimePicker")->setTime(QTime(8, 0, 0));
    Click("applyScheduleButton");
    // The same label is read again with no restart in between, so Apply itself must have refreshed
    // it.
    EXPECT_EQ(
        status->text().toStdString(),
        "Next backup: 2008-06-02 08:00:00\nLast backup: 2008-06-01 23:00:00 \u2014 7 copied, 2 problems");
}

TEST_F(MainWindowLogic, GarbageLastResultShowsOnlyTheNextSlot) {
    // No field has the form of a real result. The whole "Last backup" line is then left out, not
    // shown with blanks or zeros.
    fx.SetReg(kLastBackupResultName, "yesterday;lots;none");
    Start();
    EXPECT_EQ(Find<QLabel>("scheduleStatusLabel")->text(), QStringLiteral("No backup scheduled"));
}

TEST_F(MainWindowLogic, DonateTellsTheUserThenOpensThePage) {
    Start({{"DonationUrl", "https://example.org/give"}});
    Click("donateButton");
    const auto& events = fx.prompts.scripted.Events();
    // An ASSERT, because the checks below index both events. Their order matters: the message has
    // to come before the page opens.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, testsupport::ScriptedPrompts::Event::Kind::Message);
    EXPECT_EQ(events[0].message,
              OkMessage("We'll launch your browser to visit our website for Donation, thanks a lot"));
    EXPECT_EQ(events[1].kind, testsupport::ScriptedPrompts::Event::Kind::Open);
    EXPECT_EQ(events[1].text, "https://example.org/give");
}

// Sets the default locale for one scope.
class ScopedLocale {
public:
    explicit ScopedLocale(const QLocale& locale) { QLocale::setDefault(locale); }
    ~ScopedLocale() { QLocale::setDefault(m_old); }
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;

private:
    // A default-constructed QLocale takes on the current default. Members are initialised before
    // the constructor body, so this holds the old locale by the time setDefault() replaces it.
    QLocale m_old;
};

// The stored time has seconds, so the time picker shows and sets them whatever the locale's own
// time format is ("h:mm AP" under en_US).
TEST(MainWindowLocale, TimePickerShowsAndSetsSeconds) {
    OffscreenApp();
    // Set before the dialog is built, and declared first so that the old locale returns only after
    // the dialog is gone.
    const ScopedLocale english(QLocale(QLocale::English, QLocale::UnitedStates));
    UiLogicFixture fx;
    fx.WriteSupportIni({{"ServiceInstalled", "1"}});
    fx.SetReg("BackupTimes", "1");
    fx.SetReg("BackupTime", "00:00:00");
    fx.SetReg("BackupDate", "2026-03-04");
    CBackupDlg dialog;
    dialog.Start(fx.context);
    auto* picker = dialog.findChild<QTimeEdit*>(QStringLiteral("startTimePicker"));
    ASSERT_NE(picker, nullptr);
    // Checks the displayed text, not the time value: under "h:mm AP" midnight would read 12:00 AM,
    // with no seconds.
    EXPECT_EQ(picker->text(), QStringLiteral("00:00:00"));
    auto* apply = dialog.findChild<QPushButton*>(QStringLiteral("applyScheduleButton"));
    apply->click();
    // Applying an untouched window must write back the same time.
    EXPECT_EQ(fx.Reg("BackupTime"), "00:00:00");

    // Typed in, hours, minutes and seconds reach the stored time.
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    picker->setFocus();
    // Typing starts in the selected section, so the digits fill hours, then minutes, then seconds:
    // 07, 05, 09.
    picker->setSelectedSection(QDateTimeEdit::HourSection);
    QTest::keyClicks(picker, QStringLiteral("070509"));  // each section takes two digits, then the next
    EXPECT_EQ(picker->text(), QStringLiteral("07:05:09"));
    apply->click();
    EXPECT_EQ(fx.Reg("BackupTime"), "07:05:09");
}

// After a weekly schedule, "Every day" shows today's date, and an Apply that follows stores it.
// The clock reads 2008-06-02 07:37:18 UTC.
TEST_F(MainWindowLogic, EveryDayAfterAWeeklyScheduleShowsToday) {
    testsupport::ScopedTimeZone utc("UTC");
    fx.SetReg("BackupTimes", "2");
    fx.SetReg("BackupTime", "08:00:00");
    // A weekday number and not a calendar date, so it offers the date picker nothing to show.
    fx.SetReg("BackupDate", "3");
    Start();
    Click("everyDayRadio");
    EXPECT_EQ(Find<QDateEdit>("startDatePicker")->date(), QDate(2008, 6, 2));
    Click("applyScheduleButton");
    EXPECT_EQ(fx.Reg("BackupTimes"), "1");
    EXPECT_EQ(fx.Reg("BackupDate"), "2008-06-02");
}

}  // namespace
