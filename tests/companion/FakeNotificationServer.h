#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/PrivateBus.h"

namespace companiontest {

// A private D-Bus daemon, optionally with a stand-in for the desktop's notification server on it
// (org.freedesktop.Notifications: Notify, GetCapabilities, GetServerInformation), which keeps what
// it was sent.
class FakeNotificationServer {
public:
    struct CReceived {
        std::string appName, icon, summary, body;
    };

    // `serve`: false for a bus without a notification server; `capabilities`: what GetCapabilities
    // answers.
    explicit FakeNotificationServer(bool serve = true, std::vector<std::string> capabilities = {"body"});
    ~FakeNotificationServer();
    FakeNotificationServer(const FakeNotificationServer&) = delete;
    FakeNotificationServer& operator=(const FakeNotificationServer&) = delete;

    // False when the bus could not be started here (the test then skips).
    bool ok() const { return m_bus.ok(); }
    const std::string& address() const { return m_bus.address(); }
    std::vector<CReceived> Received() const;

    struct State {
        explicit State(std::vector<std::string> answers) : capabilities(std::move(answers)) {}
        mutable std::mutex mutex;
        std::vector<std::string> capabilities;
        std::vector<CReceived> received;
    };

private:
    State m_state;
    testsupport::PrivateBus m_bus;  // last: its server thread reads m_state until it ends
};

}  // namespace companiontest
