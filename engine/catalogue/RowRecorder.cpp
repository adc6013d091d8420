#include "engine/catalogue/RowRecorder.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <system_error>
#include <utility>
#include <vector>

CRowRecorder::CRowRecorder(CCatalogue& catalogue, bool threaded, std::size_t maxQueued)
    : m_catalogue(catalogue), m_maxQueued(maxQueued == 0 ? 1 : maxQueued) {
    if (!threaded) return;
    try {
        m_thread = std::thread([this] { Loop(); });
    } catch (const std::system_error&) {
        // Rows are then inserted on the run's thread.
    }
}

CRowRecorder::~CRowRecorder() {
    if (!m_thread.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_toRecorder.notify_one();
    m_thread.join();
}

void CRowRecorder::Loop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    std::vector<CBackupRow> batch;
    std::vector<bool> outcomes;
    for (;;) {
        if (m_queue.empty()) {
            if (m_stop) return;
            m_recorderIdle = true;
            m_toRecorder.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            m_recorderIdle = false;
            continue;
        }
        // A commit costs about the same for one row as for a group (the last pages of the table and
        // of its indexes are written again each time), so rows are let gather first, unless the run
        // waits for their outcomes. A row waits a fraction of a second at most, so the log keeps up
        // with slow copies.
        if (m_queue.size() < m_groupRows && !m_stop && !m_runWaiting) {
            const auto deadline = std::chrono::steady_clock::now() + kGatherTime;
            m_recorderGathering = true;
            m_toRecorder.wait_until(
                lock, deadline, [this] { return m_stop || m_runWaiting || m_queue.size() >= m_groupRows; });
            m_recorderGathering = false;
        }
        // Every row queued meanwhile goes in at once: one commit for the group instead of one per
        // row. A crash loses at most the group, whose copies the set's manifest still names.
        batch.clear();
        batch.swap(m_queue);
        if (m_runWaiting && m_queue.size() < m_maxQueued) m_toRun.notify_one();
        lock.unlock();
        InsertGroup(batch, outcomes);
        lock.lock();
        m_groupRows = kGroupRows;
        // Outcomes only once the group is committed, so no log line runs ahead of its row.
        m_outcomes.insert(m_outcomes.end(), outcomes.begin(), outcomes.end());
        if (m_runWaiting && m_outcomes.size() >= m_outcomesWanted) m_toRun.notify_one();
    }
}

void CRowRecorder::WakeGatheringLocked() {
    // Notified with the lock held: the recorder re-checks its condition only once the run waits.
    if (m_recorderGathering) m_toRecorder.notify_one();
}

void CRowRecorder::InsertGroup(const std::vector<CBackupRow>& rows, std::vector<bool>& outcomes) {
    outcomes.assign(rows.size(), false);
    // A group that cannot begin (another connection holds the catalogue past the wait) falls back
    // to one insert per row, each with its own wait.
    const bool grouped = rows.size() > 1 && m_catalogue.BeginGroup();
    if (grouped) {
        // Many rows to a statement; a row refused is passed over and the rest still go in.
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const std::size_t in = m_catalogue.InsertBackupRows(rows.data() + i, rows.size() - i);
            std::fill_n(outcomes.begin() + static_cast<std::ptrdiff_t>(i), in, true);
            i += in;
        }
        if (!m_catalogue.CommitGroup()) outcomes.assign(rows.size(), false);
    } else {
        for (std::size_t i = 0; i < rows.size(); ++i) outcomes[i] = m_catalogue.InsertBackupRow(rows[i]);
    }
    for (const bool inserted : outcomes) {
        if (inserted) continue;
        // Read here, on the thread that uses the catalogue.
        std::string why = m_catalogue.LastError();
        std::unique_lock<std::mutex> lock(m_mutex, std::defer_lock);
        if (m_thread.joinable()) lock.lock();
        if (m_firstError.empty()) m_firstError = why.empty() ? "no reason given" : std::move(why);
        break;
    }
}

std::string CRowRecorder::FirstError() {
    std::unique_lock<std::mutex> lock(m_mutex, std::defer_lock);
    if (m_thread.joinable()) lock.lock();
    return m_firstError;
}

void CRowRecorder::Submit(CBackupRow row) {
    if (!m_thread.joinable()) {
        std::vector<bool> outcome;
        InsertGroup({row}, outcome);
        m_outcomes.push_back(outcome.front());
        return;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_queue.size() >= m_maxQueued) {
        m_runWaiting = true;
        WakeGatheringLocked();
        m_toRun.wait(lock, [this] { return m_queue.size() < m_maxQueued; });
        m_runWaiting = false;
    }
    m_queue.push_back(std::move(row));
    const bool wake = m_recorderIdle || (m_recorderGathering && m_queue.size() == m_groupRows);
    lock.unlock();
    if (wake) m_toRecorder.notify_one();
}

bool CRowRecorder::TryTake(bool& inserted) {
    std::unique_lock<std::mutex> lock(m_mutex, std::defer_lock);
    if (m_thread.joinable()) lock.lock();
    if (m_outcomes.empty()) return false;
    inserted = m_outcomes.front();
    m_outcomes.pop_front();
    return true;
}

void CRowRecorder::WaitForOutcomes(std::size_t count) {
    if (!m_thread.joinable()) return;
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto ready = [&] { return m_outcomes.size() >= count; };
    if (ready()) return;
    m_outcomesWanted = count;
    m_runWaiting = true;
    WakeGatheringLocked();
    m_toRun.wait(lock, ready);
    m_runWaiting = false;
    m_outcomesWanted = 1;
}

bool CRowRecorder::Take() {
    std::unique_lock<std::mutex> lock(m_mutex, std::defer_lock);
    if (m_thread.joinable()) {
        lock.lock();
        if (m_outcomes.empty()) {
            m_runWaiting = true;
            WakeGatheringLocked();
            m_toRun.wait(lock, [this] { return !m_outcomes.empty(); });
            m_runWaiting = false;
        }
    }
    // Only called for a row that was submitted, so an outcome is there or on its way.
    const bool inserted = !m_outcomes.empty() && m_outcomes.front();
    if (!m_outcomes.empty()) m_outcomes.pop_front();
    return inserted;
}
