/*
 * Checks the systemd backend in two settings: with no reachable user bus, where opening the
 * service must fail, and over a real bus with a fake systemd manager behind it. In the second
 * setting a test sets unit properties on the fake, calls the service object and compares the
 * translated status or the recorded method calls. The bus address travels through environment
 * variables, so these must be in place before a service is opened.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "service/ServiceController.h"
#include "service/SystemdServiceManager.h"
#include "tests/service/FakeSystemdBus.h"
#include "tests/service/ServiceTestSupport.h"
#include "tests/support/TestSupport.h"

using ::testing::ElementsAre;

namespace {

// Without a user bus (a CI machine, a session-less shell) the service cannot be opened, and the
// controller goes on as for a service that is not installed.
TEST(SystemdServiceManager, NoUserBusMeansTheServiceCannotBeOpened) {
    // Both variables are removed, since a user bus can be found through either. The destructors
    // put the old values back for the tests that follow.
    servicetest::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
    servicetest::ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
    CSystemdUserServiceManager manager;
    EXPECT_EQ(manager.OpenService(kServiceName), nullptr);

    testsupport::TempDir dir;
    servicetest::HookClock clock;
    std::vector<std::string> logs, messages;
    CServiceControlContext context;
    context.manager = &manager;
    context.lockFilePath = dir / "Arkelle.lock";
    context.clock = &clock;
    context.executableDirectory = dir.path() + "/";
    context.addLogLine = [&](const std::string& line) { logs.push_back(line); };
    context.showMessage = [&](const std::string& text) { messages.push_back(text); };
    CServiceController controller(std::move(context));

    testing::internal::CaptureStdout();
    // Both calls print the same two lines, one pair per attempt to open. Only the restart treats
    // the failure as its own and shows a message.
    EXPECT_TRUE(controller.StopServiceAndWait());
    EXPECT_FALSE(controller.RestartService());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "OpenService failure\nQueryServiceStatus fail\nOpenService failure\nQueryServiceStatus fail\n");
    EXPECT_THAT(logs, ElementsAre("Service begin"));
    EXPECT_THAT(messages, ElementsAre("Restart service failed"));
}

// A bus address that leads nowhere fails the same way, without hanging.
TEST(SystemdServiceManager, UnreachableBusFailsCleanly) {
    testsupport::TempDir dir;
    const std::string address = "unix:path=" + (dir / "no-bus-here");
    servicetest::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", address.c_str());
    servicetest::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().c_str());
    EXPECT_EQ(CSystemdUserServiceManager().OpenService(kServiceName), nullptr);
}

// The backend over a real bus, against a stand-in for the systemd user manager.
class SystemdOverBus : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip returns from SetUp, so m_env stays empty and the environment is left alone.
        if (!m_bus.ok()) GTEST_SKIP() << "no dbus-daemon could be started here";
        m_env.emplace("DBUS_SESSION_BUS_ADDRESS", m_bus.address().c_str());
    }

    servicetest::FakeSystemdBus m_bus;
    // Declared after m_bus and so destroyed before it: the old address is restored while the bus
    // still exists.
    std::optional<servicetest::ScopedEnv> m_env;
};

TEST_F(SystemdOverBus, UnitNotFoundCannotBeOpened) {
    m_bus.SetLoadState("not-found");
    EXPECT_EQ(CSystemdUserServiceManager().OpenService(kServiceName), nullptr);
    EXPECT_THAT(m_bus.Calls(), ElementsAre("LoadUnit Arkelle.service"));
}

TEST_F(SystemdOverBus, ActiveStatesMapOntoServiceStates) {
    // The manager is a temporary that is gone after this statement, so the service object has to
    // work without it.
    auto service = CSystemdUserServiceManager().OpenService(kServiceName);
    ASSERT_NE(service, nullptr);
    const struct {
        const char* active;
        ServiceState state;
    } cases[] = {{"inactive", ServiceState::Stopped},        {"failed", ServiceState::Stopped},
                 {"activating", ServiceState::StartPending}, {"active", ServiceState::Running},
                 {"reloading", ServiceState::Running},       {"deactivating", ServiceState::StopPending}};
    for (const auto& c : cases) {
        m_bus.SetActiveState(c.active);
        ServiceStatus status;
        // Starts from a state other than the expected one, so a query that returns true without
        // writing the state is caught.
        status.state = c.state == ServiceState::Stopped ? ServiceState::Running : ServiceState::Stopped;
        ASSERT_TRUE(service->QueryStatus(status)) << c.active;
        EXPECT_EQ(status.state, c.state) << c.active;
        EXPECT_EQ(status.checkPoint, 0u);
    }
    m_bus.SetActiveState("no-such-state");
    ServiceStatus status;
    EXPECT_FALSE(service->QueryStatus(status));
}

TEST_F(SystemdOverBus, WaitHintIsTheStartTimeoutClamped) {
    auto service = CSystemdUserServiceManager().OpenService(kServiceName);
    ASSERT_NE(service, nullptr);
    // Microseconds become milliseconds and are then kept in range: 90000000 gives 90000, while
    // 10000 gives 10 and is raised to 1000. 3600000000 gives 3600000 and is cut to 300000. The
    // largest 64-bit value must end at the upper bound too, without wrapping round.
    const struct {
        std::uint64_t usec;
        std::uint32_t hintMs;
    } cases[] = {{90000000, 90000}, {10000, 1000}, {UINT64_MAX, kMaxSystemdWaitHintMs}, {3600000000, 300000}};
    for (const auto& c : cases) {
        m_bus.SetTimeoutStartUSec(c.usec);
        ServiceStatus status;
        ASSERT_TRUE(service->QueryStatus(status));
        EXPECT_EQ(status.waitHintMs, c.hintMs) << c.usec;
    }
}

// The refused start sends nothing, which is why a single StartUnit is recorded for two calls to
// Start(). A failed unit counts as stopped and may be started.
TEST_F(SystemdOverBus, StopAndStartSendReplaceJobsAndStartNeedsAStoppedUnit) {
    auto service = CSystemdUserServiceManager().OpenService("Arkelle");
    ASSERT_NE(service, nullptr);
    m_bus.SetActiveState("active");
    EXPECT_TRUE(service->Stop());
    EXPECT_FALSE(service->Start()) << "a running unit is not started again";
    m_bus.SetActiveState("failed");
    EXPECT_TRUE(service->Start());
    EXPECT_THAT(m_bus.Calls(), ElementsAre("LoadUnit Arkelle.service", "StopUnit Arkelle.service replace",
                                           "StartUnit Arkelle.service replace"));
}

}  // namespace
