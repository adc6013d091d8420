#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/PrivateBus.h"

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
    bool ok() const { return m_bus.ok(); }
    // The value for DBUS_SESSION_BUS_ADDRESS.
    const std::string& address() const { return m_bus.address(); }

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
    State m_state;
    testsupport::PrivateBus m_bus;  // last: its server thread reads m_state until it ends
};

}  // namespace servicetest
