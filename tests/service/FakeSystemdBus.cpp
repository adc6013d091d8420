/*
 * Answers on org.freedesktop.systemd1 in place of the real manager, so sd-bus clients get genuine
 * replies. The vtables route methods and properties to free callbacks, and sd-bus passes them the
 * address of one shared State as userdata. Method callbacks append to its call list and property
 * getters read its values, while the test changes and reads the same fields through the setters
 * and Calls(). Both sides therefore take State::mutex for each access.
 */
#include "tests/service/FakeSystemdBus.h"

#include <systemd/sd-bus.h>

#include <cstring>
#include <utility>

namespace servicetest {

namespace {

// D-Bus paths allow no dot, so systemd writes it as _2e: Arkelle.service becomes
// Arkelle_2eservice.
constexpr const char* kUnitPath = "/org/freedesktop/systemd1/unit/Arkelle_2eservice";

// sd-bus adds a property's offset to userdata before calling its getter; the offsets below are 0,
// so getters also receive the State itself.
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
    // Whatever name was asked for, the reply is the same unit object.
    return sd_bus_reply_method_return(m, "o", kUnitPath);
}

// Serves StartUnit and StopUnit; the message's member name tells them apart in the record. It
// leaves activeState alone, so a test plays the state change itself through SetActiveState.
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
    // Any property other than ActiveState gets loadState, so another text property in the vtable
    // needs its own branch here.
    const std::string& value = std::strcmp(property, "ActiveState") == 0 ? StateOf(userdata).activeState
                                                                         : StateOf(userdata).loadState;
    return sd_bus_message_append(reply, "s", value.c_str());
}

int GetTimeout(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
               sd_bus_error*) {
    std::lock_guard lock(StateOf(userdata).mutex);
    // "t" makes sd-bus take a 64-bit value from the variable arguments, so the field must stay a
    // uint64_t.
    return sd_bus_message_append(reply, "t", StateOf(userdata).timeoutStartUSec);
}

const sd_bus_vtable kManagerVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("LoadUnit", "s", "o", OnLoadUnit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("StartUnit", "ss", "o", OnUnitJob, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("StopUnit", "ss", "o", OnUnitJob, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

// The setters emit no change signal; a client sees a new value when it asks again.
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

FakeSystemdBus::FakeSystemdBus()
    : m_bus([this](sd_bus* bus) {
          // The name is requested last, so a client that finds it on the bus also finds the
          // objects. The first failing step ends the chain with false.
          return sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/systemd1",
                                          "org.freedesktop.systemd1.Manager", kManagerVtable,
                                          &m_state) >= 0 &&
                 sd_bus_add_object_vtable(bus, nullptr, kUnitPath, "org.freedesktop.systemd1.Unit",
                                          kUnitVtable, &m_state) >= 0 &&
                 sd_bus_add_object_vtable(bus, nullptr, kUnitPath, "org.freedesktop.systemd1.Service",
                                          kServiceVtable, &m_state) >= 0 &&
                 sd_bus_request_name(bus, "org.freedesktop.systemd1", 0) >= 0;
      }) {}

FakeSystemdBus::~FakeSystemdBus() = default;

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
