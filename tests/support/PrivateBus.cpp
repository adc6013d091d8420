/*
 * Starts a dbus-daemon on a socket in a folder of its own and, if given a publish callback, serves
 * that callback's objects from a second thread. The constructor returns once the thread has set
 * m_ready or m_failed. The destructor stops the thread first and the daemon after it.
 */
#include "tests/support/PrivateBus.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace testsupport {

PrivateBus::PrivateBus(std::function<bool(sd_bus*)> publish) {
    const std::string socket = m_dir / "bus";
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    // The daemon writes its address on fd 3 once it listens.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
    std::vector<std::string> args = {"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=3",
                                     "--address=unix:path=" + socket};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const bool spawned = posix_spawn(&m_daemon, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    // While this process held a write end, the read below would not see the end of the pipe if the
    // daemon died without writing.
    close(ready[1]);
    if (!spawned) {
        m_daemon = -1;
        close(ready[0]);
        return;
    }
    char buffer[512];
    // Waits for the daemon to listen; the text itself is not used, as the address is known from
    // the socket path.
    const ssize_t n = read(ready[0], buffer, sizeof buffer);
    close(ready[0]);
    if (n <= 0) return;
    m_address = "unix:path=" + socket;
    if (!publish) {
        m_ok = true;
        return;
    }
    // The callback moves into the thread, which may outlast the constructor.
    m_server = std::thread([this, publish = std::move(publish)] { Serve(publish); });
    while (!m_ready && !m_failed) std::this_thread::yield();
    m_ok = m_ready;
}

PrivateBus::~PrivateBus() {
    // Serve sees the flag after at most one wait of 50 ms, unless a message is being handled. The
    // daemon is still up while the thread closes its connection.
    m_stop = true;
    if (m_server.joinable()) m_server.join();
    if (m_daemon > 0) {
        kill(m_daemon, SIGTERM);
        waitpid(m_daemon, nullptr, 0);
    }
}

// Creates, uses and releases the connection on this one thread, since an sd_bus object must not be
// shared between threads.
void PrivateBus::Serve(const std::function<bool(sd_bus*)>& publish) {
    sd_bus* bus = nullptr;
    const bool set = sd_bus_new(&bus) >= 0 && sd_bus_set_address(bus, m_address.c_str()) >= 0 &&
                     sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_start(bus) >= 0 && publish(bus);
    if (!set) {
        sd_bus_flush_close_unref(bus);
        m_failed = true;
        return;
    }
    m_ready = true;
    while (!m_stop) {
        const int r = sd_bus_process(bus, nullptr);
        if (r < 0) break;
        // A positive result means something was handled and more may be queued, so only 0 leads to
        // a wait; 50000 is in microseconds.
        if (r == 0) sd_bus_wait(bus, 50000);  // wakes to see the stop flag
    }
    sd_bus_flush_close_unref(bus);
}

}  // namespace testsupport
