/*
 * Deletes a backup set through the context menu of the restore window's date list. The fixture
 * makes two sets with real runs, and the test opens the menu by emitting the list's signal, picks
 * the first entry from a timer while the menu is open, and then checks the list and the backup
 * folder against each other. The answer to the delete question is queued beforehand, because the
 * signal returns only when all of it is over.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <string>
#include <vector>

#include "engine/run/BackupRun.h"
#include "engine/run/RunLock.h"
#include "tests/engine/run/ScriptedHost.h"
#include "tests/ui/OffscreenApp.h"
#include "tests/ui_logic/UiLogicFixture.h"
#include "ui/CRestoreDlg.h"
#include "ui/logic/BackupSetActions.h"

namespace {

using testsupport::MakeDirs;
using testsupport::UiLogicFixture;
using testsupport::WriteFile;

// Two real runs a minute apart; the date list's own menu deletes the set it shows.
class RestoreSetMenu : public ::testing::Test {
protected:
    void SetUp() override {
        OffscreenApp();
        ReleaseRunLock();
        MakeDirs(src);
        MakeDirs(backup);
        fx.WriteSupportIni({{"BackupFolder", backup}, {"Support1", "Word(*.doc)"}});
        WriteFile(src + "/report.doc", "report");
        for (int run = 0; run < 2; ++run) {
            host.Reset(backup, {src}, {{"Word(*.doc)", true}});
            CBackupRunOptions options;
            options.cataloguePath = fx.context.CataloguePath();
            options.clock = &fx.clock;
            // The run needs the lock held when it starts and has to give it back, or the next
            // round's take would fail.
            ASSERT_TRUE(TakeRunLock());
            ASSERT_TRUE(BackupThreadProc(host, options).Complete());
            // A minute's step keeps the two stamps, and so the two sets, apart.
            fx.clock.Advance(60 * 1000);
        }
    }
    void TearDown() override { ReleaseRunLock(); }

    UiLogicFixture fx;
    runtest::CScriptedHost host;
    // These initialisers read fx.dir, so fx has to stay declared above them.
    std::string src = fx.dir / "src";
    std::string backup = fx.dir / "backup";
};

TEST_F(RestoreSetMenu, TheDateListOffersDeleteAndKeepAndDeleteTakesTheSet) {
    CRestoreWindowContext context = RestoreContextOf(fx.context);
    context.lockFilePath = fx.dir / "service.lock";
    CRestoreDlg dialog(context);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* dates = dialog.findChild<QComboBox*>(QStringLiteral("backupDateCombo"));
    ASSERT_NE(dates, nullptr);
    ASSERT_EQ(dates->count(), 2);
    // The newest set is listed first and is the one shown; its text is kept to tell later which
    // set went.
    const QString newest = dates->itemText(0);
    EXPECT_EQ(testsupport::FolderNames(backup).size(), 2u);

    QStringList entries;
    // Set before the menu opens, as the menu's own loop is what runs it.
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        for (QAction* action : menu->actions()) entries << action->text();
        // The first entry: the delete, answered Yes.
        menu->setActiveAction(menu->actions().front());
        QTest::keyClick(menu, Qt::Key_Return);
    });
    fx.prompts.scripted.Answer(PromptAnswer::Yes);
    // Stands for a right click on the list.
    emit dates->customContextMenuRequested(QPoint(2, 2));
    EXPECT_EQ(entries, QStringList({kDeleteSetText, kKeepSetText}));
    EXPECT_EQ(dates->count(), 1);
    // The older set is the one that remains, in the list as on the disk.
    EXPECT_NE(dates->itemText(0), newest);
    EXPECT_EQ(testsupport::FolderNames(backup).size(), 1u);
}

}  // namespace
