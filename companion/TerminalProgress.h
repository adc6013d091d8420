#pragma once

#include <chrono>
#include <cstdint>
#include <string>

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

// A step's progress as "<what>: P%" on standard error when that is a terminal, rewritten in place
// as the percentage changes and ended with a new line. Elsewhere nothing is written: the journal
// gets the step's own lines and its summary only.
class CTerminalPercentLine {
public:
    explicit CTerminalPercentLine(std::string what);
    ~CTerminalPercentLine();
    CTerminalPercentLine(const CTerminalPercentLine&) = delete;
    CTerminalPercentLine& operator=(const CTerminalPercentLine&) = delete;

    void Show(std::uint64_t done, std::uint64_t total);

private:
    std::string m_what;
    bool m_terminal;
    bool m_shown = false;
    int m_last = -1;
};
