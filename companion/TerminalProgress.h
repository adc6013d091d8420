#pragma once

#include <chrono>
#include <cstdint>

#include "engine/run/RunProgress.h"

// The run's progress line on standard error when that is a terminal: "N of M files, X of Y MB,
// about T left", rewritten in place a few times a second, and cleared at the end. Nothing goes
// into a log or the journal: a line per step would bury the run's own lines.
class CTerminalRunProgress final : public IRunProgress {
public:
    // Whether standard error is a terminal: only then is a line shown.
    static bool Wanted();
    CTerminalRunProgress();
    ~CTerminalRunProgress() override;
    CTerminalRunProgress(const CTerminalRunProgress&) = delete;
    CTerminalRunProgress& operator=(const CTerminalRunProgress&) = delete;

    void Scanned(std::uint64_t files, std::uint64_t bytes) override;
    void Done(std::uint64_t bytes) override;

private:
    void Show(bool now);
    CRunProgressCounts m_counts;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_shown;
    bool m_any = false;
};
