/*
 * Answers the desktop notification interface on a bus through sd-bus and records each Notify call
 * for the tests. The constructor registers the method table with the address of m_state, which
 * sd-bus hands to the handlers as userdata. Handlers add to that state or read it, and Received
 * copies the list out, under the same mutex.
 */
#include "tests/companion/FakeNotificationServer.h"

#include <systemd/sd-bus.h>

#include <cstdint>

namespace companiontest {

namespace {

// The cast holds only while the constructor registers a State as userdata.
FakeNotificationServer::State& StateOf(void* userdata) {
    return *static_cast<FakeNotificationServer::State*>(userdata);
}

int OnNotify(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    std::uint32_t replaces = 0;
    // Arguments have to be read in the order of the signature. Reading stops after the body, the
    // fifth of eight; actions, hints and timeout are left unread.
    int r = sd_bus_message_read(m, "suss", &app, &replaces, &icon, &summary);
    if (r >= 0) r = sd_bus_message_read(m, "s", &body);
    if (r < 0) return r;
    std::uint32_t id = 0;
    {
        std::lock_guard lock(StateOf(userdata).mutex);
        StateOf(userdata).received.push_back({app, icon, summary, body});
        // The count after the push serves as the id, so ids start at 1; the protocol does not
        // allow 0. The replaces id is ignored, so a replacement is recorded as one more entry.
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
        // These pointers borrow from the capability strings, so the lock is held until they are
        // appended. The closing null marks the end of the array for sd-bus.
        std::vector<const char*> list;
        for (const std::string& c : StateOf(userdata).capabilities) list.push_back(c.c_str());
        list.push_back(nullptr);
        r = sd_bus_message_append_strv(reply, const_cast<char**>(list.data()));
    }
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    // Reached after a failed append or send as well, so the reply is released on each path once it
    // exists.
    sd_bus_message_unref(reply);
    return r;
}

int OnGetServerInformation(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "ssss", "stand-in", "tests", "1", "1.2");
}

// sd-bus keeps a pointer to this table instead of copying it, so it must outlive the registration.
const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", OnNotify, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetCapabilities", "", "as", OnGetCapabilities, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetServerInformation", "", "ssss", OnGetServerInformation, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

}  // namespace

// The object is added before the name is requested, so a client that sees the name owned finds the
// methods in place. If either step fails, the setup function returns false. With serve false there
// is no setup function, and the name is not claimed here.
FakeNotificationServer::FakeNotificationServer(bool serve, std::vector<std::string> capabilities)
    : m_state(std::move(capabilities)),
      m_bus(serve ? std::function<bool(sd_bus*)>([this](sd_bus* bus) {
          return sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/Notifications",
                                          "org.freedesktop.Notifications", kVtable, &m_state) >= 0 &&
                 sd_bus_request_name(bus, "org.freedesktop.Notifications", 0) >= 0;
      })
                  : nullptr) {}

FakeNotificationServer::~FakeNotificationServer() = default;

std::vector<FakeNotificationServer::CReceived> FakeNotificationServer::Received() const {
    std::lock_guard lock(m_state.mutex);
    // A copy made under the lock, so notifications arriving later do not change the caller's list.
    return m_state.received;
}

}  // namespace companiontest
