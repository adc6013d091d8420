#pragma once

#include <atomic>
#include <cstdint>

// A wake-up that one thread waits for and others give, on a futex of its own. The threads share
// no lock for it, so a thread woken does not then wait for the waker to let a lock go.
class CWakeup {
public:
    // Taken before the waiter checks whether it must wait at all.
    std::uint32_t Ticket() const { return m_count.load(); }
    // Sleeps until Wake() was called since Ticket() gave `ticket`; at once if it was already.
    // May return early (a signal): the caller checks again what it waits for.
    void Wait(std::uint32_t ticket);
    void Wake();

private:
    std::atomic<std::uint32_t> m_count{0};
};
