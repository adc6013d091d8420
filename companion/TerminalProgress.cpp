/*
 * Draws two kinds of progress on standard error. The run's line passes each update into its counts
 * and redraws from them, held back by time; the percent line is held back by its number and draws
 * only when that changes. Each destructor leaves the cursor where later output can start cleanly.
 */
#include "companion/TerminalProgress.h"

#include <unistd.h>

#include <cstdio>
#include <utility>

namespace {

constexpr auto kEvery = std::chrono::milliseconds(250);

}  // namespace

bool CTerminalRunProgress::Wanted() {
    return ::isatty(2) == 1;
}

CTerminalRunProgress::CTerminalRunProgress() : m_start(std::chrono::steady_clock::now()) {}

CTerminalRunProgress::~CTerminalRunProgress() {
    // The line is cleared, so what follows starts on an empty line.
    if (m_any) std::fputs("\033[K", stderr);
}

void CTerminalRunProgress::Scanned(std::uint64_t files, std::uint64_t bytes) {
    m_counts.Scanned(files, bytes);
    Show(true);
}

void CTerminalRunProgress::Done(std::uint64_t bytes) {
    m_counts.Done(bytes);
    Show(false);
}

void CTerminalRunProgress::Show(bool now) {
    const auto at = std::chrono::steady_clock::now();
    // A skipped draw loses nothing, since the counts are already updated: bytes done 100 ms after
    // the last draw appear with the next one.
    if (!now && at - m_shown < kEvery) return;
    m_shown = at;
    m_any = true;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(at - m_start).count();
    // Ending in a carriage return: the run's next log line writes over it.
    std::fprintf(stderr, "\033[K%s\r",
                 RunProgressText(m_counts.Read(), static_cast<std::uint64_t>(elapsed)).c_str());
    std::fflush(stderr);
}

CTerminalPercentLine::CTerminalPercentLine(std::string what)
    : m_what(std::move(what)), m_terminal(CTerminalRunProgress::Wanted()) {}

CTerminalPercentLine::~CTerminalPercentLine() {
    if (m_shown) std::fputc('\n', stderr);
}

void CTerminalPercentLine::Show(std::uint64_t done, std::uint64_t total) {
    if (!m_terminal) return;
    const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
    // m_last starts at -1, so 0% is drawn too.
    if (percent == m_last) return;
    m_last = percent;
    m_shown = true;
    std::fprintf(stderr, "\r%s: %d%%", m_what.c_str(), percent);
    std::fflush(stderr);
}
