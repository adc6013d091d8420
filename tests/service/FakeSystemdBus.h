#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestSupport.h"

namespace servicetest {

// A private D-Bus daemon with a stand-in for the systemd user manager on it: LoadUnit, StartUnit and
// StopUnit on the manager, and one unit object with ActiveState, LoadState and TimeoutStartUSec. It
// lets the sd-bus backend be tested over a real bus without a real systemd.
class FakeSystemdBus {
public:
    FakeSystemdBus();
    ~FakeSystemdBus();
    FakeSystemdBus(const FakeSystemdBus&) = delete;
    FakeSystemdBus& operator=(const FakeSystemdBus&) = delete;

    // False when the daemon could not be started here (the test then skips).
    bool ok() const { return m_ok; }
    // The value for DBUS_SESSION_BUS_ADDRESS.
    const std::string& address() const { return m_address; }

    void SetActiveState(std::string state);
    void SetLoadState(std::string state);
    void SetTimeoutStartUSec(std::uint64_t usec);
    // "LoadUnit <name>", "StartUnit <name> <mode>", "StopUnit <name> <mode>".
    std::vector<std::string> Calls() const;

    struct State {
        mutable std::mutex mutex;
        std::string activeState = "inactive";
        std::string loadState = "loaded";
        std::uint64_t timeoutStartUSec = 90000000;
        std::vector<std::string> calls;
    };

private:
    void Serve();

    testsupport::TempDir m_dir;
    std::string m_address;
    pid_t m_daemon = -1;
    bool m_ok = false;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_ready{false};
    std::atomic<bool> m_failed{false};
    std::thread m_server;
    State m_state;
};

}  // namespace servicetest
