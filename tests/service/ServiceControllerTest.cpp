/*
 * Runs the service controller against a scripted service manager, a fake clock and a real lock
 * file in a temporary folder, so waits of minutes pass without real time. A test sets a script on
 * the fake, gets a controller from the fixture, calls stop-and-wait or restart, then compares what
 * was recorded: manager calls, sleeps, log lines, message texts and captured stdout. The fake and
 * the clock belong to the fixture and outlive a single controller, so sleeps add up when a test
 * makes several calls. The script has to be set before the call it is meant for.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "service/BackupRunStamp.h"
#include "service/LockFile.h"
#include "service/ServiceController.h"
#include "settings/Registry.h"
#include "tests/service/ServiceTestSupport.h"
#include "tests/support/FakeServiceManager.h"
#include "tests/support/TestSupport.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testsupport::FakeServiceManager;
using testsupport::FakeServiceScript;
using testsupport::FakeStatus;
using testsupport::Status;

namespace {

using S = ServiceState;

// Keeps the fakes and the recordings together. The controllers it hands out hold pointers to
// m_fake and m_clock, and callbacks that capture this, so none of them may outlive the fixture
// object.
class ServiceControllerTest : public ::testing::Test {
protected:
    std::string LockPath() const { return m_dir / "Arkelle.lock"; }

    // Without an argument the lock lies in the temporary folder. An explicit empty string is a
    // value of its own and is passed on as an empty path, which the test of unusable lock files
    // depends on.
    CServiceController Controller(std::optional<std::string> lockPath = std::nullopt) {
        CServiceControlContext context;
        context.manager = &m_fake;
        context.lockFilePath = lockPath ? *lockPath : LockPath();
        context.clock = &m_clock;
        context.executableDirectory = m_dir.path() + "/";
        // The count of open handles is taken at the moment of the log line, since a check after
        // the call could not tell whether the handle was closed before or after the line was
        // written.
        context.addLogLine = [this](const std::string& line) {
            m_logs.push_back(line);
            m_handlesAtLog.push_back(m_fake.OpenHandles());
        };
        context.showMessage = [this](const std::string& text) {
            m_messages.push_back(text);
            m_handlesAtMessage.push_back(m_fake.OpenHandles());
        };
        context.runProcess = [](const std::vector<std::string>&, int) { return ProcessResult{}; };
        context.hiveRoot = m_hiveRoot;
        return CServiceController(std::move(context));
    }

    testsupport::TempDir m_dir;
    // Handed over when Controller() builds the context, so a test that wants a hive has to set it
    // before that call.
    std::string m_hiveRoot;
    FakeServiceManager m_fake;
    servicetest::HookClock m_clock;
    std::vector<std::string> m_logs;
    std::vector<std::string> m_messages;
    // Gets one entry for each log line, in step with m_logs, but tests that clear m_logs leave
    // this list as it is. An entry of 0 means the service handle was closed by then.
    std::vector<int> m_handlesAtLog;
    std::vector<int> m_handlesAtMessage;
};

// A service that cannot be opened does not hold up a run: with the lock free, stop-and-wait still
// succeeds and logs its usual line. The same failure is an error for a restart, which returns
// false and shows a message. Each call tries to open once, and no Close is recorded because there
// was no handle to close.
TEST_F(ServiceControllerTest, NotInstalledGoesOnAtOnceAndRestartReportsFailure) {
    m_fake.SetScript(FakeServiceScript().OpenFails());
    auto controller = Controller();

    testing::internal::CaptureStdout();
    EXPECT_TRUE(controller.StopServiceAndWait());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "OpenService failure\nQueryServiceStatus fail\n");
    EXPECT_THAT(m_logs, ElementsAre("Service begin"));
    EXPECT_THAT(m_clock.Sleeps(), IsEmpty());

    testing::internal::CaptureStdout();
    EXPECT_FALSE(controller.RestartService());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "OpenService failure\nQueryServiceStatus fail\n");
    EXPECT_THAT(m_messages, ElementsAre("Restart service failed"));
    EXPECT_THAT(m_fake.Calls(), ElementsAre("OpenService Arkelle", "OpenService Arkelle"));
}

// The shared opening step: what is sent and written for each answer of the service.
struct OpeningCase {
    // Serves as the test name suffix as well, so it must be unique within the suite and made of
    // characters that GoogleTest allows in names.
    const char* name;
    FakeServiceScript script;
    // The full expected sequence of manager calls, in order and with the closing of the handle
    // included.
    std::vector<std::string> calls;
    const char* stdoutText;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failing case would be shown as raw bytes.
void PrintTo(const OpeningCase& c, std::ostream* os) {
    *os << c.name;
}

// Adds GetParam() to the existing fixture. WithParamInterface is used because
// ServiceControllerTest already derives from ::testing::Test, and a second copy of that base would
// be ambiguous.
class ServiceControllerOpening : public ServiceControllerTest,
                                 public ::testing::WithParamInterface<OpeningCase> {};

// Nobody holds the lock here, so the result is true and no time passes whatever the service
// answers, even when the stop is refused or the status cannot be read. The cases differ just in
// the calls made and in the text on stdout.
TEST_P(ServiceControllerOpening, StopRequestThenLockFreeReturnsAtOnce) {
    m_fake.SetScript(GetParam().script);
    auto controller = Controller();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(controller.StopServiceAndWait());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), GetParam().stdoutText);
    EXPECT_EQ(m_fake.Calls(), GetParam().calls);
    EXPECT_THAT(m_logs, ElementsAre("Service begin"));
    EXPECT_THAT(m_handlesAtLog, ElementsAre(0)) << "the service handle is closed before the wait";
    EXPECT_THAT(m_clock.Sleeps(), IsEmpty());
}

// Running and StartPending both get a stop request, while Stopped gets none. An empty FakeStatus
// makes the query fail, and then no stop is sent either, as the state is not known. The handle is
// closed in each of these cases, including the two that print a failure.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceControllerOpening,
    ::testing::Values(OpeningCase{"RunningGetsStop",
                                  FakeServiceScript().States({Status(S::Running)}),
                                  {"OpenService Arkelle", "QueryServiceStatus", "Stop", "Close"},
                                  ""},
                      OpeningCase{"StartPendingGetsStop",
                                  FakeServiceScript().States({Status(S::StartPending)}),
                                  {"OpenService Arkelle", "QueryServiceStatus", "Stop", "Close"},
                                  ""},
                      OpeningCase{"StoppedIsLeftAlone",
                                  FakeServiceScript().States({Status(S::Stopped)}),
                                  {"OpenService Arkelle", "QueryServiceStatus", "Close"},
                                  ""},
                      OpeningCase{"StopRefused",
                                  FakeServiceScript().States({Status(S::Running)}).StopRefused(),
                                  {"OpenService Arkelle", "QueryServiceStatus", "Stop", "Close"},
                                  "stop service fail\n"},
                      OpeningCase{"QueryFails",
                                  FakeServiceScript().States({FakeStatus{}}),
                                  {"OpenService Arkelle", "QueryServiceStatus", "Close"},
                                  "QueryServiceStatus fail\n"}),
    [](const auto& p) { return std::string(p.param.name); });

// The first three probes find the lock taken and each is followed by a sleep of 1000 ms. The
// waiting line appears once, since three seconds is well short of the period after which it is
// repeated.
TEST_F(ServiceControllerTest, WaitsForAHolderInAnotherProcessPollingEverySecond) {
    m_fake.SetScript(FakeServiceScript().States({Status(S::Running)}));
    servicetest::ChildLockHolder holder(LockPath());
    ASSERT_TRUE(holder.holding());
    // The child lets go during the third poll's sleep; the fourth probe takes the lock.
    m_clock.onSleep = [&](std::size_t n) {
        // Release() blocks until the child has confirmed, so the lock is surely free before the
        // sleep returns and the number of sleeps does not depend on process scheduling.
        if (n == 3) holder.Release();
    };
    EXPECT_TRUE(Controller().StopServiceAndWait());
    EXPECT_THAT(m_clock.Sleeps(), ElementsAre(1000u, 1000u, 1000u));
    EXPECT_THAT(m_logs, ElementsAre(kWaitingLogLine, "Service begin"));
    EXPECT_TRUE(testsupport::Exists(LockPath())) << "the lock file is never removed";
    CLockFile after(LockPath());
    EXPECT_TRUE(after.TryAcquire()) << "stop-and-wait gives the lock back";
}

// What counts is whether the lock can be taken, not whether the file exists. A file left by a
// process that has ended therefore causes no wait.
TEST_F(ServiceControllerTest, StaleLockFileCountsAsFreeAndStays) {
    testsupport::WriteFile(LockPath(), "");
    EXPECT_TRUE(Controller().StopServiceAndWait());
    EXPECT_THAT(m_logs, ElementsAre("Service begin"));
    EXPECT_THAT(m_clock.Sleeps(), IsEmpty());
    EXPECT_TRUE(testsupport::Exists(LockPath()));
}

// The run's wait is long but says, every minute, that it is still waiting; past its limit it gives up
// without "Service begin" and the run goes on.
TEST_F(ServiceControllerTest, LockHeldPastTheLimitGivesUpAndSaysSo) {
    servicetest::ChildLockHolder holder(LockPath());
    ASSERT_TRUE(holder.holding());
    auto controller = Controller();

    // With a limit of 150000 ms the waiting line is due at 0, 60000 and 120000 ms, and the
    // giving-up line follows at 150000 ms, which makes the four lines expected below.
    EXPECT_FALSE(controller.StopServiceAndWait(150000));
    EXPECT_EQ(m_clock.TotalSleptMs(), 150000u);
    EXPECT_THAT(m_logs, ElementsAre(kWaitingLogLine, kWaitingLogLine, kWaitingLogLine, kLockGiveUpLogLine));

    m_logs.clear();
    // The clock's total still includes the 150000 ms of the first wait, so the second one is
    // measured as a difference.
    const std::uint64_t before = m_clock.TotalSleptMs();
    EXPECT_FALSE(controller.StopServiceAndWait());  // the run's own limit
    EXPECT_EQ(m_clock.TotalSleptMs() - before, kRunLockWaitLimitMs);
    // The quotient counts the repeats of the waiting line; the 2 adds the line written at the very
    // start and the one for giving up. The wait above follows the same sum: 150000 / 60000 is 2,
    // plus 2 gives 4.
    EXPECT_EQ(m_logs.size(), kRunLockWaitLimitMs / kWaitingLogPeriodMs + 2);
    EXPECT_EQ(m_logs.back(), kLockGiveUpLogLine);
}

// The window restarts the service as its run ends: that is recorded, started or not, so the service
// does not make up a slot the window's run was under way at.
TEST_F(ServiceControllerTest, RestartRecordsTheEndOfTheWindowsRun) {
    m_hiveRoot = m_dir / "hive";
    const CRegistryHive hive(m_hiveRoot);
    // The successful start comes first and the failing one second, and both must leave a stamp
    // equal to the clock's time.
    for (bool startFails : {false, true}) {
        if (startFails)
            m_fake.SetScript(FakeServiceScript().OpenFails());
        else
            m_fake.SetScript(
                FakeServiceScript().States({Status(S::Stopped)}).AfterStart({Status(S::Running)}));
        // Moves the time on between the passes. Otherwise the stamp left by the first pass would
        // satisfy the check of the second even if the failed restart wrote nothing.
        m_clock.Sleep(60000);
        testing::internal::CaptureStdout();
        EXPECT_EQ(Controller().RestartService(), !startFails);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(ReadLastBackupRun(hive), m_clock.Now()) << startFails;
    }
    // Stop-and-wait, before a run or an install, records nothing.
    ASSERT_TRUE(hive.WriteRegString(kConfigKey, kLastBackupRunName, ""));
    EXPECT_TRUE(Controller().StopServiceAndWait());
    EXPECT_EQ(ReadLastBackupRun(hive), std::nullopt);
}

// An unusable lock is reported as such, with its path and why, and is not waited for.
TEST_F(ServiceControllerTest, UnusableLockFileEndsTheWaitAtOnce) {
    // A regular file stands where the lock's parent folder should be, and on the next line a
    // folder stands where the lock file itself should be. Neither is cured by waiting, unlike a
    // lock that somebody holds.
    testsupport::WriteFile(m_dir / "file", "x");
    testsupport::MakeDirs(m_dir / "folder/Arkelle.lock");
    const std::string notAFolder = m_dir / "file/Arkelle.lock";
    const std::string aFolder = m_dir / "folder/Arkelle.lock";
    const std::pair<std::string, std::string> cases[] = {
        {notAFolder, "unusable lock file " + notAFolder + ": Not a directory"},
        {aFolder, "unusable lock file " + aFolder + ": a folder stands at its path"},
    };
    for (const auto& [path, line] : cases) {
        m_logs.clear();
        EXPECT_FALSE(Controller(path).StopServiceAndWait()) << path;
        EXPECT_THAT(m_logs, ElementsAre(line)) << path;
    }
    // No path at all: the line names the place that was refused.
    m_logs.clear();
    // An explicit empty path, as opposed to leaving the argument out, which would select the
    // usable default.
    EXPECT_FALSE(Controller(std::string()).StopServiceAndWait());
    ASSERT_EQ(m_logs.size(), 1u);
    // Searching backwards from position 0 can match at the start only, so this is a test for the
    // prefix. The rest of the line is left open here.
    EXPECT_EQ(m_logs[0].rfind("unusable lock file ", 0), 0u) << m_logs[0];
    // Covers the three calls together, since the clock is shared by their controllers.
    EXPECT_THAT(m_clock.Sleeps(), IsEmpty());
}

// The start poll period is a tenth of the wait hint, kept within 1 s .. 10 s.
struct PollCase {
    std::uint32_t waitHintMs;
    std::uint32_t pollMs;
};
void PrintTo(const PollCase& c, std::ostream* os) {
    *os << c.waitHintMs << " ms -> " << c.pollMs << " ms";
}

class ServiceControllerStartPoll : public ServiceControllerTest,
                                   public ::testing::WithParamInterface<PollCase> {};

// The service reports a pending start once and is running at the next look, so exactly one sleep
// takes place and its length is the poll period worked out from the hint.
TEST_P(ServiceControllerStartPoll, PeriodFollowsTheWaitHint) {
    m_fake.SetScript(
        FakeServiceScript()
            .States({Status(S::Stopped)})
            .AfterStart({Status(S::StartPending, 0, GetParam().waitHintMs), Status(S::Running)}));
    testing::internal::CaptureStdout();
    EXPECT_TRUE(Controller().RestartService());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Service start pending.\nStartService SUCCESS.\n");
    EXPECT_THAT(m_clock.Sleeps(), ElementsAre(GetParam().pollMs));
    EXPECT_THAT(m_messages, IsEmpty());
}

// A hint of 30000 gives 3000 directly. 5000 would give 500 and 0 would give 0, so both are raised
// to 1000; 200000 would give 20000 and is cut to 10000. 99990 gives 9999, just under the upper
// bound, which shows that the value is not rounded up. The hint is part of the test name, so no
// two cases may share one.
INSTANTIATE_TEST_SUITE_P(Hints, ServiceControllerStartPoll,
                         ::testing::Values(PollCase{5000, 1000}, PollCase{30000, 3000},
                                           PollCase{200000, 10000}, PollCase{0, 1000}, PollCase{99990, 9999}),
                         [](const auto& p) { return "Hint" + std::to_string(p.param.waitHintMs); });

// How long a pending start is waited for: progress of the check point restarts the wait hint.
struct StartWaitCase {
    const char* name;
    std::vector<FakeStatus> afterStart;
    // The number of sleeps expected, each of 1000 ms, because the 5000 ms hint used in these cases
    // gives the shortest poll period.
    std::size_t sleeps;
    bool running;
};
void PrintTo(const StartWaitCase& c, std::ostream* os) {
    *os << c.name;
}

// Both ends are included, so Pending(0, 19) gives twenty states and Pending(7, 7) a single one.
// Each carries a hint of 5000 ms.
std::vector<FakeStatus> Pending(std::uint32_t fromCheckPoint, std::uint32_t toCheckPoint) {
    std::vector<FakeStatus> states;
    for (std::uint32_t cp = fromCheckPoint; cp <= toCheckPoint; ++cp)
        states.push_back(Status(S::StartPending, cp, 5000));
    return states;
}

// Takes the list by value, so the caller's own list is not changed by the appended state.
std::vector<FakeStatus> Then(std::vector<FakeStatus> states, FakeStatus last) {
    states.push_back(last);
    return states;
}

class ServiceControllerStartWait : public ServiceControllerTest,
                                   public ::testing::WithParamInterface<StartWaitCase> {};

// A script may list fewer states than there are looks at the service: the stuck cases rely on the
// fake repeating its last status. A start that was accepted but did not finish makes the restart
// return false without a message, unlike a start that was refused.
TEST_P(ServiceControllerStartWait, EndsAsTheCheckPointSays) {
    m_fake.SetScript(FakeServiceScript().States({Status(S::Stopped)}).AfterStart(GetParam().afterStart));
    testing::internal::CaptureStdout();
    EXPECT_EQ(Controller().RestartService(), GetParam().running);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, GetParam().running ? "Service start pending.\nStartService SUCCESS.\n"
                                      : "Service start pending.\n");
    // The parentheses select the constructor that makes that many copies of 1000; with braces the
    // two numbers would become two elements.
    EXPECT_EQ(m_clock.Sleeps(), std::vector<std::uint32_t>(GetParam().sleeps, 1000));
    EXPECT_THAT(m_messages, IsEmpty()) << "a start that does not finish shows nothing";
    EXPECT_EQ(m_fake.OpenHandles(), 0);
}

// With the check point stuck at 7, the looks after 1 to 5 s are still within the 5000 ms hint, and
// the one after 6 s is past it, hence 6 sleeps. With progress up to check point 3, which is seen
// after 3 s, the same 6 s count from there and give 9.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceControllerStartWait,
    ::testing::Values(
        // 20 polls of 1 s, far past the 5 s hint, because the check point grows at each.
        StartWaitCase{"GrowingCheckPointKeepsWaiting", Then(Pending(0, 19), Status(S::Running)), 20, true},
        // No progress: the wait ends once more than the hint (5 s) has passed.
        StartWaitCase{"StuckCheckPointEndsTheWait", Pending(7, 7), 6, false},
        // Progress up to the third poll, then stuck: the hint counts from the last progress.
        StartWaitCase{"HintCountsFromLastProgress", Pending(0, 3), 3 + 6, false},
        StartWaitCase{"StoppedAgainEndsWithoutReport",
                      {Status(S::StartPending, 0, 5000), Status(S::Stopped)},
                      1,
                      false},
        StartWaitCase{"QueryFailingEndsTheWait", {Status(S::StartPending, 0, 5000), FakeStatus{}}, 1, false}),
    [](const auto& p) { return std::string(p.param.name); });

// The script holds nothing but Running, so the service is still running when the start is tried,
// and the start is refused. Stop and start go through the same handle, without another query
// between them, and nothing is printed because no start became pending.
TEST_F(ServiceControllerTest, RestartOfARunningServiceSendsStopAndTheStartFails) {
    m_fake.SetScript(FakeServiceScript().States({Status(S::Running)}));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Controller().RestartService());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_THAT(m_fake.Calls(),
                ElementsAre("OpenService Arkelle", "QueryServiceStatus", "Stop", "Start", "Close"));
    EXPECT_THAT(m_messages, ElementsAre("Restart service failed"));
    EXPECT_THAT(m_handlesAtMessage, ElementsAre(0)) << "the handle is closed before the message box";
}

// Sets the two kinds of failure side by side: a refused start shows the message, while a start
// that was accepted and whose status then cannot be read is reported on stdout only.
TEST_F(ServiceControllerTest, RestartFailingStartAndFailingQueryAfterStart) {
    m_fake.SetScript(FakeServiceScript().States({Status(S::Stopped)}).StartFails());
    EXPECT_FALSE(Controller().RestartService());
    EXPECT_THAT(m_messages, ElementsAre("Restart service failed"));

    m_messages.clear();
    m_fake.SetScript(FakeServiceScript().States({Status(S::Stopped)}).AfterStart({FakeStatus{}}));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Controller().RestartService());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Service start pending.\nQueryServiceStatus fail\n");
    EXPECT_THAT(m_messages, IsEmpty());
}

// The stop asked for before the run may still be finishing when the run restarts the service: the
// restart lets it end rather than failing and leaving the service stopped; a stop that never ends is
// given up after a bounded time.
TEST_F(ServiceControllerTest, RestartWaitsForAStopStillFinishing) {
    // Each of the two StopPending answers costs one sleep of a second, and the start goes through
    // once Stopped is seen.
    m_fake.SetScript(
        FakeServiceScript().States({Status(S::StopPending), Status(S::StopPending), Status(S::Stopped)}));
    testing::internal::CaptureStdout();
    EXPECT_TRUE(Controller().RestartService());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Service start pending.\nStartService SUCCESS.\n");
    EXPECT_THAT(m_clock.Sleeps(), ElementsAre(1000u, 1000u));
    EXPECT_THAT(m_messages, IsEmpty());

    // Here the stop never ends, as the only scripted status is repeated. The time waited must
    // match the limit exactly, and afterwards the failure is shown like a refused start.
    m_fake.SetScript(FakeServiceScript().States({Status(S::StopPending)}));
    const std::uint64_t before = m_clock.TotalSleptMs();
    EXPECT_FALSE(Controller().RestartService());
    EXPECT_EQ(m_clock.TotalSleptMs() - before, kStopPendingWaitLimitMs);
    EXPECT_THAT(m_messages, ElementsAre("Restart service failed"));
}

// A restart whose start fails at once ends at once: no poll, no pause, whatever the service was
// doing before. Only a stop still finishing is waited for (above).
struct FailedStartCase {
    const char* name;
    FakeServiceScript script;
    // True where the start itself could not be made, false where it was accepted and the service
    // stopped again afterwards.
    bool boxShown;
};
void PrintTo(const FailedStartCase& c, std::ostream* os) {
    *os << c.name;
}

class ServiceControllerFailedStart : public ServiceControllerTest,
                                     public ::testing::WithParamInterface<FailedStartCase> {};

TEST_P(ServiceControllerFailedStart, EndsWithoutAWait) {
    m_fake.SetScript(GetParam().script);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Controller().RestartService());
    // Ends the capture and drops the text, which differs between the cases and is not what this
    // test is about.
    testing::internal::GetCapturedStdout();
    EXPECT_THAT(m_clock.Sleeps(), IsEmpty());
    EXPECT_EQ(m_messages.size(), GetParam().boxShown ? 1u : 0u);
    EXPECT_EQ(m_fake.OpenHandles(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceControllerFailedStart,
    ::testing::Values(
        FailedStartCase{"NoServiceManager", FakeServiceScript().OpenFails(), true},
        FailedStartCase{"StartRefused", FakeServiceScript().States({Status(S::Stopped)}).StartFails(), true},
        FailedStartCase{"StartRefusedAfterAStopRequest",
                        FakeServiceScript().States({Status(S::Running)}).StartFails(), true},
        // Accepted, but the service has failed already when it is first looked at.
        FailedStartCase{"StoppedAgainAtTheFirstLook",
                        FakeServiceScript().States({Status(S::Stopped)}).AfterStart({Status(S::Stopped)}),
                        false}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
