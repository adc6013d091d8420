#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "service/ServiceManager.h"

// The systemd user manager, reached over the user's D-Bus. A service name "Arkelle" is the unit
// "Arkelle.service". Opening fails when there is no user bus or the unit is not loaded.
class CSystemdUserServiceManager final : public ServiceManager {
public:
    std::unique_ptr<ServiceHandle> OpenService(const std::string& name) override;
};

// The longest wait hint reported for a start, in milliseconds (a unit without a start timeout reports
// this one).
inline constexpr std::uint32_t kMaxSystemdWaitHintMs = 300000;
