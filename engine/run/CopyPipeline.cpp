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
    if (honourSkip && Skipped(index)) {
        staged.skipped = true;
        return staged;
    }
    // The first try takes the source as the scan saw it; a try again (a source that changed, a
    // link that failed) looks afresh.
    const CSourceLook seen{record.m_dwAttributes, record.m_nSize,    record.m_blocks,
                           record.m_device,       record.m_inode,    record.m_accessedNs,
                           record.m_writtenNs,    record.m_changedNs};
    staged.result =
        staged.copy.Stage(record.m_strPath, *m_folder, true, record.GetFileName(), m_hooks.allowUnnamed,
                          m_options.hashCopies ? &staged.digest : nullptr, honourSkip ? &seen : nullptr);
    if (staged.result.ok() && record.m_nSize >= kEarlyWritebackBytes) staged.copy.StartWriteback();
    if (m_hooks.afterStage) m_hooks.afterStage(index, staged);
    return staged;
}

namespace {

// A worker claims up to this many records at once, and several only while their sizes add up to
// no more than kClaimBytes: small files go in runs, so a claim costs one lock for several copies,
// while a large file is claimed alone and the next ones go to another worker.
constexpr std::size_t kClaimRecords = 8;
constexpr std::uint64_t kClaimBytes = std::uint64_t{256} << 10;

}  // namespace

void CCopyPipeline::PassSkippedLocked() {
    // The marks only go from set to clear, and only in Unskip, with every worker held: a record
    // passed here is one the run takes as skipped.
    std::size_t next = m_next.load();
    while (next < m_count && Skipped(next)) ++next;
    m_next.store(next);
}

std::size_t CCopyPipeline::ClaimEndLocked() const {
    const std::size_t first = m_next.load();
    const std::size_t limit = std::min(m_count, m_taken.load() + m_window);
    // A share of what may be claimed now, so that the other workers find some too.
    const std::size_t share = (limit - first + m_threads.size() - 1) / m_threads.size();
    const std::size_t most = std::min(kClaimRecords, std::max<std::size_t>(1, share));
    std::size_t end = first + 1;
    std::uint64_t bytes = (*m_records)[first].m_nSize;
    // A claim ends at a skipped record: the next claim passes it.
    while (end < first + most && end < limit && !Skipped(end)) {
        bytes += (*m_records)[end].m_nSize;
        if (bytes > kClaimBytes) break;
        ++end;
    }
    return end;
}

void CCopyPipeline::Publish(std::size_t index, CStagedResult&& staged) {
    CSlot& slot = m_slots[index % m_window];
    slot.staged = std::move(staged);
    // The run's thread is woken at the end of the claim (EndClaim), not here: it takes this copy
    // and those staged after it in one go, instead of being woken for each small file.
    slot.ready.store(index + 1);
}

void CCopyPipeline::EndClaim(std::unique_lock<std::mutex>& lock, std::size_t first, std::size_t end) {
    --m_inFlight;
    // Sequentially consistent with Take: either the run's thread finds the copies published, or
    // this sees it waiting for one of them and wakes it.
    const std::size_t waiting = m_waitingFor.load();
    if (waiting >= first && waiting < end) {
        m_runWakeup.Wake();
        return;
    }
    if (waiting != kDrain || m_inFlight != 0) return;
    // The drain waits with the lock, which it holds from setting kDrain until it waits. Woken
    // after the lock is let go, so it does not wake only to wait for it.
    lock.unlock();
    m_progress.notify_one();
    lock.lock();
}

void CCopyPipeline::WorkerLoop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        const auto canClaim = [this] {
            if (m_stop) return true;
            if (m_paused) return false;
            // Records the run links are passed without a slot, however far ahead.
            PassSkippedLocked();
            return m_next.load() < m_count && m_next.load() < m_taken.load() + m_window;
        };
        if (!canClaim()) {
            ++m_idleWorkers;
            m_workAvailable.wait(lock, canClaim);
            --m_idleWorkers;
        }
        if (m_stop) return;
        const std::size_t first = m_next.load();
        const std::size_t end = ClaimEndLocked();
        m_next.store(end);
        const std::uint64_t generation = m_generation.load();
        ++m_inFlight;
        lock.unlock();
        for (std::size_t index = first; index < end; ++index) {
            // Records of a batch that was cut short are not staged at all.
            if (m_generation.load() != generation) break;
            CStagedResult staged = StageRecord(index);
            if (m_generation.load() == generation) {
                Publish(index, std::move(staged));
                continue;
            }
            // Staged for a batch that was cut short: discarded without holding the lock. The claim
            // lasts until the copy is gone, so a retry that waits for the claims in flight finds
            // its space given back, and the end of a pair does not close the folder under it.
            if (m_hooks.beforeDiscard) m_hooks.beforeDiscard(index);
            staged = CStagedResult{};
            break;
        }
        lock.lock();
        EndClaim(lock, first, end);
    }
}

