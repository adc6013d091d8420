/*
 * Checks the restore window as a user meets it: layout, tab order, querying, deleting, restoring,
 * opening a copy, closing, and its place over the main window. Tests that need rows add them with
 * AddBackup, which writes a copy and records it, then open a window, work its controls by object
 * name and compare the list, the catalogue and the files. Scripted prompts take the place of
 * message boxes, except where the ownership of a real box is the subject. Answers are queued
 * before the click that asks, and modal windows are driven from timers because the opening click
 * blocks until they close.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalogue/Catalogue.h"
#include "tests/ui/OffscreenApp.h"
#include "tests/ui_logic/UiLogicFixture.h"
#include "ui/CBackupDlg.h"
#include "ui/CRestoreDlg.h"
#include "ui/CResultModel.h"
#include "ui/NameText.h"
#include "ui/QtPrompts.h"

namespace {

using testsupport::Exists;
using testsupport::MakeDirs;
using testsupport::ReadFile;
using testsupport::UiLogicFixture;
using testsupport::WriteFile;

// Year-first stamps sort as text in the order of time. The second run's day is also today by the
// fixture's clock.
constexpr const char* kRun1 = "2008-06-01 09-00-00";
constexpr const char* kRun2 = "2008-06-02 09-00-00";

// What is expected of one control. The units are dialog units, which the test turns into pixels
// with the dialog's own base units, so the table holds for whatever font is in use.
struct Control {
    const char* name;
    const char* caption;  // nullptr: none
    const char* accessibleName;
    QRect units;
    // Both date pickers start hidden, until the query by date is ticked.
    bool shownAtStart;
};

// Every control, those that take the focus in tab order.
const Control kControls[] = {
    {"restoreByDateGroup", "Restore by selected file type and backup date",
     "Restore by selected file type and backup date", QRect(15, 34, 158, 153), true},
    {"queryGroup", "Query, then restore selected files from results",
     "Query, then restore selected files from results", QRect(177, 34, 251, 153), true},
    {"backupDateCombo", nullptr, "Backup date", QRect(21, 145, 98, 180), true},
    {"restoreByDateButton", "Restore files at that day", "Restore files at that day", QRect(21, 168, 125, 14),
     true},
    {"typeTree", nullptr, "File types", QRect(22, 49, 135, 65), true},
    {"chooseBackupDateLabel", "Choose Backup Date", "Choose Backup Date", QRect(23, 129, 69, 8), true},
    {"resultList", nullptr, "Results", QRect(15, 188, 404, 152), true},
    {"fileTypeCombo", nullptr, "File Type", QRect(282, 69, 48, 118), true},
    {"queryButton", "Query", "Query", QRect(193, 146, 50, 14), true},
    {"fileNameEdit", nullptr, "File name contains", QRect(281, 46, 134, 14), true},
    {"fileNameLabel", "File name contains", "File name contains", QRect(194, 50, 60, 8), true},
    {"fileTypeLabel", "File Type", "File Type", QRect(194, 71, 51, 8), true},
    {"queryByDateCheck", "Query by Date", "Query by Date", QRect(193, 88, 61, 10), true},
    {"restoreSelectedButton", "Restore selected file in list", "Restore selected file in list",
     QRect(193, 168, 126, 14), true},
    {"deleteSelectedButton", "Delete Selected Record", "Delete Selected Record", QRect(303, 346, 111, 14),
     true},
    {"startDatePicker", nullptr, "Start date", QRect(246, 101, 100, 15), false},
    {"startDateLabel", "Start date", "Start date", QRect(192, 103, 42, 12), true},
    {"endDateLabel", "End date", "End date", QRect(192, 125, 30, 8), true},
    {"endDatePicker", nullptr, "End date", QRect(246, 122, 100, 15), false},
    {"way1Label", "Way 1:", "Way 1:", QRect(15, 14, 142, 9), true},
    {"way2Label", "Way 2:", "Way 2:", QRect(179, 16, 166, 8), true},
};

// Check boxes and push buttons both come under QAbstractButton. A widget of another kind, such as
// a tree or a combo box, has no caption here and gives an empty string.
QString CaptionOf(const QWidget* widget) {
    if (auto* label = qobject_cast<const QLabel*>(widget)) return label->text();
    if (auto* button = qobject_cast<const QAbstractButton*>(widget)) return button->text();
    if (auto* group = qobject_cast<const QGroupBox*>(widget)) return group->title();
    return QString();
}

// Each test has its own folder, settings and file catalogue in fx. The window reads dates and
// types when it opens, so rows are added before Open.
class RestoreWindow : public ::testing::Test {
protected:
    // ServiceSupport names *.doc on purpose: the tree in the window must still start with nothing
    // ticked.
    void SetUp() override {
        OffscreenApp();
        fx.WriteSupportIni({{"ServiceSupport", "*.doc;"},
                            {"Support1", "Word(*.doc)"},
                            {"Support2", "Excel(*.xls)"},
                            {"Support3", "Text(*.txt)"}});
    }

    CRestoreWindowContext Context() const { return RestoreContextOf(fx.context); }
    std::string Db() const { return fx.context.CataloguePath(); }

    // A backup copy of `filePath` for run `stamp` holding `bytes`, and its row. Returns the copy.
    // The set is noted as one of the catalogue's own runs and the fixture's folder as a source
    // folder, as a run of this machine leaves them.
    std::string AddBackup(const std::string& type, const std::string& stamp, const std::string& filePath,
                          const std::string& bytes) {
        // "/home/u/report.doc" gives "report.doc". Without a slash, npos + 1 wraps to 0 and the
        // whole text is the name.
        const std::string name = filePath.substr(filePath.rfind('/') + 1);
        // The copy's place depends on stamp, type and name only, so two files of one name in the
        // same run and type would share a copy.
        const std::string folder = fx.dir / ("backup/" + stamp + "/" + type);
        MakeDirs(folder);
        const std::string copy = folder + "/" + name;
        WriteFile(copy, bytes);
        std::unique_ptr<CCatalogue> catalogue = CCatalogue::Open(Db());
        // The && chain stops at the first step that fails, a catalogue that did not open included.
        // EXPECT is used because ASSERT cannot stand in a function that returns a value.
        EXPECT_TRUE(catalogue &&
                    catalogue->InsertBackupRow(CBackupRow{name, name, type, filePath, copy, stamp, stamp}) &&
                    catalogue->RecordRun(stamp, ERunOrigin::Run));
        // Several calls in a test share one source folder, so it is inserted the first time only.
        if (catalogue && catalogue->SourceFolderExists(fx.dir.path()) == false) {
            EXPECT_TRUE(catalogue->InsertSourceFolder(fx.dir.path()));
        }
        return copy;
    }

    // Shows the window and waits until it is exposed, which the tests of visibility, focus and
    // mouse clicks depend on. The caller owns the window.
    std::unique_ptr<CRestoreDlg> Open() {
        auto dialog = std::make_unique<CRestoreDlg>(Context());
        dialog->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        return dialog;
    }

    // Searches all descendants by object name. A miss is recorded as a failure and returned as
    // null.
    template <class T>
    static T* Find(const CRestoreDlg& dialog, const char* name) {
        T* widget = dialog.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    // Adds to the present selection, since no clearing flag is given; the Rows flag widens each
    // cell to its whole row.
    static void Select(CRestoreDlg& dialog, const std::vector<int>& rows) {
        for (const int row : rows)
            dialog.ResultList()->selectionModel()->select(
                dialog.ResultModel()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    // The IDs the list shows, top first.
    static std::vector<std::string> ListIds(const CRestoreDlg& dialog) {
        std::vector<std::string> ids;
        for (std::size_t row = 0; row < dialog.ResultModel()->Rows().size(); ++row)
            ids.push_back(dialog.ResultModel()->Rows().Cell(row, kColumnId));
        return ids;
    }

    // Reads the stored rows with an empty filter, past the window. They arrive oldest first, the
    // reverse of the list.
    std::vector<std::string> CatalogueIds() {
        CQueryFilter all;
        std::vector<std::string> ids;
        EXPECT_TRUE(ReadRestoreQuery(all, Db(),
                                     [&](const CQueryRow& row) { ids.push_back(std::to_string(row.id)); }));
        return ids;
    }

    std::vector<std::string> Texts() const { return fx.prompts.scripted.Texts(); }

    UiLogicFixture fx;
};

TEST_F(RestoreWindow, EveryControlHasItsCaptionPlaceNameAndStartState) {
    auto dialog = Open();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Restore"));
    // The expected size is worked out from the same base units as the controls below.
    EXPECT_EQ(dialog->size(), DialogUnitsToPixels(CRestoreDlg::ClientUnits(), dialog->BaseUnits()).size());
    const Qt::WindowFlags flags = dialog->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    for (const Control& c : kControls) {
        SCOPED_TRACE(c.name);
        auto* widget = Find<QWidget>(*dialog, c.name);
        ASSERT_NE(widget, nullptr);
        if (c.caption != nullptr) {
            EXPECT_EQ(CaptionOf(widget), QString::fromLatin1(c.caption));
        }
        EXPECT_EQ(widget->accessibleName(), QString::fromLatin1(c.accessibleName));
        EXPECT_EQ(widget->isVisible(), c.shownAtStart);
        const QRect expected = DialogUnitsToPixels(c.units, dialog->BaseUnits());
        // For a combo box only place and width are compared: the table's height for it, 180 units
        // for backupDateCombo, is not checked.
        if (qobject_cast<QComboBox*>(widget) != nullptr) {
            EXPECT_EQ(widget->pos(), expected.topLeft());
            EXPECT_EQ(widget->width(), expected.width());
        } else {
            EXPECT_EQ(widget->geometry(), expected);
        }
    }
    // The direct children must match the table in number, so a control added to the window without
    // a row in the table fails here.
    const auto children = dialog->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    EXPECT_EQ(children.size(), static_cast<qsizetype>(std::size(kControls)));
    // Four push buttons, none of them a default one: no OK or Cancel.
    const auto buttons = dialog->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly);
    EXPECT_EQ(buttons.size(), 4);
    for (const QPushButton* button : buttons) EXPECT_FALSE(button->isDefault() || button->autoDefault());
    // The focus starts at the first tab stop of the table.
    EXPECT_EQ(QApplication::focusWidget(), Find<QWidget>(*dialog, "backupDateCombo"));
}

// The expected order comes from the table itself, so moving a row in kControls changes what this
// test demands.
TEST_F(RestoreWindow, TabGoesThroughTheControlsInTableOrder) {
    CRestoreDlg dialog(Context());
    std::vector<QString> expected;
    for (const Control& c : kControls) {
        auto* widget = Find<QWidget>(dialog, c.name);
        // Labels and group boxes take no Tab focus and drop out. The date pickers stay in, though
        // they start hidden.
        if (widget->focusPolicy() & Qt::TabFocus) expected.push_back(widget->objectName());
    }
    QWidget* first = Find<QWidget>(dialog, "backupDateCombo");
    EXPECT_EQ(TabChain(dialog, first, expected.size()), expected);
}

TEST_F(RestoreWindow, ResultListHasFiveColumnsGridAndWholeRowSelection) {
    CRestoreDlg dialog(Context());
    QTableView* list = dialog.ResultList();
    const char* headings[] = {"ID", "FileType", "FilePath", "BackupPath", "Backup Time"};
    const int widths[] = {40, 70, 280, 280, 140};
    // A catalogue file of this machine alone has no host column; the shared one adds it.
    ASSERT_EQ(list->model()->columnCount(), 5);
    for (int column = 0; column < 5; ++column) {
        EXPECT_EQ(list->model()->headerData(column, Qt::Horizontal).toString(),
                  QString::fromLatin1(headings[column]));
        EXPECT_EQ(list->columnWidth(column), widths[column]);
    }
    EXPECT_TRUE(list->showGrid());
    EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
    // Extended selection is what lets a user pick rows that do not adjoin, as the delete test
    // does.
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(list->model()->rowCount(), 0);
}

TEST_F(RestoreWindow, EmptyCatalogueOpensWithOnlyAllTypesAndTheTreeUnticked) {
    auto dialog = Open();
    EXPECT_EQ(Find<QComboBox>(*dialog, "backupDateCombo")->count(), 0);
    auto* types = Find<QComboBox>(*dialog, "fileTypeCombo");
    // The types offered for a query come from the catalogue's rows, so an empty one leaves only
    // the entry for all. The tree below takes its three lines from the settings.
    ASSERT_EQ(types->count(), 1);
    EXPECT_EQ(types->currentText(), QStringLiteral("*.*"));
    auto* tree = Find<QTreeWidget>(*dialog, "typeTree");
    ASSERT_EQ(tree->topLevelItemCount(), 3);
    const char* labels[] = {"Word(*.doc)", "Excel(*.xls)", "Text(*.txt)"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(tree->topLevelItem(i)->text(0), QString::fromLatin1(labels[i]));
        EXPECT_EQ(tree->topLevelItem(i)->checkState(0), Qt::Unchecked);  // whatever ServiceSupport says
    }
    EXPECT_FALSE(Find<QCheckBox>(*dialog, "queryByDateCheck")->isChecked());
    const QDate today(2008, 6, 2);  // the fixture's clock
    EXPECT_EQ(Find<QDateEdit>(*dialog, "startDatePicker")->date(), today);
    EXPECT_EQ(Find<QDateEdit>(*dialog, "endDatePicker")->date(), today);
    EXPECT_EQ(dialog->ResultModel()->rowCount(), 0);
    // An empty catalogue is a normal state and raises no box.
    EXPECT_TRUE(Texts().empty());
}

TEST_F(RestoreWindow, BrokenCatalogueSaysExceptionOnceAndTheWindowStillOpens) {
    // Put in place before the window opens, so the very first read fails. The exact comparison
    // below demands one box, however many reads the window tries.
    WriteFile(fx.dir / "work/db.sqlite", "not a catalogue");
    auto dialog = Open();
    EXPECT_EQ(Texts(), std::vector<std::string>{"Exception!"});
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(Find<QComboBox>(*dialog, "fileTypeCombo")->currentText(), QStringLiteral("*.*"));
}

TEST_F(RestoreWindow, QueryByDateShowsAndHidesBothPickers) {
    auto dialog = Open();
    auto* box = Find<QCheckBox>(*dialog, "queryByDateCheck");
    auto* start = Find<QWidget>(*dialog, "startDatePicker");
    auto* end = Find<QWidget>(*dialog, "endDatePicker");
    // click() toggles the box and sends its signals as a user's click would; the labels beside the
    // pickers stay visible throughout.
    box->click();
    EXPECT_TRUE(start->isVisible() && end->isVisible());
    box->click();
    EXPECT_FALSE(start->isVisible() || end->isVisible());
    EXPECT_TRUE(Find<QWidget>(*dialog, "startDateLabel")->isVisible());
}

// The numbers beside the rows are the ids they get, in order of insertion. "All three" shows how
// the filters combine: of the DOC rows 1, 3 and 4, number 3 lacks "report" in its name and number
// 4 is of 3 June, past the end day, which leaves 1.
TEST_F(RestoreWindow, QueryNarrowsByTheControls) {
    AddBackup("DOC", kRun1, "/home/u/report.doc", "");                   // 1
    AddBackup("XLS", kRun1, "/home/u/report.xls", "");                   // 2
    AddBackup("DOC", kRun2, "/home/u/notes.doc", "");                    // 3
    AddBackup("DOC", "2008-06-03 09-00-00", "/home/u/report2.doc", "");  // 4
    using Ids = std::vector<std::string>;
    const struct {
        const char* name;
        const char* type;
        const char* piece;
        bool byDate;
        QDate start, end;
        Ids expected;
    } cases[] = {
        {"no filter: newest run first", "*.*", "", false, {}, {}, Ids{"4", "3", "2", "1"}},
        {"type", "XLS", "", false, {}, {}, Ids{"2"}},
        {"name", "*.*", "report", false, {}, {}, Ids{"4", "2", "1"}},
        {"days", "*.*", "", true, QDate(2008, 6, 2), QDate(2008, 6, 3), Ids{"4", "3"}},
        {"all three", "DOC", "report", true, QDate(2008, 6, 1), QDate(2008, 6, 2), Ids{"1"}},
        {"start after end", "*.*", "", true, QDate(2008, 6, 3), QDate(2008, 6, 1), Ids{}},
    };
    auto dialog = Open();
    // One window serves all cases, so each case sets the type, the name and the date box anew and
    // inherits nothing from the one before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* types = Find<QComboBox>(*dialog, "fileTypeCombo");
        types->setCurrentIndex(types->findText(QString::fromLatin1(c.type)));
        Find<QLineEdit>(*dialog, "fileNameEdit")->setText(QString::fromLatin1(c.piece));
        auto* box = Find<QCheckBox>(*dialog, "queryByDateCheck");
        // A click flips the box, so it is made only when the state differs.
        if (box->isChecked() != c.byDate) box->click();
        if (c.byDate) {
            Find<QDateEdit>(*dialog, "startDatePicker")->setDate(c.start);
            Find<QDateEdit>(*dialog, "endDatePicker")->setDate(c.end);
        }
        Find<QPushButton>(*dialog, "queryButton")->click();
        EXPECT_EQ(ListIds(*dialog), c.expected);
    }
    // Even a start after the end gives an empty list and no message.
    EXPECT_TRUE(Texts().empty());
}

// The ids shown are 8 down to 1, so rows 2, 5 and 7 are ids 6, 3 and 1, and 8, 7, 5, 4 and 2 must
// stay. The gaps matter: removing row 2 first moves the old row 6 to place 5, so a delete that
// ignores the shift would take the wrong rows.
TEST_F(RestoreWindow, DeletingRows257RemovesExactlyThose) {
    for (int i = 0; i < 8; ++i) AddBackup("DOC", kRun1, "/home/u/f" + std::to_string(i) + ".doc", "x");
    auto dialog = Open();
    Find<QPushButton>(*dialog, "queryButton")->click();
    const std::vector<std::string> shown = ListIds(*dialog);
    ASSERT_EQ(shown.size(), 8u);
    Select(*dialog, {2, 5, 7});
    fx.prompts.scripted.Answer(PromptAnswer::Yes);
    Find<QPushButton>(*dialog, "deleteSelectedButton")->click();
    const std::vector<std::string> left = {shown[0], shown[1], shown[3], shown[4], shown[6]};
    EXPECT_EQ(ListIds(*dialog), left);
    std::vector<std::string> stored = CatalogueIds();
    // The catalogue gives the oldest first, the list the newest, so one of them is turned round
    // before comparing.
    std::reverse(stored.begin(), stored.end());
    EXPECT_EQ(stored, left);
    EXPECT_EQ(Texts(), std::vector<std::string>{kDeleteQuestionText});
}

// Four copies cover the cases: one whose folder is gone, one whose file has changed since, one of
// another run and one of a type not ticked. The first two must come back and the other two must
// not appear.
TEST_F(RestoreWindow, RestoreByTypeAndDateBringsFilesBackIntoMissingFolders) {
    const std::string deep = fx.dir / "home/gone/deeper/still/";
    // The length is given because the text holds a zero byte, at which a plain C string would end.
    AddBackup("DOC", kRun1, deep + "a.doc", std::string("a\0\xff", 3));
    AddBackup("DOC", kRun1, fx.dir / "home/b.doc", "b, run 1");
    AddBackup("DOC", kRun2, fx.dir / "home/c.doc", "c, run 2");     // another run
    AddBackup("XLS", kRun1, fx.dir / "home/d.xls", "d, unticked");  // an unticked type
    MakeDirs(fx.dir / "home");
    WriteFile(fx.dir / "home/b.doc", "b, changed since");
    auto dialog = Open();
    auto* dates = Find<QComboBox>(*dialog, "backupDateCombo");
    ASSERT_EQ(dates->count(), 2);
    EXPECT_EQ(dates->itemText(0), QString::fromLatin1(kRun2));  // newest first
    // Entry 1 is the older run, so the choice differs from the one the list starts with.
    dates->setCurrentIndex(1);
    Find<QTreeWidget>(*dialog, "typeTree")->topLevelItem(0)->setCheckState(0, Qt::Checked);
    fx.prompts.scripted.Answer(PromptAnswer::Yes);
    Find<QPushButton>(*dialog, "restoreByDateButton")->click();
    // Exactly these two boxes, in this order: the targets lie under the fixture's folder, which
    // AddBackup recorded as a source folder, so no question about unknown targets is expected.
    EXPECT_EQ(Texts(), (std::vector<std::string>{kRestoreCautionText, kRestoreCompleteText}));
    EXPECT_EQ(ReadFile(deep + "a.doc"), std::string("a\0\xff", 3));
    EXPECT_EQ(ReadFile(fx.dir / "home/b.doc"), "b, run 1");
    EXPECT_FALSE(Exists(fx.dir / "home/c.doc"));
    EXPECT_FALSE(Exists(fx.dir / "home/d.xls"));
}

TEST_F(RestoreWindow, NamesThatAreNotUtf8GoBackToRestoreAndOpenByteForByte) {
    // The bytes e9, ff and fe do not form valid UTF-8 here. The path passes through a QString in
    // the model, so a lossy conversion there would lead to another file or to none.
    const std::string odd = fx.dir / "home/caf\xe9/\xff\xfe it's.doc";
    const std::string copy = AddBackup("DOC", kRun1, odd, "odd bytes \x80");
    AddBackup("DOC", kRun1, fx.dir / "home/plain.doc", "plain");
    MakeDirs(fx.dir / "home/caf\xe9");
    WriteFile(odd, "changed");
    auto dialog = Open();
    Find<QPushButton>(*dialog, "queryButton")->click();
    ASSERT_EQ(dialog->ResultModel()->rowCount(), 2);
    const int row = 1;  // recorded first, so shown last
    // Turning the shown text back into a name must give the very bytes that were recorded.
    EXPECT_EQ(NameOfText(dialog->ResultModel()->index(row, kColumnFilePath).data().toString()), odd);

    Select(*dialog, {row});
    fx.prompts.scripted.Answer(PromptAnswer::Yes);
    Find<QPushButton>(*dialog, "restoreSelectedButton")->click();
    EXPECT_EQ(ReadFile(odd), "odd bytes \x80");
    EXPECT_FALSE(Exists(fx.dir / "home/plain.doc"));  // not selected
    // The private copy it opens goes into the test's own runtime folder.
    MakeDirs(fx.dir / "run");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // The value is copied because setenv may invalidate the pointer that getenv returned.
    // Afterwards the pointer serves only to tell whether the variable was set at all.
    const std::string saved = runtime ? runtime : "";
    ::setenv("XDG_RUNTIME_DIR", (fx.dir / "run").c_str(), 1);
    // visualRect is in the viewport's coordinates, so the double click goes to the viewport and
    // not to the table.
    const QRect cell = dialog->ResultList()->visualRect(dialog->ResultModel()->index(row, 2));
    QTest::mouseDClick(dialog->ResultList()->viewport(), Qt::LeftButton, {}, cell.center());
    // Put back before the checks, so a failed ASSERT below cannot leave later tests with this
    // folder.
    runtime ? ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1) : ::unsetenv("XDG_RUNTIME_DIR");
    const std::vector<std::string> opened = fx.prompts.scripted.Opened();
    ASSERT_EQ(opened.size(), 1u);
    // What is opened is another file than the backup copy, with the same name and bytes, so
    // editing it leaves the backup as it was.
    EXPECT_NE(opened[0], copy);
    EXPECT_EQ(opened[0].rfind(fx.dir / "run/quillarc-open/", 0), 0u) << opened[0];
    EXPECT_EQ(opened[0].substr(opened[0].rfind('/')), "/\xff\xfe it's.doc");
    EXPECT_EQ(ReadFile(opened[0]), "odd bytes \x80");
}

TEST_F(RestoreWindow, AnsweringNoChangesNothing) {
    const std::string copy = AddBackup("DOC", kRun1, fx.dir / "home/a.doc", "backup");
    MakeDirs(fx.dir / "home");
    WriteFile(fx.dir / "home/a.doc", "current");
    // Each button gets the same preparation, a ticked type and a selected row, so each has
    // something to act on and must ask first.
    for (const char* button : {"restoreByDateButton", "restoreSelectedButton", "deleteSelectedButton"}) {
        SCOPED_TRACE(button);
        auto dialog = Open();
        Find<QTreeWidget>(*dialog, "typeTree")->topLevelItem(0)->setCheckState(0, Qt::Checked);
        Find<QPushButton>(*dialog, "queryButton")->click();
        Select(*dialog, {0});
        fx.prompts.scripted.Answer(PromptAnswer::No);
        Find<QPushButton>(*dialog, button)->click();
        // The No was used up, so the button did ask. Without this check, a button that did nothing
        // at all would pass as well.
        EXPECT_EQ(fx.prompts.scripted.UnusedAnswers(), 0u);
        EXPECT_EQ(ReadFile(fx.dir / "home/a.doc"), "current");
        EXPECT_EQ(ReadFile(copy), "backup");
        EXPECT_EQ(CatalogueIds(), std::vector<std::string>{"1"});
        EXPECT_EQ(ListIds(*dialog), std::vector<std::string>{"1"});
    }
}

// The ways to close the window. The test's trace prints them as numbers, from 0 for Escape to 4
// for EnterInTree.
enum class CloseBy { Escape, CloseBox, EnterInNameBox, EnterInResultList, EnterInTree };

TEST_F(RestoreWindow, EscCloseBoxAndEnterOutsideAButtonClose) {
    AddBackup("DOC", kRun1, "/home/u/a.doc", "");
    const struct {
        CloseBy way;
        const char* focus;
    } cases[] = {{CloseBy::Escape, "typeTree"},
                 {CloseBy::CloseBox, nullptr},
                 {CloseBy::EnterInNameBox, "fileNameEdit"},
                 {CloseBy::EnterInResultList, "resultList"},
                 {CloseBy::EnterInTree, "typeTree"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.way));
        auto dialog = Open();
        // The close box needs no focus, which is why its case names no widget.
        if (c.way == CloseBy::CloseBox) {
            dialog->close();
        } else {
            QWidget* target = Find<QWidget>(*dialog, c.focus);
            target->setFocus();
            QTest::keyClick(target, c.way == CloseBy::Escape ? Qt::Key_Escape : Qt::Key_Return);
        }
        EXPECT_FALSE(dialog->isVisible());
        // The catalogue holds one row, so an Enter that had pressed Query on its way out would
        // leave a count of 1.
        EXPECT_EQ(dialog->ResultModel()->rowCount(), 0);  // closing never queries
    }
    // Enter on a push button presses it and the window stays.
    auto dialog = Open();
    auto* query = Find<QPushButton>(*dialog, "queryButton");
    query->setFocus();
    // The buttons are neither default nor auto-default, so Qt would not press one on Return by
    // itself; the window has to see to that.
    QTest::keyClick(query, Qt::Key_Return);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->ResultModel()->rowCount(), 1);
}

// The first visit changes each control away from its start state, so whatever the window carried
// over would show in the second.
TEST_F(RestoreWindow, OpeningAgainShowsNoTraceOfTheFirstVisit) {
    AddBackup("DOC", kRun1, "/home/u/a.doc", "");
    {
        auto first = Open();
        Find<QTreeWidget>(*first, "typeTree")->topLevelItem(1)->setCheckState(0, Qt::Checked);
        Find<QLineEdit>(*first, "fileNameEdit")->setText(QStringLiteral("a"));
        Find<QComboBox>(*first, "fileTypeCombo")->setCurrentIndex(1);
        Find<QCheckBox>(*first, "queryByDateCheck")->click();
        Find<QDateEdit>(*first, "startDatePicker")->setDate(QDate(2001, 1, 1));
        Find<QDateEdit>(*first, "endDatePicker")->setDate(QDate(2001, 1, 2));
        Find<QPushButton>(*first, "queryButton")->click();
        // The days in 2001 shut out the row of 2008, which proves that the settings took effect.
        // With the date box off again the row appears, so the first window closes with a list that
        // is not empty.
        ASSERT_EQ(first->ResultModel()->rowCount(), 0);
        Find<QCheckBox>(*first, "queryByDateCheck")->click();
        Find<QPushButton>(*first, "queryButton")->click();
        ASSERT_EQ(first->ResultModel()->rowCount(), 1);
        first->close();
    }
    auto second = Open();
    auto* tree = Find<QTreeWidget>(*second, "typeTree");
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        EXPECT_EQ(tree->topLevelItem(i)->checkState(0), Qt::Unchecked);
    EXPECT_TRUE(Find<QLineEdit>(*second, "fileNameEdit")->text().isEmpty());
    EXPECT_EQ(Find<QComboBox>(*second, "fileTypeCombo")->currentIndex(), 0);
    EXPECT_FALSE(Find<QCheckBox>(*second, "queryByDateCheck")->isChecked());
    EXPECT_FALSE(Find<QWidget>(*second, "startDatePicker")->isVisible());
    // The picker is back on the fixture's day and not on the date set before.
    EXPECT_EQ(Find<QDateEdit>(*second, "startDatePicker")->date(), QDate(2008, 6, 2));
    EXPECT_EQ(second->ResultModel()->rowCount(), 0);
}

TEST_F(RestoreWindow, RestoreToolsOpensItModallyOverTheMainWindow) {
    fx.WriteSupportIni({{"ServiceInstalled", "1"}, {"Support1", "Word(*.doc)"}});
    CBackupDlg main;
    main.Start(fx.context);
    QString title;
    bool modal = false;
    // The click below returns only when the restore window closes, so the timer looks at it from
    // inside its modal loop and then ends that loop with Escape.
    QTimer::singleShot(0, [&] {
        auto* restore = dynamic_cast<CRestoreDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(restore, nullptr);
        title = restore->windowTitle();
        modal = restore->isModal() && restore->parentWidget() == &main;
        QTest::keyClick(restore, Qt::Key_Escape);
    });
    main.findChild<QPushButton*>(QStringLiteral("restoreToolsButton"))->click();
    EXPECT_EQ(title, QStringLiteral("Restore"));
    EXPECT_TRUE(modal);
    // Neither starting the main window nor opening the restore window raised a message.
    EXPECT_TRUE(Texts().empty());
}

// Few separate runs are taken out one by one, many in one reset; either way exactly those rows go.
TEST(ResultModel, RemovesExactlyTheRowsADeleteRemoved) {
    // Each removed row stands alone, so every one is a run of its own: 600 / 3 = 200 and 600 / 2 =
    // 300.
    for (const int step : {3, 2}) {  // 200 runs, then 300
        SCOPED_TRACE(step);
        CResultRows rows;
        // Each row goes on top of the one before, so id 600 ends at row 0 and row r holds id 600 -
        // r.
        for (int id = 1; id <= 600; ++id) rows.AddOnTop(CQueryRow{id, "DOC", "/f", "/b", "s"});
        CResultModel model;
        model.SetRows(std::move(rows));
        std::vector<int> removed;
        std::vector<std::int64_t> left;
        // Row 0 is removed in both rounds, so the first id left is 599.
        for (int row = 0; row < 600; ++row) {
            if (row % step == 0)
                removed.push_back(row);
            else
                left.push_back(600 - row);
        }
        model.RemoveRows(removed);
        ASSERT_EQ(model.rowCount(), static_cast<int>(left.size()));
        for (std::size_t row = 0; row < left.size(); ++row) EXPECT_EQ(model.Rows().Id(row), left[row]);
        // Asks through the model's index as well, since that is the way by which the view reads
        // the rows.
        EXPECT_EQ(model.index(0, 0).data().toString(), QString::number(left[0]));
    }
}

// The window's message boxes stand over it, not over the main window behind it.
TEST_F(RestoreWindow, ItsMessageBoxesBelongToIt) {
    fx.WriteSupportIni({{"ServiceInstalled", "1"}});
    CBackupDlg main;
    // A real prompts object made for the main window. The restore window must still become the
    // parent of its own boxes.
    CQtPrompts prompts(&main);
    CMainWindowContext context = fx.context;
    context.prompts = &prompts;
    main.Start(context);
    bool ownedByRestore = false;
    QString text;
    // Three loops nest here: the main window's click, the restore window and its message box. Each
    // timer is set before the call that blocks, and so runs inside the loop which that call opens.
    QTimer::singleShot(0, [&] {
        QWidget* restore = QApplication::activeModalWidget();
        ASSERT_NE(dynamic_cast<CRestoreDlg*>(restore), nullptr);
        // Set before the click below, because that click does not return until the box is closed.
        QTimer::singleShot(0, [&, restore] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            ownedByRestore = box->parentWidget() == restore;
            text = box->text();
            box->accept();
            // Closing the box and then the window lets both clicks return, the inner one first.
            restore->close();
        });
        // Nothing was queried or selected, so the button answers with a plain message and no
        // question.
        restore->findChild<QPushButton*>(QStringLiteral("restoreSelectedButton"))->click();
    });
    main.findChild<QPushButton*>(QStringLiteral("restoreToolsButton"))->click();
    EXPECT_EQ(text, QString::fromLatin1(kNoItemQueryFirstText));
    EXPECT_TRUE(ownedByRestore);
}

}  // namespace
