/*
 * Runs the service program as a child process with -service and -unregserver, then checks its exit
 * code, its output and the unit file under the test's configuration directory. One test does this
 * with no user manager to talk to. The others host a private D-Bus bus where a fake manager,
 * served by its own thread, answers the child's calls and keeps a list of them. The test thread
 * reads that list, and the copy of the unit file taken at enable time, under a mutex once the
 * child has exited.
 */
#include <systemd/sd-bus.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "companion/UnitFile.h"
#include "tests/e2e/daemon/DaemonFixture.h"

namespace {

constexpr int kExitMs = 30000;

class RegistrationE2E : public DaemonFixture {
protected:
    std::string UnitPath() const { return configDir + "/systemd/user/" + kUnitName; }
};

TEST_F(RegistrationE2E, WithoutAUserManagerFailsWithOneLineAndLeavesNoUnit) {
    for (const char* command : {"-service", "-unregserver"}) {
        // A new process object for each command, so the exit code and output checked below belong
        // to that command alone.
        child = std::make_unique<CChildProcess>();
        ASSERT_TRUE(StartService({command}));
        // A wait that ends without an exit code counts as 0 here, so a child that hangs past the
        // limit fails the check just as one that reports success does.
        EXPECT_NE(child->WaitExit(kExitMs).value_or(0), 0) << command;
        const std::string& out = child->Output();
        EXPECT_NE(out.find("no user service manager"), std::string::npos) << out;
        // On empty output the next check would pass by accident: find gives npos, and size() - 1
        // wraps round to the same value.
        ASSERT_FALSE(out.empty());
        // The first newline must also be the last character, which proves both that the line is
        // ended and that no second line follows.
        EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line: " << out;
        EXPECT_FALSE(testsupport::Exists(UnitPath())) << command;
    }
}

// A stand-in for the systemd user manager on a private bus of its own: it answers the calls the
// registration makes and records them.
class CFakeManager {
public:
    // The thread has to be gone before the slot and the bus are released, because its loop uses
    // the bus without a lock. A Start that failed leaves no thread, hence the joinable test.
    ~CFakeManager() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        sd_bus_slot_unref(m_slot);
        sd_bus_flush_close_unref(m_bus);
    }

    // Each step runs only if the one before it succeeded, so r keeps the first negative errno for
    // the message. The thread starts last, after the name is owned and the object is in place;
    // calls that arrive earlier wait in the connection's queue.
    bool Start(const std::string& address, std::string* error) {
        int r = sd_bus_new(&m_bus);
        if (r >= 0) r = sd_bus_set_address(m_bus, address.c_str());
        // Marks the peer as a bus daemon, so that the connection says Hello and gets a unique
        // name, without which it could not request a well-known one.
        if (r >= 0) r = sd_bus_set_bus_client(m_bus, 1);
        if (r >= 0) r = sd_bus_start(m_bus);
        if (r >= 0) r = sd_bus_request_name(m_bus, "org.freedesktop.systemd1", 0);
        if (r >= 0)
            r = sd_bus_add_object(m_bus, &m_slot, "/org/freedesktop/systemd1", &CFakeManager::OnMessage,
                                  this);
        if (r < 0) {
            *error = std::string("fake manager: ") + strerror(-r);
            return false;
        }
        m_thread = std::thread([this] {
            while (!m_stop) {
                int n = sd_bus_process(m_bus, nullptr);
                if (n < 0) break;
                // Reached only when nothing was left to process. The timeout is in microseconds,
                // so the loop looks at m_stop again after 50 ms at the latest.
                if (n == 0) sd_bus_wait(m_bus, 50 * 1000);
            }
        });
        return true;
    }

    // "Method arg", one per call.
    std::vector<std::string> Calls() {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    // What the unit file held when the manager was asked to enable it.
    std::string UnitAtEnable() {
        std::lock_guard lock(m_mutex);
        return m_unitAtEnable;
    }
    std::string unitPath;  // set before Start
    std::atomic<bool> refuseEnable{false};

private:
    // sd-bus takes a plain C callback; userdata is the object pointer that Start passed when it
    // added the object.
    static int OnMessage(sd_bus_message* m, void* userdata, sd_bus_error* error) {
        return static_cast<CFakeManager*>(userdata)->Handle(m, error);
    }

    void Record(std::string call) {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(call));
    }

