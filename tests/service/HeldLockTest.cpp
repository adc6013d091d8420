// The run's stop-and-wait keeps the lock it waited for, so nothing starts between the wait and the run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "service/LockFile.h"
#include "service/ServiceController.h"
#include "tests/service/ServiceTestSupport.h"
#include "tests/support/FakeServiceManager.h"
#include "tests/support/TestSupport.h"

using ::testing::Contains;
using ::testing::Not;

namespace {

class HeldLock : public ::testing::Test {
protected:
    std::string LockPath() const { return m_dir / "Arkelle.lock"; }

    std::unique_ptr<CServiceController> Controller() {
        CServiceControlContext context;
        context.manager = &m_fake;
        context.lockFilePath = LockPath();
        context.clock = &m_clock;
        context.executableDirectory = m_dir.path() + "/";
        context.addLogLine = [this](const std::string& line) { m_logs.push_back(line); };
        context.runProcess = [](const std::vector<std::string>&, int) { return ProcessResult{}; };
        return std::make_unique<CServiceController>(std::move(context));
    }
    bool LockFree() {
        CLockFile probe(LockPath());
        return !probe.IsHeldElsewhere();
    }

    testsupport::TempDir m_dir;
    testsupport::FakeServiceManager m_fake;
    servicetest::HookClock m_clock;
    std::vector<std::string> m_logs;
};

// Another run lets go during the wait: the lock goes straight to this run and stays with it.
TEST_F(HeldLock, TheLockWaitedForIsKeptUntilReleased) {
    servicetest::ChildLockHolder other(LockPath());
    ASSERT_TRUE(other.holding());
    m_clock.onSleep = [&](std::size_t sleep) {
        if (sleep == 2) other.Release();
    };
    auto controller = Controller();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(controller->StopServiceAndHoldLock());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(m_logs.back(), "Service begin");
    EXPECT_FALSE(LockFree());

    controller->ReleaseLock();
    EXPECT_TRUE(LockFree());
    EXPECT_TRUE(testsupport::Exists(LockPath()));
}

// A lock held past the whole wait: the run is told so, not that it goes on, and holds nothing.
TEST_F(HeldLock, ALockHeldPastTheWaitIsNotTaken) {
    servicetest::ChildLockHolder other(LockPath());
    ASSERT_TRUE(other.holding());
    auto controller = Controller();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(controller->StopServiceAndHoldLock(5000));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(m_logs.back(), kLockStillHeldLogLine);
    EXPECT_THAT(m_logs, Not(Contains("Service begin")));
    other.Release();
    EXPECT_TRUE(LockFree());
}

}  // namespace
