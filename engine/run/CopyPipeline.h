#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/scanner/FileRecord.h"
#include "platform/StagedCopy.h"
#include "platform/Wakeup.h"

// The outcome of staging one record's copy: the presence test and the copy of the contents, not
// yet under any name.
struct CStagedResult {
    CopyResult result;
    CStagedCopy copy;
    // The copy's content hash and size, when the pipeline hashes.
    CCopyDigest digest;
    // Whether the run has written the copy's manifest line already.
    bool noted = false;
    // Nothing was staged: the record was marked to be linked when it was claimed.
    bool skipped = false;
};

// One entry per record: whether the pipeline leaves it unstaged (the run links it). The run may
// clear entries while the pipeline works (when links turn out impossible), so they are atomic.
using CSkipMask = std::vector<std::atomic<bool>>;

// Points where a test steps into the staging, to hold a thread at a known place or to script what
// a stage reports. Empty in a real run.
struct CCopyPipelineHooks {
    // On the staging thread, after record `index` was staged, before the copy is handed over.
    std::function<void(std::size_t index, CStagedResult& staged)> afterStage;
    // On a worker, before it discards a copy staged for a batch that was cut short.
    std::function<void(std::size_t index)> beforeDiscard;
    // On the caller's thread, with the pipeline's lock held, once a batch is cut short (Restage,
    // Finish) and before the caller waits for the claims in flight.
    std::function<void()> batchCutShort;
    // False stages every copy under a hidden temporary name, as on a file system without unnamed
    // files.
    bool allowUnnamed = true;
};

// What the staging does besides copying.
struct CCopyPipelineOptions {
    // Each staged copy is hashed on the thread that staged it, while its pages are still in memory.
    bool hashCopies = true;
};

// Copies the contents of a pair's records on worker threads ahead of the run's own thread, which
// takes the staged copies strictly in record order and names and records them itself. So names,
// rows and log lines come out exactly as from one thread, while the copying overlaps. At most
// `window` copies are staged ahead, which bounds the descriptors and disk space held.
class CCopyPipeline {
public:
    // Copies at least this large are started on their way to the disk as soon as they are staged,
    // so the flush at the end of the run finds little left to write.
    static constexpr std::uint64_t kEarlyWritebackBytes = std::uint64_t{1} << 20;

    // `workers` 0 stages each copy on the caller's thread when it is taken. When threads cannot be
    // started, the pipeline works that way too.
    CCopyPipeline(unsigned workers, std::size_t window, CCopyPipelineHooks hooks = {},
                  CCopyPipelineOptions options = {});
    // Discards whatever is staged and joins the workers.
    ~CCopyPipeline();
    CCopyPipeline(const CCopyPipeline&) = delete;
    CCopyPipeline& operator=(const CCopyPipeline&) = delete;

    // Starts staging the copies of `records`, in order, into `folder`; both stay until Finish().
    // `skip` (when given, kept until Finish()) marks records the run will not copy (it links them):
    // Take gives them an empty result marked `skipped` at once, without a hand-off from a worker,
    // and only StageAgain or Restage stage them.
    void Start(const CFileRecordArray& records, const CTargetFolder& folder, CSkipMask* skip = nullptr);
    // Clears the marks of the records from `from` on, so that they are staged as any other: the
    // copies staged ahead are discarded and staging goes on from `from`. For a run that finds that
    // no link can be made after all. Records `keep` names stay skipped (their links were made).
    void Unskip(std::size_t from, const std::function<bool(std::size_t)>& keep = {});
    // The staged copy of record `index`, waiting for it; records are taken in order from 0.
    CStagedResult Take(std::size_t index);
    // Stages record `index` (just taken) again on the caller's thread with nothing staged beside
    // it: the copies staged after it are discarded and staged again later. For a copy that found
    // the disk full while others held space, so that the outcome is what one thread would get.
    CStagedResult Restage(std::size_t index);
    // Stages record `index` (just taken) once more on the caller's thread, leaving the copies staged
    // beside it alone: for a source that changed while it was copied.
    CStagedResult StageAgain(std::size_t index) const { return StageRecord(index, false); }
    // Calls `visit` for each copy after record `index` that is staged and not yet taken, in record
    // order, so the run can note several at once. The workers go on meanwhile; a staged copy is
    // the caller's until taken.
    void VisitStagedAhead(std::size_t index, const std::function<void(std::size_t, CStagedResult&)>& visit);
    // Stops staging and discards every copy not taken.
    void Finish();

