/*
 * Controls a systemd user unit over the user's D-Bus. OpenService connects, has the manager load
 * the unit and, if its load state is usable, passes the connection to a CSystemdServiceHandle,
 * which owns it from then on and closes it when destroyed. The handle reads properties from the
 * unit's object path but starts and stops the unit by name through the manager. Both requests
 * return once a job is accepted, so a caller learns their effect by polling QueryStatus.
 */
#include "service/SystemdServiceManager.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "service/BusHandles.h"

namespace {

constexpr const char* kDestination = "org.freedesktop.systemd1";
constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
constexpr const char* kManagerInterface = "org.freedesktop.systemd1.Manager";
constexpr const char* kUnitInterface = "org.freedesktop.systemd1.Unit";
constexpr const char* kServiceInterface = "org.freedesktop.systemd1.Service";
constexpr std::uint32_t kMinWaitHintMs = 1000;

std::optional<std::string> ReadStringProperty(sd_bus* bus, const std::string& path, const char* interface,
                                              const char* member) {
    BusError error;
    BusText value;
    if (sd_bus_get_property_string(bus, kDestination, path.c_str(), interface, member, &error.error,
                                   &value.text) < 0 ||
        !value.text)
        return std::nullopt;
    return std::string(value.text);
}

// A failed unit counts as stopped, so Start is allowed after a crash. A state not listed here
// gives nullopt, which makes QueryStatus fail rather than report a wrong state.
std::optional<ServiceState> StateOfActiveState(std::string_view active) {
    if (active == "inactive" || active == "failed") return ServiceState::Stopped;
    if (active == "activating") return ServiceState::StartPending;
    if (active == "active" || active == "reloading" || active == "refreshing") return ServiceState::Running;
    if (active == "deactivating" || active == "maintenance") return ServiceState::StopPending;
    return std::nullopt;
}

class CSystemdServiceHandle final : public ServiceHandle {
public:
    CSystemdServiceHandle(sd_bus* bus, std::string unit, std::string objectPath)
        : m_bus(bus), m_unit(std::move(unit)), m_objectPath(std::move(objectPath)) {}
    ~CSystemdServiceHandle() override { sd_bus_flush_close_unref(m_bus); }
    // The destructor closes the connection, so a copy would close it twice.
    CSystemdServiceHandle(const CSystemdServiceHandle&) = delete;
    CSystemdServiceHandle& operator=(const CSystemdServiceHandle&) = delete;

    bool QueryStatus(ServiceStatus& status) override {
        const auto active = ReadStringProperty(m_bus, m_objectPath, kUnitInterface, "ActiveState");
        if (!active) return false;
        const auto state = StateOfActiveState(*active);
        if (!state) return false;
        // `status` is written only once the state has been read and recognised, so a false return
        // leaves the caller's values as they were.
        status.state = *state;
        // systemd reports no progress of a start; a start is bounded by the unit's own timeout instead.
        status.checkPoint = 0;
        status.waitHintMs = StartTimeoutMs();
        return true;
    }

    bool Stop() override { return CallUnitJob("StopUnit"); }

    bool Start() override {
        // StartUnit would accept a running unit; the controller expects a start to fail unless stopped.
        ServiceStatus status;
        if (!QueryStatus(status) || status.state != ServiceState::Stopped) return false;
        return CallUnitJob("StartUnit");
    }

private:
    std::uint32_t StartTimeoutMs() {
        BusError error;
        std::uint64_t usec = 0;
        // A timeout that cannot be read does not fail the status query; the longest wait is
        // reported instead.
        if (sd_bus_get_property_trivial(m_bus, kDestination, m_objectPath.c_str(), kServiceInterface,
                                        "TimeoutStartUSec", &error.error, 't', &usec) < 0)
            return kMaxSystemdWaitHintMs;
        // "infinity" is UINT64_MAX; every value is clamped to a bounded wait.
        const std::uint64_t ms = usec / 1000;
        // Clamping comes before the narrowing to 32 bits, which UINT64_MAX / 1000 would not fit. A
        // timeout of 90 s arrives as 90000000 and gives 90000 ms, 200 ms is raised to 1000, and
        // "infinity" becomes 300000.
        return static_cast<std::uint32_t>(
            std::clamp<std::uint64_t>(ms, kMinWaitHintMs, kMaxSystemdWaitHintMs));
    }

    // Success means that systemd queued the job, not that the unit has changed state. With
    // "replace" the new job takes the place of a conflicting one still queued, so a stop can
    // override a pending start.
    bool CallUnitJob(const char* method) {
        BusError error;
        BusMessage reply;
        return sd_bus_call_method(m_bus, kDestination, kManagerPath, kManagerInterface, method, &error.error,
                                  &reply.message, "ss", m_unit.c_str(), "replace") >= 0;
    }

    sd_bus* m_bus;
    std::string m_unit;
    std::string m_objectPath;
};

std::string UnitNameOf(const std::string& name) {
    constexpr std::string_view kSuffix = ".service";
    // The length is checked first because the subtraction would wrap around for a name shorter
    // than the suffix.
    if (name.size() >= kSuffix.size() &&
        name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0)
        return name;
    return name + std::string(kSuffix);
}

}  // namespace

std::unique_ptr<ServiceHandle> CSystemdUserServiceManager::OpenService(const std::string& name) {
    sd_bus* bus = nullptr;
    // No user bus (a CI machine without a session, say): the service cannot be opened.
    if (sd_bus_open_user(&bus) < 0) return nullptr;
    const std::string unit = UnitNameOf(name);

    // LoadUnit gives the unit's object even when it has been unloaded while inactive.
    std::string objectPath;
    {
        BusError error;
        BusMessage reply;
        const char* path = nullptr;
        if (sd_bus_call_method(bus, kDestination, kManagerPath, kManagerInterface, "LoadUnit", &error.error,
                               &reply.message, "s", unit.c_str()) < 0 ||
            sd_bus_message_read(reply.message, "o", &path) < 0 || !path) {
            sd_bus_flush_close_unref(bus);
            return nullptr;
        }
        // `path` points into `reply`, which goes at the end of this block, so the text is copied
        // here.
        objectPath = path;
    }

    // LoadUnit also succeeds for a unit that has no unit file; only the load state tells that it
    // is not installed.
    const auto load = ReadStringProperty(bus, objectPath, kUnitInterface, "LoadState");
    if (!load || *load == "not-found" || *load == "error" || *load == "bad-setting") {
        sd_bus_flush_close_unref(bus);
        return nullptr;
    }
    return std::make_unique<CSystemdServiceHandle>(bus, unit, objectPath);
}
