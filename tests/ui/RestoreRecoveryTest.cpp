/*
 * Exercises the restore window's recovery commands (show versions, verify, rebuild the catalogue,
 * restore to a folder) on sets made by real backup runs. The fixture leaves three sets of two
 * files, so six rows, and the tests then damage copies, delete the catalogue or hold a lock before
 * calling the window's handlers. Answers to folder questions are queued before the call that asks
 * for them, and results are read back from the model, the last message box, the catalogue and the
 * disk. Cancelling is made repeatable by blocking the work, through a database lock or a held file
 * open, until Cancel has been pressed.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QItemSelectionModel>
#include <QMenu>
#include <QProgressDialog>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/catalogue/Catalogue.h"
#include "engine/run/BackupRun.h"
#include "engine/run/RunLock.h"
#include "service/LockFile.h"
#include "tests/engine/run/ScriptedHost.h"
#include "tests/ui/OffscreenApp.h"
#include "tests/ui_logic/UiLogicFixture.h"
#include "ui/CRestoreDlg.h"
#include "ui/CResultModel.h"
#include "ui/logic/RestoreToFolderFlow.h"

namespace {

using testsupport::MakeDirs;
using testsupport::UiLogicFixture;
using testsupport::WriteFile;

// Three real runs over one source tree, a minute apart, each changing report.doc: every set has its
// manifest, as a user's would.
class RestoreRecovery : public ::testing::Test {
protected:
    // A fatal failure in here makes gtest skip the test's body, so the tests can count on three
    // complete runs. The unchanged other.doc is copied by each run as well, which gives 3 x 2 = 6
    // rows.
    void SetUp() override {
        OffscreenApp();
        // The run lock outlives a single test, so one left held by an earlier test is dropped
        // first.
        ReleaseRunLock();
        src = fx.dir / "src";
        backup = fx.dir / "backup";
        MakeDirs(src);
        MakeDirs(backup);
        fx.WriteSupportIni({{"BackupFolder", backup}, {"Support1", "Word(*.doc)"}});
        WriteFile(src + "/other.doc", "other");
        for (int run = 0; run < 3; ++run) {
            WriteFile(src + "/report.doc", "report, version " + std::to_string(run));
            host.Reset(backup, {src}, {{"Word(*.doc)", true}});
            CBackupRunOptions options;
            options.cataloguePath = fx.context.CataloguePath();
            options.clock = &fx.clock;
            // Each run starts with the lock held. Nothing in this loop releases it, so taking it
            // again in the next round also shows that the finished run gave it back.
            ASSERT_TRUE(TakeRunLock());
            ASSERT_TRUE(BackupThreadProc(host, options).Complete());
            // 60 * 1000 milliseconds is one minute, which gives each run a stamp of its own.
            fx.clock.Advance(60 * 1000);
        }
    }
    void TearDown() override { ReleaseRunLock(); }

    // The lock file lies in the fixture's own folder, so a service on the test machine does not
    // interfere, and a test can hold the same path to play a busy service.
    CRestoreWindowContext Context() {
        CRestoreWindowContext context = RestoreContextOf(fx.context);
        context.lockFilePath = fx.dir / "service.lock";
        return context;
    }
    // Counts through a fresh connection with an empty filter, so it sees what is stored and not
    // what a window shows.
    std::size_t RowCount() {
        std::size_t count = 0;
        std::unique_ptr<CCatalogue> catalogue = CCatalogue::Open(fx.context.CataloguePath());
        EXPECT_TRUE(catalogue->Query(CQueryFilter{}, [&](const CQueryRow&) { ++count; }));
        return count;
    }
    // The last message box's text.
    std::string LastBox() {
        const std::vector<std::string> texts = fx.prompts.scripted.Texts();
        return texts.empty() ? std::string() : texts.back();
    }

    UiLogicFixture fx;
    runtest::CScriptedHost host;
    std::string src;
    std::string backup;
};

TEST_F(RestoreRecovery, TheMenuOffersVersionsVerifyAndRebuild) {
    CRestoreDlg dialog(Context());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    dialog.OnQuery();
    // A current row is set because some entries act on a row; none of the entries is expected to
    // be switched off.
    dialog.ResultList()->setCurrentIndex(dialog.ResultModel()->index(0, 0));
    QStringList entries;
    // The menu runs an event loop of its own inside sendEvent. The timer is therefore set
    // beforehand, fires within that loop, reads the entries and closes the menu so that sendEvent
    // can return.
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        for (const QAction* action : menu->actions()) {
            // A disabled entry gets a suffix, so it fails the comparison below just as a missing
            // one would.
            if (!action->isSeparator()) entries << action->text() + (action->isEnabled() ? "" : " (off)");
        }
        menu->close();
    });
    const QPoint spot(5, 5);
    QContextMenuEvent onBackground(QContextMenuEvent::Mouse, spot, dialog.mapToGlobal(spot));
    QApplication::sendEvent(&dialog, &onBackground);
    EXPECT_EQ(entries, QStringList({kShowVersionsText, kVerifySetText, kVerifyAllText, kRebuildText,
                                    kRestoreRunToFolderText, kRestoreSelectedToFolderText}));
}

TEST_F(RestoreRecovery, ShowAllVersionsListsEveryCopyOfTheRowsFileNewestFirst) {
    CRestoreDlg dialog(Context());
    dialog.OnQuery();
    const CResultRows& rows = dialog.ResultModel()->Rows();
    ASSERT_EQ(rows.size(), 6u);
    // Cells are addressed by column number here: 2 is the file's path, 3 the copy's path and 4 the
    // backup time.
    std::size_t reportRow = 0;
    while (rows.Cell(reportRow, 2) != src + "/report.doc") ++reportRow;
    dialog.OnShowAllVersions(static_cast<int>(reportRow));
    // The call replaced the model's six rows with the versions of one file, so the rows are looked
    // at afresh.
    const CResultRows& versions = dialog.ResultModel()->Rows();
    ASSERT_EQ(versions.size(), 3u);
    for (std::size_t row = 0; row < 3; ++row) {
        EXPECT_EQ(versions.Cell(row, 2), src + "/report.doc");
        // Stamps begin with the year and have fixed widths, so comparing them as text compares
        // them in time.
        if (row > 0) {
            EXPECT_GT(versions.Cell(row - 1, 4), versions.Cell(row, 4));
        }
    }
    // The runs are numbered 0 to 2, so the newest copy holds version 2.
    EXPECT_EQ(testsupport::ReadFile(versions.Cell(0, 3)), "report, version 2");
}

TEST_F(RestoreRecovery, VerifyNamesAFlippedByteAndAMissingCopy) {
    CRestoreDlg dialog(Context());
    // With all copies intact the box is a single line; a line break would mean that it lists some
    // trouble.
    dialog.OnVerify(false);
    EXPECT_EQ(LastBox().find('\n'), std::string::npos) << LastBox();

    dialog.OnQuery();
    const CResultRows& rows = dialog.ResultModel()->Rows();
    const std::string damaged = rows.Cell(0, 3);
    const std::string missing = rows.Cell(1, 3);
    std::string bytes = testsupport::ReadFile(damaged);
    // Flipping the lowest bit keeps the length, for example 'r' (0x72) becomes 's' (0x73), so only
    // a look at the content can find it.
    bytes[0] ^= 0x01;
    WriteFile(damaged, bytes);
    ASSERT_EQ(std::remove(missing.c_str()), 0);

    dialog.OnVerify(false);
    const std::string text = LastBox();
    EXPECT_NE(text.find(damaged), std::string::npos) << text;
    EXPECT_NE(text.find(missing), std::string::npos) << text;
    EXPECT_EQ(fx.prompts.scripted.Events().back().message.icon, PromptIcon::Warning);
}

TEST_F(RestoreRecovery, RebuildBringsADeletedCatalogueBackRowForRow) {
    const std::size_t before = RowCount();
    ASSERT_EQ(before, 6u);
    // The catalogue goes before the window opens, so the six rows can come back only from what
    // lies in the backup folder.
    ASSERT_EQ(std::remove(fx.context.CataloguePath().c_str()), 0);

    CRestoreDlg dialog(Context());
    fx.prompts.scripted.Browse(backup);
    dialog.OnRebuildCatalogue();
    EXPECT_EQ(RowCount(), before);
    EXPECT_EQ(dialog.findChild<QComboBox*>(QStringLiteral("backupDateCombo"))->count(), 3);

    // A second rebuild adds nothing.
    fx.prompts.scripted.Browse(backup);
    dialog.OnRebuildCatalogue();
    EXPECT_EQ(RowCount(), before);
}

// Cancel in the rebuild's progress box stops it before the next set, and the closing box says so.
// Another connection holds the catalogue's write lock until Cancel is pressed, so the rebuild is
// surely still at its first set then.
TEST_F(RestoreRecovery, CancelStopsTheRebuildEarlyAndSaysSo) {
    const std::string db = fx.context.CataloguePath();
    {
        std::unique_ptr<CCatalogue> catalogue = CCatalogue::Open(db);
        ASSERT_TRUE(catalogue);
    }
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &other), SQLITE_OK);
    // The DELETE commits by itself, as no transaction is open yet, so the catalogue is really
    // empty. BEGIN IMMEDIATE then takes the write lock at once and not at a first write.
    ASSERT_EQ(sqlite3_exec(other, "DELETE FROM TableMain; BEGIN IMMEDIATE;", nullptr, nullptr, nullptr),
              SQLITE_OK);
    CRestoreDlg dialog(Context());
    bool cancelled = false;
    // Fires on the window's thread when the rebuild lets events through. Cancel comes before
    // COMMIT: released the other way round, the rebuild could move on to later sets before it
    // heard of the cancel.
    QTimer::singleShot(0, [&] {
        auto* progress = dialog.findChild<QProgressDialog*>(QStringLiteral("restoreProgress"));
        ASSERT_NE(progress, nullptr);
        emit progress->canceled();
        cancelled = true;
        sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr);
    });
    fx.prompts.scripted.Browse(backup);
    dialog.OnRebuildCatalogue();
    sqlite3_close(other);
    // No event loop runs between setting the timer and this line except inside the rebuild, so
    // this shows that the cancel came during it.
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(LastBox().rfind(kRebuildStoppedText, 0), 0u) << LastBox();
    // The rows started at zero and a set holds two files, so a rebuild stopped at its first set
    // leaves at most 2.
    EXPECT_LT(RowCount(), 6u);  // the later sets were not read
}

// Holds the window's work in its first open of one of the given files (fanotify), presses Cancel on
// the progress dialog meanwhile, and only then lets the open through: Cancel lands mid-run without
// any timing. The window's own thread looks at copies before its work starts; only the work's
// opens are held. Every other open goes by.
class CCancelAtFirstOpen {
public:
    // Must run on the window's thread, whose id it hands to the holder. The dialog has to outlive
    // this object.
    CCancelAtFirstOpen(CRestoreDlg& dialog, const std::vector<std::string>& paths) : m_dialog(dialog) {
        // FAN_CLASS_CONTENT is needed for permission events, FAN_NONBLOCK keeps a read with
        // nothing pending from hanging, and FAN_REPORT_TID makes each event carry the thread's id,
        // without which the window's thread could not be told from the worker.
        m_fan = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK | FAN_REPORT_TID, O_RDONLY);
        // Where the kernel or the process's rights do not allow this, no thread is started and
        // ok() stays false, so the test can skip.
        if (m_fan < 0 || ::pipe(m_stop) != 0) return;
        // FAN_OPEN_PERM suspends whoever opens the file until an answer is written back.
        for (const std::string& path : paths)
            EXPECT_EQ(::fanotify_mark(m_fan, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, path.c_str()), 0) << path;
        // Runs on the window's thread. m_pressed is set even when no progress dialog is found:
        // otherwise the holder would wait for ever and the held open with it.
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_wanted || m_pressed) return;
            auto* progress = m_dialog.findChild<QProgressDialog*>(QStringLiteral("restoreProgress"));
            if (progress != nullptr) emit progress->canceled();
            m_pressed = true;
            m_pressedCv.notify_one();
        });
        m_timer.start(1);
        // The capture calls gettid here, in the constructing thread, and not in the new one.
        m_holder = std::thread([this, window = ::gettid()] { Hold(window); });
    }
    // Closing the pipe's writing end wakes the poll in Hold with a hang-up, which ends its loop.
    // The thread is joined before the descriptors it polls are closed.
    ~CCancelAtFirstOpen() {
        if (m_holder.joinable()) {
            ::close(m_stop[1]);
            m_holder.join();
            ::close(m_stop[0]);
        }
        if (m_fan >= 0) ::close(m_fan);
    }
    bool ok() const { return m_holder.joinable(); }
    bool cancelled() const { return m_cancelled; }

private:
    // Answers opens until the pipe hangs up. The first open from another thread than the window's
    // waits for Cancel; those after it pass at once.
    void Hold(pid_t window) {
        char buffer[4096];
        pollfd ready[2] = {{m_fan, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
        while (::poll(ready, 2, -1) > 0 && (ready[1].revents & (POLLIN | POLLHUP)) == 0) {
            ssize_t n = ::read(m_fan, buffer, sizeof buffer);
            // Nothing to read, so it polls again.
            if (n <= 0) continue;
            for (auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer); FAN_EVENT_OK(event, n);
                 event = FAN_EVENT_NEXT(event, n)) {
                // Holding the window's own thread would be a deadlock, since that thread has to
                // press Cancel.
                if (!m_cancelled && event->pid != window) {
                    // The window's thread presses Cancel (its timer looks for the request); this thread
                    // waits for that through a lock of ours, not through the toolkit's event queue.
                    std::unique_lock<std::mutex> lock(m_mutex);
                    m_wanted = true;
                    m_pressedCv.wait(lock, [this] { return m_pressed; });
                    m_cancelled = true;
                }
                // Each event needs its answer, or the opener stays suspended; it also brings an
                // open descriptor that has to be closed.
                const fanotify_response allow{event->fd, FAN_ALLOW};
                EXPECT_EQ(::write(m_fan, &allow, sizeof allow), static_cast<ssize_t>(sizeof allow));
                ::close(event->fd);
            }
        }
    }

    CRestoreDlg& m_dialog;
    int m_fan = -1;
    int m_stop[2] = {-1, -1};
    QTimer m_timer;
    std::mutex m_mutex;
    std::condition_variable m_pressedCv;
    bool m_wanted = false;   // the work is held: Cancel is to be pressed
    bool m_pressed = false;  // the window's thread pressed it
    // Started in the constructor's body, when all members, m_cancelled below included, are already
    // initialised.
    std::thread m_holder;
    // Written by the holder and read by the test's thread, hence atomic.
    std::atomic<bool> m_cancelled{false};
};

// Cancel on the progress dialog stops a restore into a folder between files (the file being
// restored when it was pressed is there whole, the next is not restored), and stops a check.
TEST_F(RestoreRecovery, CancelStopsARestoreKeepingWhatWasRestoredAndStopsAVerify) {
    ASSERT_TRUE(CCatalogue::Open(fx.context.CataloguePath())->InsertSourceFolder(src));
    const std::string to = fx.dir / "to";
    MakeDirs(to);
    const struct {
        const char* what;
        void (*run)(CRestoreDlg&);
        const char* box;
    } cases[] = {
        {"restore", [](CRestoreDlg& dialog) { dialog.OnRestoreSelectedToFolder(); }, ", cancelled"},
        {"verify", [](CRestoreDlg& dialog) { dialog.OnVerify(false); }, ", stopped early"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CRestoreDlg dialog(Context());
        dialog.OnQuery();
        const CResultRows& rows = dialog.ResultModel()->Rows();
        ASSERT_EQ(rows.size(), 6u);
        std::vector<std::string> copies;
        // All six copies are watched, so the test need not know which one the work opens first.
        for (std::size_t row = 0; row < rows.size(); ++row) copies.push_back(rows.Cell(row, 3));
        // The two newest rows: the last run's two files.
        for (int row = 0; row < 2; ++row)
            dialog.ResultList()->selectionModel()->select(
                dialog.ResultModel()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        fx.prompts.scripted.Browse(to);
        {
            // The inner block ends the watching before the results are read and before the dialog
            // goes.
            CCancelAtFirstOpen hold(dialog, copies);
            if (!hold.ok()) GTEST_SKIP() << "no fanotify here";
            c.run(dialog);
            EXPECT_TRUE(hold.cancelled());
        }
        EXPECT_NE(LastBox().find(c.box), std::string::npos) << LastBox();
    }
    const std::string restored = to + "/src/";
    const bool report = testsupport::Exists(restored + "report.doc");
    const bool other = testsupport::Exists(restored + "other.doc");
    // Different values mean exactly one of the two exists; which of them came first is left open.
    EXPECT_NE(report, other) << "one file restored before Cancel took effect, not both, not none";
    // For a file that was not restored the expected text stands in, so only the restored one is
    // really compared.
    EXPECT_EQ(report ? testsupport::ReadFile(restored + "report.doc") : "report, version 2",
              "report, version 2");
    EXPECT_EQ(other ? testsupport::ReadFile(restored + "other.doc") : "other", "other");
}

TEST_F(RestoreRecovery, RebuildWaitsForARunAndTheServiceAndCancelChangesNothing) {
    ASSERT_EQ(std::remove(fx.context.CataloguePath().c_str()), 0);
    CRestoreDlg dialog(Context());
    // The run lock alone is held in this first try, and no folder is queued for it.
    ASSERT_TRUE(TakeRunLock());
    dialog.OnRebuildCatalogue();
    EXPECT_EQ(LastBox(), kRunUnderWayText);
    ReleaseRunLock();

    // This is the path that Context() gives the window, so holding it here plays a service at
    // work.
    CLockFile service(fx.dir / "service.lock");
    ASSERT_TRUE(service.TryAcquire());
    fx.prompts.scripted.Browse(backup);
    dialog.OnRebuildCatalogue();
    EXPECT_EQ(LastBox(), kServiceBusyText);
    service.Release();

    // Both locks are free by now, so this try reaches the folder question, which is answered with
    // a cancel. The count of 0 also covers the two refused tries.
    fx.prompts.scripted.Browse(std::nullopt);
    dialog.OnRebuildCatalogue();
    EXPECT_EQ(RowCount(), 0u);
}

}  // namespace

// Without a lock it can use, the rebuild does not start: a run could be recording meanwhile.
TEST_F(RestoreRecovery, RebuildWithoutAUsableLockDoesNotStart) {
    ASSERT_EQ(std::remove(fx.context.CataloguePath().c_str()), 0);
    const std::string folder = fx.dir / "lock-folder";
    MakeDirs(folder);
    struct Case {
        std::string lockFilePath;
        std::string says;
    };
    const std::vector<Case> cases = {
        {folder, "The catalogue was not rebuilt: " + UnusableLockLine(folder, "a folder stands at its path")},
        {"", "The catalogue was not rebuilt: unusable lock file "},
    };
    // The context is passed at construction, so each case needs its own window. Its text is just
    // the beginning of the box, which rfind with position 0 tests.
    for (const Case& c : cases) {
        CRestoreWindowContext context = Context();
        context.lockFilePath = c.lockFilePath;
        CRestoreDlg dialog(context);
        fx.prompts.scripted.Browse(backup);
        dialog.OnRebuildCatalogue();
        EXPECT_EQ(LastBox().rfind(c.says, 0), 0u) << LastBox();
        EXPECT_EQ(RowCount(), 0u);
    }
}
