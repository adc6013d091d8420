/*
 * Checks the main window from outside: layout, names, focus order, painting, closing and the About
 * box. One table describes the controls, and three tests hold the window to it, so a new control
 * needs a row at its place in the tab order. The fixture releases the run lock around each of its
 * tests, because whether the window may close depends on that lock. A menu or modal box blocks the
 * call that opens it, so the code to examine it is queued beforehand with WhenPopupOpens().
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <functional>
#include <vector>

#include "engine/run/RunLock.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/OffscreenApp.h"
#include "ui/CBackupDlg.h"
#include "ui/CBitmapDlg.h"
#include "ui/Resources.h"

namespace {

// One row of the expected layout. The name is the Qt object name by which the tests look the
// control up.
struct Control {
    const char* name;
    const char* caption;  // nullptr: the control has none
    const char* accessibleName;
    // Position and size in dialog units, turned into pixels with the dialog's own base units
    // before comparing.
    QRect units;
    // Visibility right after show(), without Start() having loaded any settings.
    bool shownAtStart;
};

// Every control of the main window, in tab order for those that take the focus.
const Control kControls[] = {
    {"step1Label", "Step 1:", "Step 1:", QRect(15, 22, 37, 8), true},
    {"addSourceFolderButton", "Add Source Folder", "Add Source Folder", QRect(56, 20, 73, 16), true},
    {"sourceFolderList", nullptr, "Source folders", QRect(137, 20, 327, 124), true},
    {"chooseTypesLabel", "Choose backup files type", "Choose backup files type", QRect(23, 50, 103, 8), true},
    {"typeTree", nullptr, "File types", QRect(22, 63, 105, 81), true},
    {"step2Label", "Step 2:", "Step 2:", QRect(19, 164, 32, 8), true},
    {"selectBackupFolderButton", "Select Backup Folder", "Select Backup Folder", QRect(56, 163, 79, 15),
     true},
    {"backupFolderEdit", nullptr, "Backup folder", QRect(141, 163, 159, 14), true},
    {"step3Label", "Step 3:", "Step 3:", QRect(19, 193, 34, 8), true},
    {"backupNowButton", "Backup Now !", "Backup Now !", QRect(57, 189, 73, 17), true},
    {"scheduledTasksLabel", "Or scheduled tasks:", "Or scheduled tasks:", QRect(21, 222, 82, 8), true},
    {"startDateLabel", "Start Date", "Start Date", QRect(146, 213, 33, 8), true},
    {"startDatePicker", nullptr, "Start Date", QRect(187, 209, 85, 15), true},
    {"weekdayCombo", nullptr, "Weekday", QRect(186, 210, 85, 85), false},
    {"startTimeLabel", "Start Time", "Start Time", QRect(146, 235, 33, 8), true},
    {"startTimePicker", nullptr, "Start Time", QRect(187, 234, 85, 15), true},
    {"noScheduleRadio", "No Schedule", "No Schedule", QRect(293, 206, 57, 10), true},
    {"everyHourRadio", "Every hour", "Every hour", QRect(293, 225, 50, 10), true},
    {"everyDayRadio", "Every day", "Every day", QRect(293, 243, 47, 10), true},
    {"everyWeekRadio", "Every week", "Every week", QRect(293, 261, 53, 10), true},
    {"applyScheduleButton", "Apply schedule", "Apply schedule", QRect(376, 216, 65, 16), true},
    {"scheduleStatusLabel", nullptr, "Schedule status", QRect(15, 288, 205, 32), true},
    {"logList", nullptr, "Log", QRect(225, 285, 167, 82), false},
    {"restoreToolsButton", "Restore tools", "Restore tools", QRect(15, 352, 59, 15), true},
    {"installServiceButton", "Install Service", "Install Service", QRect(338, 353, 59, 14), false},
    {"donateButton", "Donate", "Donate", QRect(414, 330, 50, 14), true},
    {"quitButton", "Quit", "Quit", QRect(414, 353, 50, 14), true},
    {"progressBar", nullptr, "Progress", QRect(80, 368, 140, 7), false},
    {"progressLine", nullptr, "Progress line", QRect(225, 368, 251, 7), false},
};

// Radio buttons are covered by QAbstractButton. Other widgets give an empty string, but the table
// test asks only for controls that have a caption in their row. A label with a null caption, such
// as the schedule status, is therefore not checked for text.
QString CaptionOf(const QWidget* widget) {
    if (auto* label = qobject_cast<const QLabel*>(widget)) return label->text();
    if (auto* button = qobject_cast<const QAbstractButton*>(widget)) return button->text();
    return QString();
}

// Gives an empty string both when the list is missing and when it has no rows. Row 0 is the newest
// line.
QString TopLogLine(const CBackupDlg& dialog) {
    auto* log = dialog.findChild<QTreeView*>(QStringLiteral("logList"));
    if (log == nullptr || log->model()->rowCount() == 0) return QString();
    return log->model()->index(0, 0).data().toString();
}

class MainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        OffscreenApp();
        // The lock outlives any single dialog, so one left by an earlier test would keep these
        // windows from closing.
        ReleaseRunLock();
    }
    // Runs even when an ASSERT leaves the test body early, so a lock taken there does not leak
    // into the next test.
    void TearDown() override { ReleaseRunLock(); }
};

TEST_F(MainWindow, EveryControlHasItsCaptionPlaceNameAndStartState) {
    CBackupDlg dialog;
    dialog.show();
    // The visibility and geometry checks need the window to be really on screen, not just asked to
    // show.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    for (const Control& c : kControls) {
        SCOPED_TRACE(c.name);
        auto* widget = dialog.findChild<QWidget*>(QString::fromLatin1(c.name));
        ASSERT_NE(widget, nullptr);
        if (c.caption != nullptr) {
            EXPECT_EQ(CaptionOf(widget), QString::fromLatin1(c.caption));
        }
        EXPECT_EQ(widget->accessibleName(), QString::fromLatin1(c.accessibleName));
        EXPECT_EQ(widget->isVisible(), c.shownAtStart);
        // Worked out from the dialog's base units, so the test does not depend on the pixel size
        // of a particular font.
        const QRect expected = DialogUnitsToPixels(c.units, dialog.BaseUnits());
        if (qobject_cast<QComboBox*>(widget) != nullptr) {
            // A drop-down list's height counts its opened part; the closed box keeps its own height.
            EXPECT_EQ(widget->pos(), expected.topLeft());
            EXPECT_EQ(widget->width(), expected.width());
        } else {
            EXPECT_EQ(widget->geometry(), expected);
        }
    }
}

TEST_F(MainWindow, EveryControlIsNamedForTestsAndAccessibility) {
    CBackupDlg dialog;
    // Direct children only: the viewports, headers and scroll bars inside the lists are Qt's own
    // and have no row in the table.
    const auto children = dialog.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    for (const QWidget* widget : children) {
        EXPECT_FALSE(widget->objectName().isEmpty()) << widget->metaObject()->className();
        EXPECT_FALSE(widget->accessibleName().isEmpty()) << widget->objectName().toStdString();
    }
    // The test above finds each row's widget in the window. An equal count adds the reverse, that
    // the window has no direct child without a row.
    EXPECT_EQ(children.size(), static_cast<qsizetype>(std::size(kControls)));
}

TEST_F(MainWindow, TabGoesThroughTheControlsInTableOrder) {
    CBackupDlg dialog;
    std::vector<QString> expected;
    for (const Control& c : kControls) {
        auto* widget = dialog.findChild<QWidget*>(QString::fromLatin1(c.name));
        ASSERT_NE(widget, nullptr);
        // Labels drop out here when they do not take Tab focus. The focus policy is tested and not
        // visibility, so hidden controls keep their place in the expected order.
        if (widget->focusPolicy() & Qt::TabFocus) expected.push_back(widget->objectName());
    }
    QWidget* first = dialog.findChild<QWidget*>(QStringLiteral("addSourceFolderButton"));
    // The walk ends when it is back at the first widget or has one name more than expected, so an
    // extra control shows up as a difference and is not cut off.
    EXPECT_EQ(TabChain(dialog, first, expected.size()), expected);
}

TEST_F(MainWindow, NoButtonIsDefaultAndTheWindowMinimisesButHasNoCloseButton) {
    CBackupDlg dialog;
    for (const QPushButton* button : dialog.findChildren<QPushButton*>()) {
        EXPECT_FALSE(button->isDefault()) << button->objectName().toStdString();
        // Qt turns autoDefault on by itself for push buttons inside a QDialog, so it has to be
        // switched off for each button. Otherwise Enter could press a button the user did not
        // choose.
        EXPECT_FALSE(button->autoDefault()) << button->objectName().toStdString();
    }
    const Qt::WindowFlags flags = dialog.windowFlags();
    // The mask separates the window type from the hint bits, so this requires a plain window and
    // not Qt::Dialog, whose bits include those of Qt::Window.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Window);
    EXPECT_FALSE(flags & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(flags & Qt::WindowTitleHint);
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(dialog.parentWidget(), nullptr);
}

// The source-folder list's one column is 400 pixels wide, not the list's width, so its long header
// is cut at 400 pixels.
TEST_F(MainWindow, SourceFolderColumnIs400PixelsAndCutsItsHeader) {
    CBackupDlg dialog;
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* list = dialog.findChild<QTreeWidget*>(QStringLiteral("sourceFolderList"));
    ASSERT_NE(list, nullptr);
    const QHeaderView* header = list->header();
    const QString text = list->headerItem()->text(0);
    // If the list were no wider than 400 pixels, a cut header would say nothing about the column's
    // own width.
    ASSERT_GT(list->viewport()->width(), 400);
    EXPECT_EQ(header->sectionSize(0), 400);
    // The header text measured in the header's own font. Being wider than the section, it cannot
    // fit.
    EXPECT_GT(header->fontMetrics().horizontalAdvance(text), 400);
}

TEST_F(MainWindow, OpensWithThePlainBackgroundWhenThePictureIsMissing) {
    CBackupDlg dialog(QStringLiteral(":/quillarc/no-such-picture.png"));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_FALSE(dialog.HasPicture());
    // Grabbing forces a full paint, so the painting code is also run without a picture.
    EXPECT_FALSE(dialog.grab().isNull());
    // The default picture does load, which shows that HasPicture() is not simply false in the test
    // program.
    CBackupDlg pictured;
    EXPECT_TRUE(pictured.HasPicture());
}

TEST_F(MainWindow, LabelsRadiosAndTheReadOnlyEditShowThePictureBehindThem) {
    CBackupDlg dialog;
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // Both images are brought to the same format so that pixel values can be compared exactly.
    const QImage shown = dialog.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage picture = QImage(QString::fromLatin1(kBackgroundPath)).convertToFormat(QImage::Format_RGB32);
    // A spot inside each control where no text or frame is drawn.
    for (const char* name : {"step1Label", "scheduledTasksLabel", "everyWeekRadio", "backupFolderEdit"}) {
        SCOPED_TRACE(name);
        const QRect r = dialog.findChild<QWidget*>(QString::fromLatin1(name))->geometry();
        // Near the right edge at mid-height, clear of left-aligned text. A child's geometry is
        // relative to the dialog, and the picture is expected to start at the dialog's top left,
        // so one point serves both images.
        const QPoint spot(r.right() - 3, r.center().y());
        EXPECT_EQ(shown.pixel(spot), picture.pixel(spot));
    }
}

enum class CloseBy { Quit, Escape, EnterInSourceList, EnterOnQuit, WindowManager };

// Each way a user closes the main window.
void RequestClose(CBackupDlg& dialog, CloseBy way) {
    switch (way) {
        case CloseBy::Quit:
            dialog.findChild<QPushButton*>(QStringLiteral("quitButton"))->click();
            break;
        case CloseBy::Escape:
            QTest::keyClick(&dialog, Qt::Key_Escape);
            break;
        // Both cases send Return to a focused widget and differ only in which one. No button is a
        // default button, so closing from the list cannot come from Enter pressing one.
        case CloseBy::EnterInSourceList:
        case CloseBy::EnterOnQuit: {
            const char* name = way == CloseBy::EnterOnQuit ? "quitButton" : "sourceFolderList";
            auto* target = dialog.findChild<QWidget*>(QString::fromLatin1(name));
            target->setFocus();
            QTest::keyClick(target, Qt::Key_Return);
            break;
        }
        case CloseBy::WindowManager:
            // Sends the window the same close event that a request from the window manager leads
            // to.
            dialog.close();
            break;
    }
}

const CloseBy kCloseWays[] = {CloseBy::Quit, CloseBy::Escape, CloseBy::EnterInSourceList,
                              CloseBy::EnterOnQuit, CloseBy::WindowManager};

TEST_F(MainWindow, EveryWayOfClosingEndsTheWindowWhenNoRunIsUnderWay) {
    for (const CloseBy way : kCloseWays) {
        SCOPED_TRACE(static_cast<int>(way));
        // A new dialog for each way, because the previous one has been closed.
        CBackupDlg dialog;
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        RequestClose(dialog, way);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(TopLogLine(dialog), QString());
    }
}

TEST_F(MainWindow, ClosingDuringARunOnlyLogsAndTheWindowStays) {
    CBackupDlg dialog;
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // Stands in for a running backup: the window only has to see that the lock is held.
    ASSERT_TRUE(TakeRunLock());
    for (const CloseBy way : kCloseWays) RequestClose(dialog, way);
    // Repeats a way already tried, to show that each refusal is logged anew. With five ways and
    // this one, six rows are expected.
    RequestClose(dialog, CloseBy::Quit);
    EXPECT_TRUE(dialog.isVisible());
    auto* log = dialog.findChild<QTreeView*>(QStringLiteral("logList"));
    const int expected = static_cast<int>(std::size(kCloseWays)) + 1;
    ASSERT_EQ(log->model()->rowCount(), expected);
    for (int row = 0; row < expected; ++row) {
        EXPECT_EQ(log->model()->index(row, 0).data().toString(),
                  QStringLiteral("Please wait till backup complete"));
    }
    ReleaseRunLock();
    // The same window closes once the lock is free, so the earlier refusals left nothing behind
    // that blocks it.
    RequestClose(dialog, CloseBy::Quit);
    EXPECT_FALSE(dialog.isVisible());
}

TEST(BitmapDialog, ASmallPictureRepeatsFromTheTopLeftCorner) {
    testsupport::TempDir dir;
    QImage tile(10, 8, QImage::Format_RGB32);
    for (int y = 0; y < tile.height(); ++y) {
        // Every pixel gets its own colour, with red up to 180 and green up to 210, so a tile
        // shifted by even one pixel is noticed.
        for (int x = 0; x < tile.width(); ++x) tile.setPixel(x, y, qRgb(x * 20, y * 30, 99));
    }
    const QString path = QString::fromStdString(dir / "tile.png");
    ASSERT_TRUE(tile.save(path));
    CBitmapDlg dialog(path);
    // Not a multiple of the 10 by 8 tile, so the right and bottom tiles are cut. The corner (24,
    // 18) must show tile pixel (4, 2).
    dialog.resize(25, 19);
    const QImage shown = dialog.grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (const QPoint p :
         {QPoint(0, 0), QPoint(9, 7), QPoint(10, 0), QPoint(13, 5), QPoint(24, 18), QPoint(4, 16)}) {
        EXPECT_EQ(shown.pixel(p), tile.pixel(p.x() % 10, p.y() % 8)) << p.x() << "," << p.y();
    }
}

// Runs check() on the next modal window or menu that opens, then closes it.
void WhenPopupOpens(std::function<void(QWidget*)> check) {
    // Must be called before the action that opens the popup. The timer fires once an event loop
    // runs, which is the popup's own, while the opening call is still blocked. check has to close
    // the popup, or that call does not return.
    QTimer::singleShot(0, [check] {
        QWidget* popup = QApplication::activePopupWidget();
        // Menus count as popups and dialogs as modal widgets, so both are tried.
        if (popup == nullptr) popup = QApplication::activeModalWidget();
        // Returns from the lambda only. The test itself carries on and reports the failure at its
        // end.
        ASSERT_NE(popup, nullptr);
        check(popup);
    });
}

TEST_F(MainWindow, AboutOpensFromF1AndFromTheBackgroundMenu) {
    CBackupDlg dialog;
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QString title;
    auto closeAbout = [&title](QWidget* about) {
        title = about->windowTitle();
        about->close();
    };
    WhenPopupOpens(closeAbout);
    QTest::keyClick(&dialog, Qt::Key_F1);
    EXPECT_EQ(title, QStringLiteral("About Quillarc"));

    // Cleared so that the last check cannot pass on the title left over from F1.
    title.clear();
    QString entry;
    WhenPopupOpens([&](QWidget* popup) {
        auto* menu = qobject_cast<QMenu*>(popup);
        ASSERT_NE(menu, nullptr);
        ASSERT_EQ(menu->actions().size(), 1);
        entry = menu->actions().front()->text();
        // Queued from inside the menu's event loop, before Return picks the entry, because the
        // About box blocks in turn.
        WhenPopupOpens(closeAbout);
        // Down highlights the first entry, which Return then triggers.
        QTest::keyClick(menu, Qt::Key_Down);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    QContextMenuEvent onBackground(QContextMenuEvent::Mouse, QPoint(5, 5), dialog.mapToGlobal(QPoint(5, 5)));
    // Returns only after the menu and the About box are closed, so both strings are filled when
    // they are checked.
    QApplication::sendEvent(&dialog, &onBackground);
    EXPECT_EQ(entry, QStringLiteral("&About Quillarc..."));
    EXPECT_EQ(title, QStringLiteral("About Quillarc"));
}

TEST_F(MainWindow, NewLogLinesGoOnTop) {
    CBackupDlg dialog;
    dialog.AddLogLine(QStringLiteral("first"));
    dialog.AddLogLine(QStringLiteral("second"));
    EXPECT_EQ(TopLogLine(dialog), QStringLiteral("second"));
}

}  // namespace