    // Runs on the bus thread. Returning 0 at the end leaves a message unhandled, and sd-bus then
    // answers an unknown method call with an error by itself.
    int Handle(sd_bus_message* m, sd_bus_error*) {
        const char* manager = "org.freedesktop.systemd1.Manager";
        if (sd_bus_message_is_method_call(m, "org.freedesktop.DBus.Properties", "Get")) {
            const char* iface = nullptr;
            const char* name = nullptr;
            sd_bus_message_read(m, "ss", &iface, &name);
            Record(std::string("Get ") + name);
            return sd_bus_reply_method_return(m, "v", "s", "252-fake");
        }
        if (sd_bus_message_is_method_call(m, manager, "Reload")) {
            Record("Reload");
            return sd_bus_reply_method_return(m, "");
        }
        if (sd_bus_message_is_method_call(m, manager, "EnableUnitFiles") ||
            sd_bus_message_is_method_call(m, manager, "DisableUnitFiles")) {
            const bool enable = sd_bus_message_is_method_call(m, manager, "EnableUnitFiles");
            char** files = nullptr;
            // The array and each string in it are allocated for the caller, so both are freed
            // below. If the read fails, files stays null and the loops do nothing.
            sd_bus_message_read_strv(m, &files);
            std::string call = enable ? "EnableUnitFiles" : "DisableUnitFiles";
            for (char** f = files; f && *f; ++f) call += std::string(" ") + *f;
            for (char** f = files; f && *f; ++f) free(*f);
            free(files);
            // Copied before any reply goes out, so it shows the file as it stood while the caller
            // was still waiting for its answer.
            if (enable && testsupport::Exists(unitPath)) {
                std::lock_guard lock(m_mutex);
                m_unitAtEnable = testsupport::ReadFile(unitPath);
            }
            // Recorded before the reply and before the refusal, so a refused call is listed too,
            // and a child that has its answer finds its call already in the list.
            Record(call);
            if (enable && refuseEnable)
                return sd_bus_reply_method_errorf(m, "org.freedesktop.DBus.Error.AccessDenied",
                                                  "refused by the test");
            // The reply is a true flag followed by an empty array of changes: the 0 is the array's
            // length, so no (sss) entries follow.
            if (enable) return sd_bus_reply_method_return(m, "ba(sss)", 1, 0);
            return sd_bus_reply_method_return(m, "a(sss)", 0);
        }
        return 0;
    }

    sd_bus* m_bus = nullptr;
    sd_bus_slot* m_slot = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    // Guards m_calls and m_unitAtEnable, which the bus thread writes and the test thread reads.
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
    std::string m_unitAtEnable;
};

// A private bus (dbus-daemon) with the fake manager on it, where the child's XDG_RUNTIME_DIR
// points: the child finds it as its user bus.
class RegistrationWithManager : public RegistrationE2E {
protected:
    void SetUp() override {
        RegistrationE2E::SetUp();
        const std::string daemonPath = "/usr/bin/dbus-daemon";
        if (!testsupport::Exists(daemonPath)) GTEST_SKIP() << "no dbus-daemon to host a private bus";
        const std::string address = "unix:path=" + runtimeDir + "/bus";
        ASSERT_TRUE(m_bus.Start(
            {daemonPath, "--session", "--nofork", "--nopidfile", "--address=" + address, "--print-address=1"},
            ChildEnvironment(), workDir));
        // The daemon prints its address once it is listening, so this line means that the manager
        // can connect.
        if (!m_bus.WaitForLine("unix:", 10000))
            GTEST_SKIP() << "dbus-daemon did not start: " << m_bus.Output();
        manager.unitPath = UnitPath();
        std::string error;
        ASSERT_TRUE(manager.Start(address, &error)) << error;
    }

    CChildProcess m_bus;  // declared first: the manager's connection closes before the bus ends
    CFakeManager manager;
};

TEST_F(RegistrationWithManager, WritesEnablesAndRemovesTheUnit) {
    ASSERT_TRUE(StartService({"-service"}));
    EXPECT_EQ(child->WaitExit(kExitMs), 0) << child->Output();
    ASSERT_TRUE(testsupport::Exists(UnitPath()));
    const std::string unit = testsupport::ReadFile(UnitPath());
    EXPECT_NE(unit.find("ExecStart=" + appDir + "/ArkelleService\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("WorkingDirectory=" + appDir + "\n"), std::string::npos) << unit;
    EXPECT_EQ(manager.UnitAtEnable(), unit) << "the unit is complete before the manager is asked";
    std::vector<std::string> calls = manager.Calls();
    EXPECT_EQ(calls, (std::vector<std::string>{"Get Version", "EnableUnitFiles " + UnitPath(), "Reload"}));

    child = std::make_unique<CChildProcess>();
    ASSERT_TRUE(StartService({"-unregserver"}));
    EXPECT_EQ(child->WaitExit(kExitMs), 0) << child->Output();
    EXPECT_FALSE(testsupport::Exists(UnitPath()));
    calls = manager.Calls();
    // The list carries on from the first command: three calls for registering and three for
    // removing. The assertion also protects the indexing below.
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[3], "Get Version");
    // Enabling passes the full path of the unit file, while disabling passes only the unit's name.
    EXPECT_EQ(calls[4], std::string("DisableUnitFiles ") + kUnitName);
    EXPECT_EQ(calls[5], "Reload");
}

TEST_F(RegistrationWithManager, RefusedEnableFailsAndTakesTheNewUnitBack) {
    // Atomic because the bus thread reads it while handling the call.
    manager.refuseEnable = true;
    ASSERT_TRUE(StartService({"-service"}));
    EXPECT_NE(child->WaitExit(kExitMs).value_or(0), 0) << child->Output();
    const std::string& out = child->Output();
    EXPECT_NE(out.find("EnableUnitFiles"), std::string::npos) << out;
    EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line: " << out;
    // The manager refused after the file had been written, so its absence shows that the failed
    // registration removed it again.
    EXPECT_FALSE(testsupport::Exists(UnitPath()));
}

}  // namespace
