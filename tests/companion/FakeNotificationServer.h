#pragma once

#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestSupport.h"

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
    bool ok() const { return m_ok; }
    const std::string& address() const { return m_address; }
    std::vector<CReceived> Received() const;

    struct State {
        mutable std::mutex mutex;
        std::vector<std::string> capabilities;
        std::vector<CReceived> received;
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

}  // namespace companiontest
