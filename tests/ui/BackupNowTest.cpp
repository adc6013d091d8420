/*
 * Drives the real backup window offscreen, with a fake service manager, scripted prompts and
 * temporary folders, and checks what a run copies, records, logs and shows. A test usually calls
 * Start to write the settings and source folders and open the window, clicks a button, then waits
 * while the event loop keeps turning. To look at a run in progress, HoldTheFirstCopy stops it at a
 * gate until the test opens it. Results are read back from the backup folder, the catalogue and
 * the log list.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "engine/catalogue/Catalogue.h"
#include "engine/run/CopyPipeline.h"
#include "engine/run/RunLock.h"
#include "service/ServiceController.h"
#include "tests/support/FakeServiceManager.h"
#include "tests/support/Gate.h"
#include "tests/ui/OffscreenApp.h"
#include "tests/ui_logic/UiLogicFixture.h"
#include "ui/CBackupDlg.h"
#include "ui/NameText.h"

namespace {

using testsupport::Exists;
using testsupport::FakeServiceManager;
using testsupport::FakeServiceScript;
using testsupport::FolderNames;
using testsupport::MakeDirs;
using testsupport::ReadFile;
using testsupport::UiLogicFixture;
using testsupport::WriteFile;

// Records whether every message box was shown on the window's thread.
class ThreadCheckingPrompts final : public IPrompts {
public:
    explicit ThreadCheckingPrompts(IPrompts& inner) : m_inner(inner) {}
    PromptAnswer ShowMessage(const CPromptMessage& message) override {
        // The flag is only ever set, so one box from another thread is remembered to the end. It
        // is atomic because that other thread would be the one writing it.
        if (QThread::currentThread() != qApp->thread()) offThread = true;
        // Called before the box is passed on, so a test can look at the window as it is at that
        // moment.
        if (onShow) onShow();
        return m_inner.ShowMessage(message);
    }
    void OpenWithDefaultProgram(const std::string& path) override { m_inner.OpenWithDefaultProgram(path); }
    std::optional<std::string> BrowseForFolder(const std::string& title) override {
        return m_inner.BrowseForFolder(title);
    }
    std::optional<std::string> BrowseForFolderAt(const std::string& title,
                                                 const std::string& startFolder) override {
        return m_inner.BrowseForFolderAt(title, startFolder);
    }
    std::atomic<bool> offThread{false};
    std::function<void()> onShow;

private:
    IPrompts& m_inner;
};

class BackupNow : public ::testing::Test {
protected:
    void SetUp() override {
        OffscreenApp();
        // The run lock is not part of the fixture, so one left held by an earlier test would stop
        // this one's run.
        ReleaseRunLock();
        fx.context.prompts = &prompts;
        fx.context.installService = nullptr;
        MakeDirs(fx.dir / "backup");
        MakeDirs(fx.dir / "src/one");
        MakeDirs(fx.dir / "src/two");
        for (int i = 0; i < 5; ++i) {
            WriteFile(fx.dir / ("src/one/a" + std::to_string(i) + ".doc"), "one " + std::to_string(i));
            WriteFile(fx.dir / ("src/two/b" + std::to_string(i) + ".doc"), "two " + std::to_string(i));
        }
        // Start lists the txt type but does not tick it, so this file must stay out of every set.
        WriteFile(fx.dir / "src/one/skip.txt", "not ticked");
        dialog.SetServiceControl([this](LineSink log, LineSink message) {
            CServiceControlContext service;
            service.manager = &manager;
            service.lockFilePath = fx.dir / "service.lock";
            service.clock = &fx.clock;
            service.executableDirectory = fx.context.appFolder;
            service.addLogLine = std::move(log);
            service.showMessage = std::move(message);
            // Read when the dialog asks for a controller, not during SetUp, so a test may still
            // replace runProcess before it clicks.
            service.runProcess = runProcess;
            return std::make_unique<CServiceController>(std::move(service));
        });
    }
    void TearDown() override {
        // Opened first: a test that stopped at a failed ASSERT may have left a copy waiting here,
        // and the run could then never end.
        gate.Open();
        WaitForRunEnd();
        ReleaseRunLock();
    }

    // Writes everything the dialog reads before opening it. ServiceInstalled=1 keeps the first-run
    // install and its message boxes out of the test.
    void Start(std::vector<std::string> folders) {
        fx.WriteSupportIni({{"ServiceInstalled", "1"},
                            {"BackupFolder", fx.dir / "backup"},
                            {"Support1", "Word(*.doc)"},
                            {"Support2", "Text(*.txt)"}});
        {
            // The inner block closes this catalogue before the dialog starts.
            const auto catalogue = CCatalogue::Open(fx.context.CataloguePath());
            ASSERT_TRUE(catalogue);
            for (const std::string& folder : folders) ASSERT_TRUE(catalogue->InsertSourceFolder(folder));
        }
        dialog.Start(fx.context);
        // Row 0 is the first type listed above, Word, so the runs copy only .doc files.
        Types()->topLevelItem(0)->setCheckState(0, Qt::Checked);
    }

    // Call this before clicking the backup button. Only the item with index 0 waits, and it stays
    // in the hook until the gate is opened. The options hold a pointer to hooks, which therefore
    // has to outlive the run.
    void HoldTheFirstCopy() {
        hooks.afterStage = [this](std::size_t index, CStagedResult&) {
            if (index == 0) gate.Wait();
        };
        CBackupRunOptions options;
        options.pipelineHooks = &hooks;
        dialog.SetRunOptions(options);
    }

    QTreeWidget* Types() { return dialog.findChild<QTreeWidget*>(QStringLiteral("typeTree")); }
    QPushButton* Button(const char* name) {
        return dialog.findChild<QPushButton*>(QString::fromLatin1(name));
    }

    void WaitForRunEnd() {
        // qWait handles events between checks, so work the run hands to the window's thread can
        // proceed; a plain sleep would block it. The limit is 6000 * 10 ms, about a minute.
        for (int i = 0; i < 6000 && dialog.RunUnderWay(); ++i) QTest::qWait(10);
        ASSERT_FALSE(dialog.RunUnderWay());
    }
    void WaitForGate() {
        for (int i = 0; i < 6000 && !gate.Reached(); ++i) QTest::qWait(5);
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(gate.Reached());
    }

    // The log list's lines, oldest first.
    std::vector<std::string> Log() {
        auto* log = dialog.findChild<QTreeView*>(QStringLiteral("logList"));
        std::vector<std::string> lines;
        // The list shows its newest line in row 0, so reading from the last row up gives the order
        // of writing.
        for (int row = log->model()->rowCount() - 1; row >= 0; --row)
            lines.push_back(NameOfText(log->model()->index(row, 0).data().toString()));
        return lines;
    }
    std::size_t Count(const std::string& line) {
        const std::vector<std::string> lines = Log();
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
    }
    std::vector<CQueryRow> Rows() {
        std::vector<CQueryRow> rows;
        const auto catalogue = CCatalogue::Open(fx.context.CataloguePath());
        // A default filter leaves nothing out, so this returns the rows of all sets together.
        EXPECT_TRUE(catalogue->Query(CQueryFilter{}, [&](const CQueryRow& row) { rows.push_back(row); }));
        return rows;
    }
    // The one set folder the runs made.
    std::string OnlySet() {
        const std::set<std::string> sets = FolderNames(fx.dir / "backup");
        // Several runs or none make this fail, but the test continues with the first set or an
        // empty path.
        EXPECT_EQ(sets.size(), 1u);
        return sets.empty() ? std::string() : fx.dir / ("backup/" + *sets.begin());
    }

    UiLogicFixture fx;
    ThreadCheckingPrompts prompts{fx.prompts};
    FakeServiceManager manager;
    // By default a started program ends at once with status 0, so service registration succeeds
    // without running anything.
    ProcessRunner runProcess = [](const std::vector<std::string>&, int) {
        ProcessResult result;
        result.started = result.exited = true;
        result.exitStatus = 0;
        return result;
    };
    CCopyPipelineHooks hooks;
    testsupport::CGate gate;
    // Declared last and so destroyed first, while the gate, hooks, prompts and manager it refers
    // to still exist.
    CBackupDlg dialog;
};

TEST_F(BackupNow, CopiesTheTickedTypeRecordsItAndLogsInOrder) {
    Start({fx.dir / "src/one", fx.dir / "src/two"});
    Button("backupNowButton")->click();
    // A child of a window that was never shown is not visible, so the list's visibility counts
    // only when the dialog is shown.
    EXPECT_TRUE(dialog.findChild<QTreeView*>(QStringLiteral("logList"))->isVisible() || !dialog.isVisible());
    // Checked before any events are handled: the click itself must disable the button.
    EXPECT_FALSE(Button("installServiceButton")->isEnabled());
    WaitForRunEnd();

    const std::string set = OnlySet();
    // Two source folders with five .doc files each; the file names differ, so none collide in the
    // shared DOC folder.
    EXPECT_EQ(FolderNames(set + "/DOC").size(), 10u);
    EXPECT_EQ(ReadFile(set + "/DOC/a3.doc"), "one 3");
    EXPECT_FALSE(Exists(set + "/TXT/skip.txt"));
    EXPECT_EQ(Rows().size(), 10u);

    const std::vector<std::string> log = Log();
    ASSERT_GE(log.size(), 5u);
    EXPECT_EQ(log.front(), "Access 2000 set");
    EXPECT_EQ(log.back(), "Backup Complete");
    // A line that is not found gets the index past the end, so a missing line on the left of a
    // comparison fails it.
    const auto at = [&](const std::string& line) {
        return std::find(log.begin(), log.end(), line) - log.begin();
    };
    EXPECT_LT(at("Service begin"), at("Database connected"));
    EXPECT_LT(at("Database connected"), at(fx.dir / "src/one/a0.doc" + " Copy OK, save info into database"));
    EXPECT_LT(at(fx.dir / "src/two/b4.doc" + " Copy OK, save info into database"), at("Restarting service"));
    EXPECT_TRUE(Button("installServiceButton")->isEnabled());
    EXPECT_EQ(manager.CountOf("Start"), 1u);
    EXPECT_FALSE(IsRunLockHeld());
}

// The bar and the line under the log list show the scan's count while the run goes on, and go
// when it ends.
TEST_F(BackupNow, TheProgressBarAndLineShowTheScansCountDuringTheRun) {
    // Without the hold, five tiny files could be copied before the bar is looked at.
    HoldTheFirstCopy();
    Start({fx.dir / "src/one"});
    dialog.show();
    auto* bar = dialog.findChild<QProgressBar*>(QStringLiteral("progressBar"));
    auto* line = dialog.findChild<QLabel*>(QStringLiteral("progressLine"));
    ASSERT_TRUE(bar && line);
    EXPECT_EQ(bar->accessibleName(), QStringLiteral("Progress"));
    EXPECT_FALSE(bar->isVisible());
    Button("backupNowButton")->click();
    WaitForGate();
    EXPECT_TRUE(bar->isVisible());
    // The gate may be reached before the window has taken up the scan's count, so the text is
    // polled. With the first file held nothing is done yet, and 5 files of 5 bytes round to 0.0
    // MB.
    for (int i = 0; i < 6000 && !line->text().startsWith(QStringLiteral("0 of 5 files")); ++i)
        QTest::qWait(5);
    EXPECT_TRUE(line->text().startsWith(QStringLiteral("0 of 5 files, 0.0 of 0.0 MB")))
        << line->text().toStdString();
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(line->accessibleDescription(), line->text());
    // The longest line a large run shows fits, uncut.
    const QString longest =
        QStringLiteral("123456 of 123456 files, 12345.6 of 12345.6 MB, about 23 h 59 min left");
    EXPECT_LE(line->fontMetrics().horizontalAdvance(longest), line->width());
    gate.Open();
    WaitForRunEnd();
    EXPECT_FALSE(bar->isVisible());
    EXPECT_FALSE(line->isVisible());
}

TEST_F(BackupNow, ASecondPressAndEveryCloseDuringTheRunOnlyLog) {
    HoldTheFirstCopy();
    Start({fx.dir / "src/one"});
    dialog.show();
    Button("backupNowButton")->click();
    Button("backupNowButton")->click();
    WaitForGate();
    Button("quitButton")->click();
    Button("quitButton")->click();
    dialog.close();
    // One line for the second press, two for the quit clicks and one for the close.
    EXPECT_EQ(Count("Please wait till backup complete"), 4u);
    EXPECT_TRUE(dialog.isVisible());
    // A line of the window's own comes after the run's lines so far.
    EXPECT_EQ(Log().back(), "Please wait till backup complete");

    gate.Open();
    WaitForRunEnd();
    // Five files in a single set show that the second press started no run of its own, neither at
    // once nor later.
    EXPECT_EQ(FolderNames(OnlySet() + "/DOC").size(), 5u);
    EXPECT_EQ(Rows().size(), 5u);
    Button("quitButton")->click();
    EXPECT_FALSE(dialog.isVisible());
}

TEST_F(BackupNow, ASourceFolderRowDeletedDuringTheRunReadsAsEmpty) {
    HoldTheFirstCopy();
    Start({fx.dir / "src/one", fx.dir / "src/two"});
    // The rows are shown in the catalogue's order; the run reads them top first.
    auto* list = dialog.findChild<QTreeWidget*>(QStringLiteral("sourceFolderList"));
    ASSERT_EQ(list->topLevelItemCount(), 2);
    const std::string first = NameOfText(list->topLevelItem(0)->text(0));
    Button("backupNowButton")->click();
    // The run is now held in its first folder and has not yet read the second, so the deletion
    // below comes in time.
    WaitForGate();
    dialog.show();
    // The key press must reach the list, which takes an active window, focus and a selected row.
    QApplication::setActiveWindow(&dialog);
    list->topLevelItem(1)->setSelected(true);
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Delete);
    ASSERT_EQ(list->topLevelItemCount(), 1);
    gate.Open();
    WaitForRunEnd();

    std::set<std::string> sources;
    // Cuts each path at its last slash, leaving the source folder: "/x/src/one/a0.doc" becomes
    // "/x/src/one".
    for (const CQueryRow& row : Rows()) sources.insert(row.filePath.substr(0, row.filePath.rfind('/')));
    EXPECT_EQ(sources, std::set<std::string>{first});
    EXPECT_EQ(Log().back(), "Backup Complete");
}

TEST_F(BackupNow, AFailedRestartIsShownOnTheWindowsThreadAfterTheLinesBeforeIt) {
    manager.SetScript(FakeServiceScript().StartFails());
    std::string lastLineAtBox;
    // Takes the last visible log line while the box is being shown; looking after the run would
    // not prove the order.
    prompts.onShow = [&] { lastLineAtBox = Log().empty() ? std::string() : Log().back(); };
    Start({fx.dir / "src/one"});
    Button("backupNowButton")->click();
    WaitForRunEnd();
    EXPECT_EQ(fx.prompts.scripted.Texts(), std::vector<std::string>{"Restart service failed"});
    EXPECT_FALSE(prompts.offThread);
    // The box came with the log up to date: the line written just before the restart was shown.
    EXPECT_EQ(lastLineAtBox, "Restarting service");
}

TEST_F(BackupNow, InstallServiceLeavesTheWindowResponsive) {
    Start({fx.dir / "src/one"});
    // The registration finishes only once a timer of the window's thread has fired: a blocked
    // window thread would make the install fail.
    std::atomic<bool> timerFired{false};
    std::vector<std::string> registrations;
    std::mutex mutex;
    runProcess = [&](const std::vector<std::string>& argv, int) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            registrations.push_back(argv.at(1));
        }
        ProcessResult result;
        result.started = true;
        // Waits up to 1000 * 5 ms for the timer. If the window's thread were blocked in the click,
        // the timer could not fire, exited would stay false and the install would fail.
        for (int i = 0; i < 1000 && !timerFired; ++i) QThread::msleep(5);
        result.exited = timerFired.load();
        result.exitStatus = 0;
        return result;
    };
    // Set before the click, because the click returns only when the install is over; the checks
    // inside therefore see the window in the middle of it.
    QTimer::singleShot(50, [&] {
        timerFired = true;
        EXPECT_TRUE(dialog.Installing());
        EXPECT_FALSE(Button("backupNowButton")->isEnabled());
    });
    Button("installServiceButton")->click();
    EXPECT_TRUE(timerFired);
    EXPECT_EQ(registrations, std::vector<std::string>{"-service"});
    // No waiting is needed here: the result box has already been shown when click() returns.
    EXPECT_EQ(fx.prompts.scripted.Texts(), std::vector<std::string>{"Service installed successfully"});
    EXPECT_FALSE(prompts.offThread);
    EXPECT_TRUE(Button("backupNowButton")->isEnabled());
    EXPECT_EQ(Log(), std::vector<std::string>{"Service begin"});
}

TEST_F(BackupNow, TheFirstRunInstallKeepsItsBoxesInOrder) {
    // ServiceInstalled is left out, so opening the dialog is enough to start the install; no
    // button is pressed.
    fx.WriteSupportIni({{"Support1", "Word(*.doc)"}});
    dialog.Start(fx.context);
    EXPECT_EQ(fx.prompts.scripted.Texts(), (std::vector<std::string>{kFirstRunText, kInstallSucceededText}));
    EXPECT_EQ(fx.IniValue("ServiceInstalled"), "1");
    EXPECT_FALSE(dialog.Installing());
}

}  // namespace

namespace {

// With a keeping rule the window's run prunes after itself: of three runs a minute apart, KeepLast=2
// leaves the last two sets.
TEST_F(BackupNow, ARuleMakesTheRunPruneAfterItself) {
    Start({fx.dir / "src/one"});
    // Replaces the settings Start wrote, adding KeepLast after the window has opened. The test
    // thus also needs the run to pick up the file as it is when the button is pressed.
    fx.WriteSupportIni({{"ServiceInstalled", "1"},
                        {"BackupFolder", fx.dir / "backup"},
                        {"Support1", "Word(*.doc)"},
                        {"KeepLast", "2"}});
    CBackupRunOptions options;
    // The run takes its time from the fixture's clock, so the sets get stamps exactly one minute
    // apart without real waiting.
    options.clock = &fx.clock;
    dialog.SetRunOptions(options);
    for (int run = 0; run < 3; ++run) {
        Button("backupNowButton")->click();
        WaitForRunEnd();
        fx.clock.Advance(60 * 1000);
    }
    EXPECT_EQ(FolderNames(fx.dir / "backup").size(), 2u);
    // The clock moves 60 s after each of the three runs, so 180 s back is the start of the first
    // one, whose set is the one to go.
    EXPECT_EQ(Count("Deleted the backup set " + FormatLocalTime(fx.clock.Now() - 180, kStampFormat)), 1u);
    // Two sets of five files remain: pruning also removes the deleted set's rows from the
    // catalogue.
    EXPECT_EQ(Rows().size(), 10u);
}

}  // namespace
