#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "tests/support/TestSupport.h"

struct sd_bus;

namespace testsupport {

// A private D-Bus daemon for one test, with an optional server on it: `publish` adds the server's
// objects and names to its connection, which a thread of its own then serves until the end.
class PrivateBus {
public:
    // No `publish`: a bus with nobody on it.
    explicit PrivateBus(std::function<bool(sd_bus*)> publish = nullptr);
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // False when the daemon or the server could not be started here (the test then skips).
    bool ok() const { return m_ok; }
    // The value for DBUS_SESSION_BUS_ADDRESS.
    const std::string& address() const { return m_address; }

private:
    void Serve(const std::function<bool(sd_bus*)>& publish);

    TempDir m_dir;
    std::string m_address;
    pid_t m_daemon = -1;
    bool m_ok = false;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_ready{false};
    std::atomic<bool> m_failed{false};
    std::thread m_server;
};

}  // namespace testsupport
