/*
 * Each test puts a Support.ini in the fixture's folder, builds a window over that fixture's
 * context and passes it to one shared check. The check shows the window, requires the last type
 * entry to start below the visible area, then moves the scroll bar to its end and looks for that
 * entry again.
 */
#include <gtest/gtest.h>

#include <QScrollBar>
#include <QTest>
#include <QTreeWidget>
#include <memory>
#include <string>

#include "tests/ui/OffscreenApp.h"
#include "tests/ui_logic/UiLogicFixture.h"
#include "ui/CBackupDlg.h"
#include "ui/CRestoreDlg.h"
#include "ui/logic/RestoreWindow.h"

namespace {

using testsupport::UiLogicFixture;

// A ticked entry below a type tree's lower edge must not be backed up or restored out of sight: the
// tree scrolls, and its last entry can be brought into view.
void ExpectLastEntryCanBeScrolledTo(QWidget& window) {
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* tree = window.findChild<QTreeWidget*>(QStringLiteral("typeTree"));
    ASSERT_NE(tree, nullptr);
    ASSERT_GT(tree->topLevelItemCount(), 0);
    QTreeWidgetItem* last = tree->topLevelItem(tree->topLevelItemCount() - 1);
    // Both rectangles are in viewport coordinates, so a larger bottom means the entry is cut off
    // or hidden. Without this guard a tall window would pass without scrolling.
    ASSERT_GT(tree->visualItemRect(last).bottom(), tree->viewport()->rect().bottom())
        << "every entry fits; nothing to scroll";

    QScrollBar* bar = tree->verticalScrollBar();
    EXPECT_TRUE(bar->isVisible());
    bar->setValue(bar->maximum());
    // The whole rectangle must lie inside, so a half-visible last row fails.
    EXPECT_TRUE(tree->viewport()->rect().contains(tree->visualItemRect(last)));
}

class TypeTreeScroll : public ::testing::Test {
protected:
    void SetUp() override { OffscreenApp(); }

    // The list of types that ships with the program, eight entries.
    void UseShippedTypes() {
        const std::string shipped = testsupport::AppDir() + "/Support.ini";
        // GTEST_SKIP returns from this helper only, so the calling test has to check IsSkipped()
        // itself before going on.
        if (!testsupport::Exists(shipped)) GTEST_SKIP() << "no built app folder";
        testsupport::WriteFile(fx.context.SupportIniPath(),
                               testsupport::ReadFile(shipped) + "ServiceInstalled=1\n");
    }

    UiLogicFixture fx;
};

TEST_F(TypeTreeScroll, RestoreWindowsTreeScrollsToItsLastShippedEntry) {
    UseShippedTypes();
    if (IsSkipped()) return;
    CRestoreDlg restore(RestoreContextOf(fx.context));
    EXPECT_EQ(restore.findChild<QTreeWidget*>(QStringLiteral("typeTree"))->topLevelItemCount(), 8);
    ExpectLastEntryCanBeScrolledTo(restore);
}

TEST_F(TypeTreeScroll, MainWindowsTreeScrollsWhenItsEntriesDoNotFit) {
    std::vector<std::pair<std::string, std::string>> ini = {{"ServiceInstalled", "1"}};
    // For i = 1 this adds Support1 with the value "Type 1 (*.t1)"; sixteen entries are twice the
    // shipped list.
    for (int i = 1; i <= 16; ++i)
        ini.emplace_back("Support" + std::to_string(i),
                         "Type " + std::to_string(i) + " (*.t" + std::to_string(i) + ")");
    fx.WriteSupportIni(ini);
    CBackupDlg dialog;
    dialog.Start(fx.context);
    ExpectLastEntryCanBeScrolledTo(dialog);
}

}  // namespace
