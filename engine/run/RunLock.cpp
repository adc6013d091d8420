#include "engine/run/RunLock.h"

#include <atomic>

namespace {
// The program's only global state. An atomic flag rather than a mutex, because the thread that
// takes it (the window's) is not the one that gives it back (the run's).
std::atomic<bool> g_runLock{false};
}  // namespace

bool IsRunLockHeld() {
    return g_runLock.load(std::memory_order_acquire);
}

bool TakeRunLock() {
    bool expected = false;
    return g_runLock.compare_exchange_strong(expected, true, std::memory_order_acq_rel);
}

void ReleaseRunLock() {
    g_runLock.store(false, std::memory_order_release);
}
