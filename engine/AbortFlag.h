#pragma once

#include <atomic>

// Whether the flag that stops a run, a check or a rebuild has been raised (null: no one can stop it).
// Looked at between files, so what is in hand is finished first.
inline bool Aborted(const std::atomic<int>* flag) {
    return flag != nullptr && flag->load(std::memory_order_relaxed) != 0;
}
