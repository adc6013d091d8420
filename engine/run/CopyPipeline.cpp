#include "engine/run/CopyPipeline.h"

#include <sys/resource.h>

#include <algorithm>
#include <system_error>
#include <utility>

CCopyPipeline::CCopyPipeline(unsigned workers, std::size_t window, CCopyPipelineHooks hooks,
                             CCopyPipelineOptions options)
    : m_window(std::max<std::size_t>(1, window)),
      m_hooks(std::move(hooks)),
      m_options(options),
      m_slots(m_window) {
    try {
        for (unsigned i = 0; i < workers; ++i) m_threads.emplace_back([this] { WorkerLoop(); });
    } catch (const std::system_error&) {
        // Fewer workers than asked, or none: the copies are then staged on the run's thread.
    }
}

CCopyPipeline::~CCopyPipeline() {
    Finish();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_workAvailable.notify_all();
    for (std::thread& t : m_threads) t.join();
}

CStagedResult CCopyPipeline::StageRecord(std::size_t index, bool honourSkip) const {
    const CFileRecord& record = (*m_records)[index];
    CStagedResult staged;
    // A record the run links is not copied unless the link fails.
    if (honourSkip && m_skip != nullptr && index < m_skip->size() &&
        (*m_skip)[index].load(std::memory_order_relaxed)) {
        staged.skipped = true;
        return staged;
    }
    staged.result = staged.copy.Stage(record.m_strPath, *m_folder, true, record.GetFileName(),
                                      m_hooks.allowUnnamed, m_options.hashCopies ? &staged.digest : nullptr);
    if (staged.result.ok() && record.m_nSize >= kEarlyWritebackBytes) staged.copy.StartWriteback();
    if (m_hooks.afterStage) m_hooks.afterStage(index, staged);
    return staged;
}

void CCopyPipeline::WorkerLoop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        const auto canClaim = [this] {
            return m_stop || (!m_paused && m_next < m_count && m_next < m_taken + m_window);
        };
        if (!canClaim()) {
            ++m_idleWorkers;
            m_workAvailable.wait(lock, canClaim);
            --m_idleWorkers;
        }
        if (m_stop) return;
        const std::size_t index = m_next++;
        const std::uint64_t generation = m_generation;
        ++m_inFlight;
        lock.unlock();
        CStagedResult staged = StageRecord(index);
        lock.lock();
        if (generation == m_generation) {
            CSlot& slot = m_slots[index % m_window];
            slot.staged = std::move(staged);
            slot.index = index;
            slot.done = true;
            if (m_waitingFor == index) m_progress.notify_one();
        } else {
            // Staged for a batch that was cut short: discarded without holding the lock. The claim
            // lasts until the copy is gone, so a retry that waits for the claims in flight finds
            // its space given back, and the end of a pair does not close the folder under it.
            lock.unlock();
            if (m_hooks.beforeDiscard) m_hooks.beforeDiscard(index);
            staged = CStagedResult{};
            lock.lock();
        }
        --m_inFlight;
        if (m_waitingFor == kDrain && m_inFlight == 0) m_progress.notify_one();
    }
}

void CCopyPipeline::Start(const CFileRecordArray& records, const CTargetFolder& folder,
                          const CSkipMask* skip) {
    Finish();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_records = &records;
        m_folder = &folder;
        m_skip = skip;
        m_count = records.GetSize();
        m_next = 0;
        m_taken = 0;
        m_paused = false;
    }
    m_workAvailable.notify_all();
}

CStagedResult CCopyPipeline::Take(std::size_t index) {
    if (m_threads.empty()) return StageRecord(index);
    std::unique_lock<std::mutex> lock(m_mutex);
    CSlot& slot = m_slots[index % m_window];
    if (!(slot.done && slot.index == index)) {
        m_waitingFor = index;
        m_progress.wait(lock, [&] { return slot.done && slot.index == index; });
        m_waitingFor = kNotWaiting;
    }
    CStagedResult staged = std::move(slot.staged);
    slot.done = false;
    m_taken = index + 1;
    // Idle workers are woken once a quarter of the window is free, not for every slot: a wake-up
    // costs more than the copy of a small file.
    const std::size_t free = m_taken + m_window - m_next;
    const bool wake = m_idleWorkers > 0 && m_next < m_count && free >= std::max<std::size_t>(1, m_window / 4);
    lock.unlock();
    if (wake) m_workAvailable.notify_all();
    return staged;
}

void CCopyPipeline::DrainLocked(std::unique_lock<std::mutex>& lock, std::vector<CStagedResult>& discarded) {
    ++m_generation;
    if (m_hooks.batchCutShort) m_hooks.batchCutShort();
    m_waitingFor = kDrain;
    m_progress.wait(lock, [this] { return m_inFlight == 0; });
    m_waitingFor = kNotWaiting;
    for (CSlot& slot : m_slots) {
        if (slot.done) discarded.push_back(std::move(slot.staged));
        slot.done = false;
    }
}

CStagedResult CCopyPipeline::Restage(std::size_t index) {
    if (m_threads.empty()) return StageRecord(index, false);
    std::vector<CStagedResult> discarded;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_paused = true;
        DrainLocked(lock, discarded);
        m_next = index + 1;
        m_taken = index + 1;
    }
    // The space they held is given back before the copy is tried again.
    discarded.clear();
    CStagedResult staged = StageRecord(index, false);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_paused = false;
    }
    m_workAvailable.notify_all();
    return staged;
}

void CCopyPipeline::VisitStagedAhead(std::size_t index,
                                     const std::function<void(std::size_t, CStagedResult&)>& visit) {
    if (m_threads.empty()) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (std::size_t j = index + 1; j < m_next && j < m_taken + m_window; ++j) {
        CSlot& slot = m_slots[j % m_window];
        if (slot.done && slot.index == j) visit(j, slot.staged);
    }
}

void CCopyPipeline::Finish() {
    std::vector<CStagedResult> discarded;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_paused = true;
    DrainLocked(lock, discarded);
    m_records = nullptr;
    m_folder = nullptr;
    m_skip = nullptr;
    m_count = m_next = m_taken = 0;
    lock.unlock();
}

unsigned DefaultCopyWorkers() {
    const unsigned cores = std::thread::hardware_concurrency();
    if (cores <= 1) return 0;
    return std::min(4u, cores);
}

std::size_t CopyWindowFor(std::size_t wanted) {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return wanted;
    // Each staged copy holds one descriptor; leave room for the catalogue, the workers' sources
    // and whatever the host keeps open.
    const rlim_t spare = limit.rlim_cur > 64 ? (limit.rlim_cur - 64) / 2 : 1;
    return std::max<std::size_t>(1, std::min<std::size_t>(wanted, spare));
}
