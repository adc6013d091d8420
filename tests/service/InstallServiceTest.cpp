/*
 * Runs the controller's install path against a scripted service manager, a clock that adds up the
 * time slept and prepared process results. Context() wires these into the controller, and its
 * callbacks write to the fixture's lists, which the tests then compare with the expected order,
 * timing and switches. Results have to be queued in m_results before the install call, since each
 * process run takes the next one. The last test swaps the prepared results for real processes.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "service/ServiceController.h"
#include "tests/service/ServiceTestSupport.h"
#include "tests/support/FakeServiceManager.h"
#include "tests/support/TestSupport.h"

using ::testing::ElementsAre;
using testsupport::FakeServiceManager;
using testsupport::Status;

namespace {

// The process ended by itself; the cases below count a registration as done only with status 0.
ProcessResult Exited(int status) {
    return ProcessResult{.started = true, .exited = true, .exitStatus = status};
}
ProcessResult NotStarted() {
    return ProcessResult{};
}
// The process began but ran into its time limit, so there is no exit status to go by.
ProcessResult TimedOut() {
    return ProcessResult{.started = true, .exited = false, .timedOut = true};
}

class InstallServiceTest : public ::testing::Test {
protected:
    // The controller records every event in one list: service calls, log lines and processes run.
    CServiceControlContext Context() {
        // The callbacks capture the fixture, so a controller built from this context must not
        // outlive it; the tests keep theirs local to the test body.
        CServiceControlContext context;
        context.manager = &m_fake;
        context.lockFilePath = m_dir / "Arkelle.lock";
        context.clock = &m_clock;
        // Ends in a slash because the expected program path is this text followed directly by the
        // executable's name.
        context.executableDirectory = m_dir.path() + "/app/";
        context.addLogLine = [this](const std::string& line) { m_events.push_back("log " + line); };
        context.showMessage = [this](const std::string& text) { m_events.push_back("message " + text); };
        context.runProcess = [this](const std::vector<std::string>& argv, int timeoutMs) {
            m_argvs.push_back(argv);
            m_timeouts.push_back(timeoutMs);
            // The switch and the time slept so far go into one string, so a single comparison
            // checks both what ran and when. at() throws if a process is run without a switch.
            m_events.push_back("run " + argv.at(1) + " after " + std::to_string(m_clock.TotalSleptMs()) +
                               " ms");
            // An empty queue means the program could not be started, so a test that queues nothing
            // plays a missing executable.
            const ProcessResult result = m_results.empty() ? NotStarted() : m_results.front();
            if (!m_results.empty()) m_results.erase(m_results.begin());
            return result;
        };
        return context;
    }

    testsupport::TempDir m_dir;
    FakeServiceManager m_fake{testsupport::FakeServiceScript().States({Status(ServiceState::Running)})};
    servicetest::HookClock m_clock;
    std::vector<ProcessResult> m_results;
    std::vector<std::vector<std::string>> m_argvs;
    std::vector<int> m_timeouts;
    std::vector<std::string> m_events;
};

// Nobody holds the lock here, so the whole 3000 ms is the pause before registration and none of it
// is waiting for the lock.
TEST_F(InstallServiceTest, StopsWaitsPausesThenRegisters) {
    m_results = {Exited(0)};
    CServiceController controller(Context());
    EXPECT_EQ(controller.OnInstallService(), "Service installed successfully");
    EXPECT_THAT(m_fake.Calls(), ElementsAre("OpenService Arkelle", "QueryServiceStatus", "Stop", "Close"));
    EXPECT_THAT(m_events, ElementsAre("log Service begin", "run -service after 3000 ms"));
    EXPECT_THAT(m_argvs, ElementsAre(ElementsAre(m_dir.path() + "/app/ArkelleService", "-service")));
    EXPECT_THAT(m_timeouts, ElementsAre(kRegistrationTimeoutMs));
}

// Which registrations run and what install reports: success means a registration exited with 0.
struct RegistrationCase {
    // Also becomes the suffix of the test's name, where googletest accepts only letters, digits
    // and underscores, and no duplicates.
    const char* name;
    // Consumed in order, one for each process run; runs beyond the end count as not started.
    std::vector<ProcessResult> results;
    std::vector<std::string> options;
    bool installed;
};
// googletest calls this to show the case by name in a failure instead of dumping its bytes.
void PrintTo(const RegistrationCase& c, std::ostream* os) {
    *os << c.name;
}

class InstallServiceRegistration : public InstallServiceTest,
                                   public ::testing::WithParamInterface<RegistrationCase> {};

// For BothExitNonZero, -service exits with 1, -unregserver with 0 and the second -service with 2,
// so install reports false. The removal's own result does not matter: when it cannot start, the
// retry still runs and decides.
TEST_P(InstallServiceRegistration, RetriesOnceAfterRemoval) {
    m_results = GetParam().results;
    CServiceController controller(Context());
    EXPECT_EQ(controller.InstallService(), GetParam().installed);
    std::vector<std::string> options;
    for (const auto& argv : m_argvs) options.push_back(argv.at(1));
    EXPECT_EQ(options, GetParam().options);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallServiceRegistration,
    ::testing::Values(RegistrationCase{"FirstWorks", {Exited(0)}, {"-service"}, true},
                      RegistrationCase{"FirstCannotStartRetryWorks",
                                       {NotStarted(), Exited(0), Exited(0)},
                                       {"-service", "-unregserver", "-service"},
                                       true},
                      RegistrationCase{"FirstExitsNonZeroRetryWorks",
                                       {Exited(1), Exited(0), Exited(0)},
                                       {"-service", "-unregserver", "-service"},
                                       true},
                      RegistrationCase{"RemovalFailsRetryWorks",
                                       {Exited(1), NotStarted(), Exited(0)},
                                       {"-service", "-unregserver", "-service"},
                                       true},
                      RegistrationCase{"FirstHangsAndIsKilledRetryWorks",
                                       {TimedOut(), Exited(0), Exited(0)},
                                       {"-service", "-unregserver", "-service"},
                                       true},
                      RegistrationCase{"BothExitNonZero",
                                       {Exited(1), Exited(0), Exited(2)},
                                       {"-service", "-unregserver", "-service"},
                                       false},
                      RegistrationCase{
                          "ExecutableMissing", {}, {"-service", "-unregserver", "-service"}, false}),
    [](const auto& p) { return std::string(p.param.name); });

// Nothing is queued, so both registrations fail to start.
TEST_F(InstallServiceTest, FailureGivesItsMessage) {
    CServiceController controller(Context());
    EXPECT_EQ(controller.OnInstallService(), "Failed to install service");
}

// Install runs on the window's thread: a busy service delays it by 30 s at most, then it registers.
TEST_F(InstallServiceTest, BusyServiceDelaysInstallBriefly) {
    // Held to the end of the test, so the controller's wait has to run out.
    servicetest::ChildLockHolder holder(m_dir / "Arkelle.lock");
    ASSERT_TRUE(holder.holding());
    m_results = {Exited(0)};
    CServiceController controller(Context());
    EXPECT_TRUE(controller.InstallService());
    // The full wait plus the usual 3000 ms pause: with a limit of 30 s, registration comes after
    // 33000 ms.
    EXPECT_EQ(m_events.back(),
              "run -service after " + std::to_string(kInstallLockWaitLimitMs + 3000) + " ms");
    // That line is logged when the lock was obtained; its absence shows that registration went
    // ahead without the lock.
    EXPECT_EQ(std::count(m_events.begin(), m_events.end(), "log Service begin"), 0);
}

// The real process runner with a stand-in service executable that fails its first registration.
TEST_F(InstallServiceTest, RealRegistrationProcessesGetTheirSwitches) {
    testsupport::MakeDirs(m_dir / "app");
    const std::string script = m_dir / "app/ArkelleService";
    testsupport::WriteFile(m_dir / "app/fail-once", "");
    // Each run appends its argument count and first argument to calls. The first -service finds
    // fail-once, deletes it and exits with 3, so only that one fails.
    testsupport::WriteFile(
        script,
        "#!/bin/sh\n"
        "here=$(dirname \"$0\")\n"
        "echo \"$#:$1\" >> \"$here/calls\"\n"
        "if [ \"$1\" = -service ] && [ -f \"$here/fail-once\" ]; then rm \"$here/fail-once\"; exit 3; fi\n"
        "exit 0\n");
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    CServiceControlContext context = Context();
    context.runProcess = nullptr;  // RunProcess
    CServiceController controller(std::move(context));
    EXPECT_TRUE(controller.InstallService());
    // The leading 1 proves that each process got exactly one argument. The middle line is the
    // removal between the failed registration and the retry.
    EXPECT_EQ(testsupport::ReadFile(m_dir / "app/calls"), "1:-service\n1:-unregserver\n1:-service\n");

    // With the script gone the real runner has nothing to start, and install must report failure.
    ASSERT_EQ(unlink(script.c_str()), 0);
    // A fresh context is needed because the earlier one was moved into its controller.
    CServiceControlContext missing = Context();
    missing.runProcess = nullptr;
    EXPECT_FALSE(CServiceController(std::move(missing)).InstallService());
}

}  // namespace
