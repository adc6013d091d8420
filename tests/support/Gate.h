#pragma once

#include <condition_variable>
#include <mutex>

namespace testsupport {

// Holds a thread at a known place (a run's staging at its first copy) until the test lets it go.
class CGate {
public:
    void Wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_reached = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
    }
    bool Reached() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reached;
    }
    void Open() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_reached = false;
    bool m_open = false;
};

}  // namespace testsupport
