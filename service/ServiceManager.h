#pragma once

#include <cstdint>
#include <memory>
#include <string>

// The states of a supervised service that the controller acts on.
enum class ServiceState {
    Stopped,
    StartPending,
    Running,
    StopPending,
};

struct ServiceStatus {
    ServiceState state = ServiceState::Stopped;
    // Grows while a start makes progress; a value that stops growing means the start is stuck.
    std::uint32_t checkPoint = 0;
    // How long a pending start may take without progress, in milliseconds.
    std::uint32_t waitHintMs = 0;
};

// One opened service. Destroying it closes it.
class ServiceHandle {
public:
    virtual ~ServiceHandle() = default;
    // False when the state cannot be read.
    virtual bool QueryStatus(ServiceStatus& status) = 0;
    // Asks the service to stop and returns without waiting for it. False when refused.
    virtual bool Stop() = 0;
    // Starts the service with no arguments. Fails unless the service is stopped.
    virtual bool Start() = 0;
};

// The supervisor of services. Each operation of the controller opens its own handle and drops it at
// its end, so nothing stays open between operations.
class ServiceManager {
public:
    virtual ~ServiceManager() = default;
    // The service by name; null when it is not installed or the supervisor cannot be reached.
    virtual std::unique_ptr<ServiceHandle> OpenService(const std::string& name) = 0;
};

// The companion service's name with its supervisor.
inline constexpr const char* kServiceName = "Arkelle";