    unsigned WorkerCount() const { return static_cast<unsigned>(m_threads.size()); }

private:
    // A staged copy waiting to be taken. `ready` holds the record's index + 1 once the copy is in
    // place (0 while the slot is free), so the run's thread takes a copy without the lock.
    struct CSlot {
        std::atomic<std::size_t> ready{0};
        CStagedResult staged;
    };

    // `honourSkip`: the first try of a record, which leaves skipped records alone and takes the
    // source as the scan saw it.
    CStagedResult StageRecord(std::size_t index, bool honourSkip = true) const;
    void WorkerLoop();
    // With the lock held: the end of the run of records a worker claims from m_next on.
    std::size_t ClaimEndLocked() const;
    // With the lock held: m_next moved past the records marked to be skipped, which take no slot.
    void PassSkippedLocked();
    // After record `index` was taken: idle workers woken when enough of the window is free.
    void WakeIdleWorkers(std::size_t index);
    bool Skipped(std::size_t index) const {
        return m_skip != nullptr && index < m_skip->size() &&
               (*m_skip)[index].load(std::memory_order_relaxed);
    }
    // Puts the staged copy of record `index` in its slot.
    void Publish(std::size_t index, CStagedResult&& staged);
    // With the lock held: a worker's claim of records [first, end) is over; the run's thread is
    // woken when it waits for one of them, or drains and this was the last claim in flight.
    void EndClaim(std::unique_lock<std::mutex>& lock, std::size_t first, std::size_t end);
    // With the lock held: no claim in flight, every slot emptied into `discarded`.
    void DrainLocked(std::unique_lock<std::mutex>& lock, std::vector<CStagedResult>& discarded);

    std::vector<std::thread> m_threads;
    std::size_t m_window;
    CCopyPipelineHooks m_hooks;
    CCopyPipelineOptions m_options;

    std::mutex m_mutex;
    std::condition_variable m_workAvailable;  // for the workers
    std::condition_variable m_progress;       // for the run's thread: the last claim ended
    CWakeup m_runWakeup;                      // for the run's thread: the copy it waits for is staged
    const CFileRecordArray* m_records = nullptr;
    const CTargetFolder* m_folder = nullptr;
    CSkipMask* m_skip = nullptr;
    std::size_t m_count = 0;
    // Changed with the lock held; read without it by the run's thread, which only takes copies.
    std::atomic<std::size_t> m_next{0};   // next record a worker claims
    std::atomic<std::size_t> m_taken{0};  // records below this have been taken
    std::atomic<std::uint64_t> m_generation{0};
    int m_inFlight = 0;
    std::atomic<int> m_idleWorkers{0};
    // What the run's thread waits for, so that workers wake it only then: a record's slot, or
    // (kDrain) the end of every claim in flight.
    static constexpr std::size_t kNotWaiting = static_cast<std::size_t>(-1);
    static constexpr std::size_t kDrain = static_cast<std::size_t>(-2);
    std::atomic<std::size_t> m_waitingFor{kNotWaiting};
    bool m_paused = true;
    bool m_stop = false;
    std::vector<CSlot> m_slots;
};

// How many copy workers a run uses: up to 4, never more than the machine has cores; none on one core.
unsigned DefaultCopyWorkers();
// The staging window, cut down where the limit of open descriptors is low.
std::size_t CopyWindowFor(std::size_t wanted);
