#include "platform/Wakeup.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

namespace {

long Futex(std::atomic<std::uint32_t>& word, int op, std::uint32_t value) {
    return ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), op, value, nullptr, nullptr, 0);
}

}  // namespace

void CWakeup::Wait(std::uint32_t ticket) {
    // The kernel sleeps only while the count still is `ticket`, so a Wake() in between is not lost.
    Futex(m_count, FUTEX_WAIT_PRIVATE, ticket);
}

void CWakeup::Wake() {
    m_count.fetch_add(1);
    Futex(m_count, FUTEX_WAKE_PRIVATE, 1);
}
