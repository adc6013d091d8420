#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/catalogue/Catalogue.h"

// Inserts a run's rows into the catalogue on a thread of its own, strictly in the order they are
// handed over, in large groups of one transaction each, so the run's thread can name the next copies
// while rows are written. Outcomes come back in the same order, each only once its group is committed.
// While the recorder exists, nobody else uses the catalogue object.
class CRowRecorder {
public:
    // Rows gathered before a commit, and how long the first of them waits for the others at most. Each
    // commit writes about fifteen pages again (the last leaf and the path down to it of the table and
    // of each index, the first page, the AUTOINCREMENT counter), as many as some two hundred rows
    // fill, so rows that come fast are let gather for half a second; a crash loses at most a group,
    // whose copies the set's manifest still names.
    static constexpr std::size_t kGroupRows = 16384;
    static constexpr std::chrono::milliseconds kGatherTime{500};

    // Without `threaded` (or when no thread can be started) Submit inserts at once. `maxQueued` is
    // best kept above a group and what queues while one is written.
    CRowRecorder(CCatalogue& catalogue, bool threaded, std::size_t maxQueued = 4 * kGroupRows);
    // Inserts whatever is still queued, then ends the thread.
    ~CRowRecorder();
    CRowRecorder(const CRowRecorder&) = delete;
    CRowRecorder& operator=(const CRowRecorder&) = delete;

    // Queues one row; waits while `maxQueued` rows are still to be inserted.
    void Submit(CBackupRow row);
    // The outcome of the oldest row whose outcome has not been taken: true when it was inserted.
    // TryTake returns false when that row is not written yet; Take waits for it.
    bool TryTake(bool& inserted);
    bool Take();
    // Waits until the outcomes of at least `count` rows are there to take; `count` must not exceed
    // the rows submitted and not yet taken.
    // Waiting for several at once saves a wake-up per row.
    void WaitForOutcomes(std::size_t count);

    // The catalogue's reason for the first row it did not take (empty while every row went in).
    std::string FirstError();

private:
    void Loop();
    // With the lock held: a recorder gathering rows commits what it has, since the run waits.
    void WakeGatheringLocked();
    // Inserts `rows` in one transaction where it can; `outcomes` says which are in the catalogue.
    void InsertGroup(const std::vector<CBackupRow>& rows, std::vector<bool>& outcomes);

    CCatalogue& m_catalogue;
    std::size_t m_maxQueued;
    std::mutex m_mutex;
    std::condition_variable m_toRecorder;
    std::condition_variable m_toRun;
    // Taken whole by the recorder (swapped with its batch), so rows are never moved one by one.
    std::vector<CBackupRow> m_queue;
    std::deque<bool> m_outcomes;
    bool m_recorderIdle = false;
    bool m_recorderGathering = false;
    bool m_runWaiting = false;
    std::size_t m_outcomesWanted = 1;
    // The rows the next group gathers: the first row goes in at once, so the first line shows that the
    // run is under way; after it the gathering time bounds a group.
    std::size_t m_groupRows = 1;
    bool m_stop = false;
    std::string m_firstError;
    std::thread m_thread;
};
