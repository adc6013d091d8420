#include "tests/companion/FakeNotificationServer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdint>

extern char** environ;

namespace companiontest {

namespace {

FakeNotificationServer::State& StateOf(void* userdata) {
    return *static_cast<FakeNotificationServer::State*>(userdata);
}

int OnNotify(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    std::uint32_t replaces = 0;
    int r = sd_bus_message_read(m, "suss", &app, &replaces, &icon, &summary);
    if (r >= 0) r = sd_bus_message_read(m, "s", &body);
    if (r < 0) return r;
    std::uint32_t id = 0;
    {
        std::lock_guard lock(StateOf(userdata).mutex);
        StateOf(userdata).received.push_back({app, icon, summary, body});
        id = static_cast<std::uint32_t>(StateOf(userdata).received.size());
    }
    return sd_bus_reply_method_return(m, "u", id);
}

int OnGetCapabilities(sd_bus_message* m, void* userdata, sd_bus_error*) {
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(m, &reply);
    if (r < 0) return r;
    {
        std::lock_guard lock(StateOf(userdata).mutex);
        std::vector<const char*> list;
        for (const std::string& c : StateOf(userdata).capabilities) list.push_back(c.c_str());
        list.push_back(nullptr);
        r = sd_bus_message_append_strv(reply, const_cast<char**>(list.data()));
    }
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}

int OnGetServerInformation(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "ssss", "stand-in", "tests", "1", "1.2");
}

const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", OnNotify, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetCapabilities", "", "as", OnGetCapabilities, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetServerInformation", "", "ssss", OnGetServerInformation, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

}  // namespace

FakeNotificationServer::FakeNotificationServer(bool serve, std::vector<std::string> capabilities) {
    m_state.capabilities = std::move(capabilities);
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
    close(ready[1]);
    if (!spawned) {
        m_daemon = -1;
        close(ready[0]);
        return;
    }
    char buffer[512];
    const ssize_t n = read(ready[0], buffer, sizeof buffer);
    close(ready[0]);
    if (n <= 0) return;
    m_address = "unix:path=" + socket;
    if (!serve) {
        m_ok = true;
        return;
    }
    m_server = std::thread([this] { Serve(); });
    while (!m_ready && !m_failed) std::this_thread::yield();
    m_ok = m_ready;
}

FakeNotificationServer::~FakeNotificationServer() {
    m_stop = true;
    if (m_server.joinable()) m_server.join();
    if (m_daemon > 0) {
        kill(m_daemon, SIGTERM);
        waitpid(m_daemon, nullptr, 0);
    }
}

void FakeNotificationServer::Serve() {
    sd_bus* bus = nullptr;
    const bool set = sd_bus_new(&bus) >= 0 && sd_bus_set_address(bus, m_address.c_str()) >= 0 &&
                     sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_start(bus) >= 0 &&
                     sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/Notifications",
                                              "org.freedesktop.Notifications", kVtable, &m_state) >= 0 &&
                     sd_bus_request_name(bus, "org.freedesktop.Notifications", 0) >= 0;
    if (!set) {
        sd_bus_flush_close_unref(bus);
        m_failed = true;
        return;
    }
    m_ready = true;
    while (!m_stop) {
        const int r = sd_bus_process(bus, nullptr);
        if (r < 0) break;
        if (r == 0) sd_bus_wait(bus, 50000);  // wakes to see the stop flag
    }
    sd_bus_flush_close_unref(bus);
}

std::vector<FakeNotificationServer::CReceived> FakeNotificationServer::Received() const {
    std::lock_guard lock(m_state.mutex);
    return m_state.received;
}

}  // namespace companiontest
