#include "tests/service/FakeSystemdBus.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstring>
#include <utility>

extern char** environ;

namespace servicetest {

namespace {

constexpr const char* kUnitPath = "/org/freedesktop/systemd1/unit/Arkelle_2eservice";

FakeSystemdBus::State& StateOf(void* userdata) {
    return *static_cast<FakeSystemdBus::State*>(userdata);
}

int OnLoadUnit(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const char* name = nullptr;
    if (sd_bus_message_read(m, "s", &name) < 0) return -EINVAL;
    {
        std::lock_guard lock(StateOf(userdata).mutex);
        StateOf(userdata).calls.push_back(std::string("LoadUnit ") + name);
    }
    return sd_bus_reply_method_return(m, "o", kUnitPath);
}

int OnUnitJob(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const char* name = nullptr;
    const char* mode = nullptr;
    if (sd_bus_message_read(m, "ss", &name, &mode) < 0) return -EINVAL;
    {
        std::lock_guard lock(StateOf(userdata).mutex);
        StateOf(userdata).calls.push_back(std::string(sd_bus_message_get_member(m)) + " " + name + " " +
                                          mode);
    }
    return sd_bus_reply_method_return(m, "o", "/org/freedesktop/systemd1/job/1");
}

int GetText(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void* userdata,
            sd_bus_error*) {
    std::lock_guard lock(StateOf(userdata).mutex);
    const std::string& value = std::strcmp(property, "ActiveState") == 0 ? StateOf(userdata).activeState
                                                                         : StateOf(userdata).loadState;
    return sd_bus_message_append(reply, "s", value.c_str());
}

int GetTimeout(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
               sd_bus_error*) {
    std::lock_guard lock(StateOf(userdata).mutex);
    return sd_bus_message_append(reply, "t", StateOf(userdata).timeoutStartUSec);
}

const sd_bus_vtable kManagerVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("LoadUnit", "s", "o", OnLoadUnit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("StartUnit", "ss", "o", OnUnitJob, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("StopUnit", "ss", "o", OnUnitJob, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable kUnitVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("ActiveState", "s", GetText, 0, SD_BUS_VTABLE_PROPERTY_EMITS_INVALIDATION),
    SD_BUS_PROPERTY("LoadState", "s", GetText, 0, SD_BUS_VTABLE_PROPERTY_EMITS_INVALIDATION),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable kServiceVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("TimeoutStartUSec", "t", GetTimeout, 0, SD_BUS_VTABLE_PROPERTY_EMITS_INVALIDATION),
    SD_BUS_VTABLE_END,
};

}  // namespace

FakeSystemdBus::FakeSystemdBus() {
    const std::string socket = m_dir / "bus";
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    // The daemon writes its address on fd 3 once it listens.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
    const std::string listen = "--address=unix:path=" + socket;
    std::vector<std::string> args = {"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=3",
                                     listen};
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

    m_server = std::thread([this] { Serve(); });
    while (!m_ready && !m_failed) std::this_thread::yield();
    m_ok = m_ready;
}

FakeSystemdBus::~FakeSystemdBus() {
    m_stop = true;
    if (m_server.joinable()) m_server.join();
    if (m_daemon > 0) {
        kill(m_daemon, SIGTERM);
        int status = 0;
        waitpid(m_daemon, &status, 0);
    }
}

void FakeSystemdBus::Serve() {
    sd_bus* bus = nullptr;
    const bool set =
        sd_bus_new(&bus) >= 0 && sd_bus_set_address(bus, m_address.c_str()) >= 0 &&
        sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_start(bus) >= 0 &&
        sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/systemd1",
                                 "org.freedesktop.systemd1.Manager", kManagerVtable, &m_state) >= 0 &&
        sd_bus_add_object_vtable(bus, nullptr, kUnitPath, "org.freedesktop.systemd1.Unit", kUnitVtable,
                                 &m_state) >= 0 &&
        sd_bus_add_object_vtable(bus, nullptr, kUnitPath, "org.freedesktop.systemd1.Service", kServiceVtable,
                                 &m_state) >= 0 &&
        sd_bus_request_name(bus, "org.freedesktop.systemd1", 0) >= 0;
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

void FakeSystemdBus::SetActiveState(std::string state) {
    std::lock_guard lock(m_state.mutex);
    m_state.activeState = std::move(state);
}

void FakeSystemdBus::SetLoadState(std::string state) {
    std::lock_guard lock(m_state.mutex);
    m_state.loadState = std::move(state);
}

void FakeSystemdBus::SetTimeoutStartUSec(std::uint64_t usec) {
    std::lock_guard lock(m_state.mutex);
    m_state.timeoutStartUSec = usec;
}

std::vector<std::string> FakeSystemdBus::Calls() const {
    std::lock_guard lock(m_state.mutex);
    return m_state.calls;
}

}  // namespace servicetest
