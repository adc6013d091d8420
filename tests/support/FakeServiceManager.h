#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "service/ServiceManager.h"

namespace testsupport {

// One scripted answer to a state query; nullopt makes the query fail.
using FakeStatus = std::optional<ServiceStatus>;

inline FakeStatus Status(ServiceState state, std::uint32_t checkPoint = 0, std::uint32_t waitHintMs = 0) {
    return ServiceStatus{state, checkPoint, waitHintMs};
}

// What the fake service does. Queries walk through `states`, the last one repeating; a successful stop
// or start switches to `statesAfterStop` / `statesAfterStart` when those are given. The setters chain:
// FakeServiceScript().States({...}).AfterStart({...}).StopRefused().
struct FakeServiceScript {
    bool openFails = false;
    std::vector<FakeStatus> states = {Status(ServiceState::Stopped)};
    std::vector<FakeStatus> statesAfterStop;
    std::vector<FakeStatus> statesAfterStart = {Status(ServiceState::Running)};
    bool stopRefused = false;
    bool startFails = false;  // also fails, as the real one does, unless the service is stopped

    FakeServiceScript& OpenFails() { return openFails = true, *this; }
    FakeServiceScript& States(std::vector<FakeStatus> s) { return states = std::move(s), *this; }
    FakeServiceScript& AfterStop(std::vector<FakeStatus> s) { return statesAfterStop = std::move(s), *this; }
    FakeServiceScript& AfterStart(std::vector<FakeStatus> s) {
        return statesAfterStart = std::move(s), *this;
    }
    FakeServiceScript& StopRefused() { return stopRefused = true, *this; }
    FakeServiceScript& StartFails() { return startFails = true, *this; }
};

// A ServiceManager for tests: scripted, and recording every call in order as
// "OpenService <name>", "QueryServiceStatus", "Stop", "Start", "Close". Thread-safe.
class FakeServiceManager final : public ServiceManager {
public:
    explicit FakeServiceManager(FakeServiceScript script = {});

    std::unique_ptr<ServiceHandle> OpenService(const std::string& name) override;

    void SetScript(FakeServiceScript script);
    std::vector<std::string> Calls() const;
    std::size_t CountOf(const std::string& call) const;
    // Handles opened and not yet closed.
    int OpenHandles() const;

private:
    friend class FakeServiceHandle;
    bool Query(ServiceStatus& status);
    bool Stop();
    bool Start();
    void Close();
    // The state the service is in: the last answer given, or the first one before any query.
    const FakeStatus& Current() const;

    mutable std::mutex m_mutex;
    FakeServiceScript m_script;
    std::vector<FakeStatus> m_sequence;
    std::size_t m_next = 0;
    std::vector<std::string> m_calls;
    int m_openHandles = 0;
};

}  // namespace testsupport
