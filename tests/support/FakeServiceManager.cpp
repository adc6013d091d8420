/*
 * Plays a service from a script, so that code using a ServiceManager can be tested without a real
 * one. Handles forward their calls to the manager that opened them, which logs each call and
 * answers from one sequence of states shared by all its handles. Queries advance through that
 * sequence; an accepted stop or start may replace it and begin again at its first entry. One mutex
 * guards the script, the position and the log.
 */
#include "tests/support/FakeServiceManager.h"

#include <algorithm>
#include <utility>

namespace testsupport {

// Refers to its manager without owning it, and calls it once more on destruction, so the manager
// must outlive its handles.
class FakeServiceHandle final : public ServiceHandle {
public:
    explicit FakeServiceHandle(FakeServiceManager& owner) : m_owner(owner) {}
    ~FakeServiceHandle() override { m_owner.Close(); }
    // A copy would report Close a second time and put the count of open handles out.
    FakeServiceHandle(const FakeServiceHandle&) = delete;
    FakeServiceHandle& operator=(const FakeServiceHandle&) = delete;

    bool QueryStatus(ServiceStatus& status) override { return m_owner.Query(status); }
    bool Stop() override { return m_owner.Stop(); }
    bool Start() override { return m_owner.Start(); }

private:
    FakeServiceManager& m_owner;
};

FakeServiceManager::FakeServiceManager(FakeServiceScript script) {
    SetScript(std::move(script));
}

void FakeServiceManager::SetScript(FakeServiceScript script) {
    std::lock_guard lock(m_mutex);
    m_script = std::move(script);
    m_sequence = m_script.states;
    // Query and Current index the sequence without testing for empty, so it must hold at least one
    // entry; size() - 1 would wrap around on an empty one.
    if (m_sequence.empty()) m_sequence.push_back(Status(ServiceState::Stopped));
    m_next = 0;
}

std::unique_ptr<ServiceHandle> FakeServiceManager::OpenService(const std::string& name) {
    std::lock_guard lock(m_mutex);
    m_calls.push_back("OpenService " + name);
    // A failed open is logged but counts no handle, as there will be no Close to match it.
    if (m_script.openFails) return nullptr;
    ++m_openHandles;
    return std::make_unique<FakeServiceHandle>(*this);
}

// m_next counts the answers given from this sequence, so the last one is at m_next - 1. Takes no
// lock: the caller already holds m_mutex, which is not recursive.
const FakeStatus& FakeServiceManager::Current() const {
    return m_sequence[m_next == 0 ? 0 : m_next - 1];
}

bool FakeServiceManager::Query(ServiceStatus& status) {
    std::lock_guard lock(m_mutex);
    m_calls.push_back("QueryServiceStatus");
    // With three states the answers are entries 0, 1, 2, 2 and so on, as m_next stops at 3 and is
    // clamped to 2 here.
    const FakeStatus& answer = m_sequence[std::min(m_next, m_sequence.size() - 1)];
    if (m_next < m_sequence.size()) ++m_next;
    // A scripted failure uses up its step like any other answer and leaves `status` untouched.
    if (!answer) return false;
    status = *answer;
    return true;
}

bool FakeServiceManager::Stop() {
    std::lock_guard lock(m_mutex);
    m_calls.push_back("Stop");
    if (m_script.stopRefused) return false;
    // Without a follow-up list the current sequence simply carries on from where it is.
    if (!m_script.statesAfterStop.empty()) {
        m_sequence = m_script.statesAfterStop;
        m_next = 0;
    }
    return true;
}

bool FakeServiceManager::Start() {
    std::lock_guard lock(m_mutex);
    m_calls.push_back("Start");
    // Refers into m_sequence, so it must not be used after the assignment below. An entry without
    // a status does not block the start.
    const FakeStatus& current = Current();
    if (m_script.startFails || (current && current->state != ServiceState::Stopped)) return false;
    if (!m_script.statesAfterStart.empty()) {
        m_sequence = m_script.statesAfterStart;
        m_next = 0;
    }
    return true;
}

void FakeServiceManager::Close() {
    std::lock_guard lock(m_mutex);
    m_calls.push_back("Close");
    --m_openHandles;
}

std::vector<std::string> FakeServiceManager::Calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
}

std::size_t FakeServiceManager::CountOf(const std::string& call) const {
    std::lock_guard lock(m_mutex);
    // Compares whole strings, so an open is counted only under its full text, "OpenService " and
    // the name.
    return static_cast<std::size_t>(std::count(m_calls.begin(), m_calls.end(), call));
}

int FakeServiceManager::OpenHandles() const {
    std::lock_guard lock(m_mutex);
    return m_openHandles;
}

}  // namespace testsupport
