// Backup Now's checks, the run lock, and the worker thread that runs the backup beside the window.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/engine/run/RunFixture.h"

using namespace runtest;

namespace {

// Records what Backup Now does on the window's thread.
struct CWindowRecord {
    std::vector<std::string> calls;
    // The callbacks capture this, so the record must outlive every use of them. All three append
    // to one vector, which keeps the order between messages, log lines and button changes.
    CBackupNowActions Actions() {
        return {[this](const std::string& text) { calls.push_back("message " + text); },
                [this](const std::string& line) { calls.push_back("log " + line); },
                [this](bool enable) { calls.push_back(enable ? "enable" : "disable"); }};
    }
};

TEST(RunLockTest, TakeFailsWhileHeldAndReleaseFreesIt) {
    ASSERT_FALSE(IsRunLockHeld());
    EXPECT_TRUE(TakeRunLock());
    EXPECT_TRUE(IsRunLockHeld());
    // A second take on the same thread fails at once; it neither blocks nor nests.
    EXPECT_FALSE(TakeRunLock());
    ReleaseRunLock();
    EXPECT_FALSE(IsRunLockHeld());
}

TEST(BackupNowCheckTest, RefusesWithoutInputsOrWhileARunIsUnderWay) {
    struct Case {
        int rows;
        std::string folder;
        bool lockHeld;
        bool starts;
        std::vector<std::string> calls;
    };
    const std::string message = "message Please select source folder and backup folder first";
    // Missing input is checked before the lock: the third case has no rows, no folder and a held
    // lock, yet gets the message and not the wait line. Only the last case disables the button.
    const std::vector<Case> cases = {
        {0, "/backup", false, false, {message}},
        {2, "", false, false, {message}},
        {0, "", true, false, {message}},
        {1, "/backup", true, false, {"log Please wait till backup complete"}},
        {1, "/backup", false, true, {"disable"}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        if (c.lockHeld) {
            ASSERT_TRUE(TakeRunLock());
        }
        CWindowRecord window;
        EXPECT_EQ(BackupNowCheck(c.rows, c.folder, window.Actions()), c.starts);
        EXPECT_EQ(window.calls, c.calls);
        // A started run holds the lock; a refused one leaves it as it was.
        EXPECT_EQ(IsRunLockHeld(), c.starts || c.lockHeld);
        // Runs after every case, also the first two, where nobody holds the lock, so that each
        // case starts with it free.
        ReleaseRunLock();
    }
}

// A host whose service stop waits until the test lets it go, and which tells when the run ended.
class CGatedHost : public CScriptedHost {
public:
    void StopServiceAndWait() override {
        {
            std::unique_lock lock(m_mutex);
            m_inStop = true;
            m_changed.notify_all();
            // Waiting gives up the mutex, which lets Release() in. The predicate also covers a
            // Release() that came first.
            m_changed.wait(lock, [this] { return m_released; });
        }
        CScriptedHost::StopServiceAndWait();
    }
    void EnableInstallService(bool enable) override {
        m_workerThread = std::this_thread::get_id();
        CScriptedHost::EnableInstallService(enable);
        std::lock_guard lock(m_mutex);
        // Set only after the base class has recorded the call and the thread id is stored, so
        // whoever returns from WaitEnded() can read both without a race.
        m_ended = enable;
        m_changed.notify_all();
    }
    void WaitInStop() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_inStop; });
    }
    void Release() {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    void WaitEnded() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_ended; });
    }
    std::thread::id m_workerThread;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // All guarded by m_mutex. They share one condition variable, hence notify_all and a predicate
    // in each wait.
    bool m_inStop = false, m_released = false, m_ended = false;
};

TEST_F(RunFixture, BackupNowStartsTheRunOnItsOwnThreadAndRefusesASecondPress) {
    Put(src + "/a.doc", "ay");
    auto host2 = std::make_shared<CGatedHost>();
    host2->backupFolder = backup;
    host2->rows = {src};
    host2->entries = {{"Word (*.doc)", true}};
    CWindowRecord window;
    CBackupRunOptions options;
    options.cataloguePath = catalogue;
    options.clock = &clock;

    ASSERT_TRUE(BackupNowCheck(1, backup, window.Actions()));
    ASSERT_TRUE(StartBackupThread(host2, options, window.Actions()));
    // Holds the run at a known point; otherwise it could finish and free the lock before the
    // second press, which would then be accepted.
    host2->WaitInStop();
    // The second press while the run waits for the service.
    EXPECT_FALSE(BackupNowCheck(1, backup, window.Actions()));
    host2->Release();
    host2->WaitEnded();

    // No "enable" here: the button comes back through the host, on the worker thread.
    EXPECT_EQ(window.calls, (std::vector<std::string>{"disable", "log Please wait till backup complete"}));
    EXPECT_NE(host2->m_workerThread, std::this_thread::get_id());
    // The lock is freed before the button is enabled, so a press made right then is not refused.
    EXPECT_FALSE(host2->lockHeldAtEnable);
    EXPECT_EQ(host2->Log().back(), kComplete);
    EXPECT_EQ(Rows().size(), 1u);
}

}  // namespace