void CCopyPipeline::Start(const CFileRecordArray& records, const CTargetFolder& folder, CSkipMask* skip) {
    Finish();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_records = &records;
        m_folder = &folder;
        m_skip = skip;
        m_count = records.GetSize();
        m_next.store(0);
        m_taken.store(0);
        m_paused = false;
    }
    // The run's thread names the copies; the workers close them.
    folder.CloseNamedCopiesLater();
    m_workAvailable.notify_all();
}

CStagedResult CCopyPipeline::Take(std::size_t index) {
    if (m_threads.empty()) return StageRecord(index);
    if (Skipped(index)) {
        // No worker stages it, nor puts anything in its slot.
        CStagedResult skipped;
        skipped.skipped = true;
        m_taken.store(index + 1);
        WakeIdleWorkers(index);
        return skipped;
    }
    CSlot& slot = m_slots[index % m_window];
    // A wait only when the copy is not there yet, and without the workers' lock: a worker that
    // ends its claim would otherwise find it held by the thread it just woke.
    if (slot.ready.load() != index + 1) {
        if (index >= m_next.load() && m_idleWorkers.load() > 0) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_workAvailable.notify_all();
        }
        for (;;) {
            const std::uint32_t ticket = m_runWakeup.Ticket();
            m_waitingFor.store(index);
            if (slot.ready.load() == index + 1) break;
            m_runWakeup.Wait(ticket);
        }
        m_waitingFor.store(kNotWaiting);
    }
    CStagedResult staged = std::move(slot.staged);
    slot.ready.store(0);
    m_taken.store(index + 1);
    WakeIdleWorkers(index);
    return staged;
}

void CCopyPipeline::WakeIdleWorkers(std::size_t index) {
    // Idle workers are woken once a quarter of the window is free, not for every slot: a wake-up
    // costs more than the copy of a small file. An idle worker re-checks the window after it
    // counts itself idle, so either it sees this slot free or it is counted here.
    const std::size_t next = m_next.load();
    const std::size_t end = index + 1 + m_window;
    if (next >= end) return;  // passed skipped records up to beyond the window
    if (m_idleWorkers.load() > 0 && next < m_count && end - next >= std::max<std::size_t>(1, m_window / 4)) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_workAvailable.notify_all();
    }
}

void CCopyPipeline::Unskip(std::size_t from, const std::function<bool(std::size_t)>& keep) {
    if (m_skip == nullptr) return;
    std::vector<CStagedResult> discarded;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_paused = true;
        DrainLocked(lock, discarded);
        for (std::size_t j = from; j < m_skip->size(); ++j)
            if (!keep || !keep(j)) (*m_skip)[j].store(false, std::memory_order_relaxed);
        m_next.store(from);
        m_taken.store(from);
        m_paused = false;
    }
    discarded.clear();
    m_workAvailable.notify_all();
}

void CCopyPipeline::DrainLocked(std::unique_lock<std::mutex>& lock, std::vector<CStagedResult>& discarded) {
    ++m_generation;
    if (m_hooks.batchCutShort) m_hooks.batchCutShort();
    m_waitingFor.store(kDrain);
    m_progress.wait(lock, [this] { return m_inFlight == 0; });
    m_waitingFor.store(kNotWaiting);
    for (CSlot& slot : m_slots) {
        if (slot.ready.load() != 0) discarded.push_back(std::move(slot.staged));
        slot.ready.store(0);
    }
}

CStagedResult CCopyPipeline::Restage(std::size_t index) {
    if (m_threads.empty()) return StageRecord(index, false);
    std::vector<CStagedResult> discarded;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_paused = true;
        DrainLocked(lock, discarded);
        m_next.store(index + 1);
        m_taken.store(index + 1);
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
    // A slot that is ready is the run's thread's until taken: no worker touches it meanwhile.
    const std::size_t next = m_next.load();
    const std::size_t end = std::min(next, m_taken.load() + m_window);
    for (std::size_t j = index + 1; j < end; ++j) {
        CSlot& slot = m_slots[j % m_window];
        if (slot.ready.load() == j + 1) visit(j, slot.staged);
    }
}

void CCopyPipeline::Finish() {
    std::vector<CStagedResult> discarded;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_paused = true;
    DrainLocked(lock, discarded);
    if (m_folder != nullptr) m_folder->CloseNamedCopies();
    m_records = nullptr;
    m_folder = nullptr;
    m_skip = nullptr;
    m_count = 0;
    m_next.store(0);
    m_taken.store(0);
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
