#include "engine/run/LinkAhead.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "engine/run/EarlierCopies.h"
#include "engine/scanner/FileRecord.h"
#include "platform/StagedCopy.h"

namespace {

// Copies opened beyond the record in hand: a quarter of the descriptors the process may have, so
// that a write of lines that waits on the disk for some milliseconds leaves the linking thread enough
// to go on with, and the copies' own descriptors plenty.
std::size_t OpenAheadLimit() {
    struct rlimit limit {};
    const rlim_t soft = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
    return std::clamp<std::size_t>(soft == RLIM_INFINITY ? 4096 : soft / 4, 64, 1024);
}
// The run's thread is woken once this many more links are made, not for each.
constexpr std::size_t kWake = 16;
// Lines go in writes of at least this many, unless the linking thread is about to run out: a write
// can wait on the disk for milliseconds, so the lines stay well ahead of the links.
constexpr std::size_t kNoteBatch = 32;
constexpr std::size_t kLinkerLow = 128;
constexpr std::size_t kMaxLinesPerWrite = 256;

}  // namespace

std::vector<CLinkAhead::CItem> CLinkAhead::ItemsOf(const CFileRecordArray& records,
                                                   const std::vector<const CEarlierCopy*>& plan,
                                                   std::size_t from,
                                                   const std::function<bool(std::size_t)>& sureToBeFree) {
    std::vector<CItem> items;
    for (std::size_t i = from; i < plan.size(); ++i)
        if (plan[i] != nullptr && sureToBeFree(i)) items.push_back({i, plan[i], records[i].GetFileName()});
    return items;
}

CLinkAhead::CLinkAhead(CEarlierCopies& earlier, const CTargetFolder& folder, std::vector<CItem> items,
                       NoteLines noteLines)
    : m_earlier(earlier),
      m_folder(folder),
      m_items(std::move(items)),
      m_state(m_items.size()),
      m_noteLines(std::move(noteLines)),
      m_openAhead(OpenAheadLimit()) {
    if (m_items.empty()) return;
    m_lines.reserve(kMaxLinesPerWrite);
    // Without threads every record comes back to the run's thread as if nothing were done ahead.
    try {
        m_opener = std::thread([this] { Opener(); });
        m_linker = std::thread([this] { Linker(); });
    } catch (const std::system_error&) {
        Stop();
    }
}

CLinkAhead::~CLinkAhead() {
    Stop();
    for (const CState& state : m_state)
        if (state.fd >= 0) ::close(state.fd);
}

void CLinkAhead::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stop = true;
    }
    m_openerCv.notify_all();
    m_linkerCv.notify_all();
    if (m_opener.joinable()) m_opener.join();
    if (m_linker.joinable()) m_linker.join();
}

void CLinkAhead::Opener() {
    std::unique_lock<std::mutex> lock(m_lock);
    std::vector<int> linked;
    for (std::size_t p = 0; p < m_items.size(); ++p) {
        // The copies linked since are closed here, not on the linking thread.
        for (; m_closed < m_linked; ++m_closed) {
            CState& state = m_state[m_closed];
            if (state.linked && state.fd >= 0) linked.push_back(std::exchange(state.fd, -1));
        }
        if (!linked.empty()) {
            lock.unlock();
            for (const int fd : linked) ::close(fd);
            linked.clear();
            lock.lock();
        }
        while (!m_stop && p >= m_cursor + m_openAhead) {
            m_openerWaits = true;
            m_openerCv.wait(lock);
            m_openerWaits = false;
        }
        if (m_stop) return;
        lock.unlock();
        const int fd = m_earlier.Open(*m_items[p].earlier);
        lock.lock();
        m_state[p].fd = fd;
        m_opened = p + 1;
        if (m_mainWaits && m_opened >= m_wantOpened) m_mainCv.notify_one();
    }
}

void CLinkAhead::Linker() {
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_stop && m_linked < m_items.size()) {
        if (m_linked >= m_noted) {
            // The run's thread writes the next lines when it is told that none are left.
            if (m_mainWaits) m_mainCv.notify_one();
            m_linkerWaits = true;
            m_linkerCv.wait(lock);
            m_linkerWaits = false;
            continue;
        }
        const std::size_t from = m_linked;
        const std::size_t to = std::min(m_noted, from + kWake);
        lock.unlock();
        std::size_t k = from;
        for (; k < to; ++k) {
            CState& state = m_state[k];
            if (!state.noteOk) continue;
            if (!LinkOpenFileAs(state.fd, m_folder, m_items[k].name).ok()) break;
            state.linked = true;
        }
        lock.lock();
        m_linked = k;
        if (k < to) m_linkFailed = true;
        if (m_mainWaits && (m_linkFailed || m_linked >= m_wantLinked)) m_mainCv.notify_one();
        if (m_linkFailed) return;
    }
    if (m_mainWaits) m_mainCv.notify_one();
}

void CLinkAhead::NoteOpened(std::unique_lock<std::mutex>& lock) {
    const std::size_t from = m_noted;
    const std::size_t to = std::min(m_opened, from + kMaxLinesPerWrite);
    if (from >= to) return;
    m_lines.clear();
    for (std::size_t k = from; k < to; ++k)
        if (m_state[k].fd >= 0) m_lines.emplace_back(m_items[k].index, m_items[k].earlier);
    // The lines are written without the lock: the other threads go on meanwhile.
    lock.unlock();
    const bool ok = m_lines.empty() || m_noteLines(m_lines);
    lock.lock();
    for (std::size_t k = from; k < to; ++k) m_state[k].noteOk = ok && m_state[k].fd >= 0;
    m_noted = to;
    if (m_linkerWaits) m_linkerCv.notify_one();
}

std::ptrdiff_t CLinkAhead::Find(std::size_t index) {
    while (m_cursor < m_items.size() && m_items[m_cursor].index < index) ++m_cursor;
    if (m_cursor < m_items.size() && m_items[m_cursor].index == index)
        return static_cast<std::ptrdiff_t>(m_cursor);
    return -1;
}

CLinkAhead::CTaken CLinkAhead::Take(std::size_t index) {
    CTaken taken;
    if (m_items.empty()) return taken;
    std::unique_lock<std::mutex> lock(m_lock);
    const std::ptrdiff_t found = Find(index);
    if (found < 0) return taken;
    const auto p = static_cast<std::size_t>(found);
    m_cursor = p + 1;
    if (m_openerWaits && m_opened < m_cursor + m_openAhead / 2) m_openerCv.notify_one();
    while (!m_stop && m_opened <= p) {
        m_wantOpened = std::min(p + kWake, m_items.size());
        m_wantLinked = SIZE_MAX;
        m_mainWaits = true;
        m_mainCv.wait(lock);
        m_mainWaits = false;
    }
    if (m_opened <= p) return taken;  // stopped before its copy was opened
    taken.tried = true;
    if (m_state[p].fd < 0 && !m_state[p].linked) return taken;
    // Once stopped no line is written: the record is copied, and a link line after its copy's line
    // would stand for the copy.
    if (!m_stop && (m_noted <= p || m_opened - m_noted >= kNoteBatch || m_noted - m_linked < kLinkerLow))
        NoteOpened(lock);
    while (!m_stop && !m_linkFailed && m_linked <= p) {
        if (m_noted <= p || m_opened - m_noted >= kNoteBatch || m_noted - m_linked < kLinkerLow)
            NoteOpened(lock);
        if (m_linked > p) break;
        m_wantOpened = SIZE_MAX;
        m_wantLinked = std::min(p + kWake, m_noted);
        m_mainWaits = true;
        m_mainCv.wait(lock);
        m_mainWaits = false;
    }
    CState& state = m_state[p];
    if (p < m_linked && state.linked) {
        // Its descriptor is closed by the opening thread or at the end.
        taken.linked = true;
        return taken;
    }
    // Not linked ahead: the open copy is the caller's now.
    taken.fd = state.fd;
    taken.noted = state.noteOk;
    state.fd = -1;
    return taken;
}

bool CLinkAhead::WasLinked(std::size_t index) {
    std::lock_guard<std::mutex> lock(m_lock);
    const auto it = std::lower_bound(m_items.begin(), m_items.end(), index,
                                     [](const CItem& item, std::size_t i) { return item.index < i; });
    if (it == m_items.end() || it->index != index) return false;
    const auto p = static_cast<std::size_t>(it - m_items.begin());
    return p < m_linked && m_state[p].linked;
}

bool CLinkAhead::LinkedAhead(std::size_t index) {
    std::lock_guard<std::mutex> lock(m_lock);
    const std::ptrdiff_t found = Find(index);
    if (found < 0) return false;
    const auto p = static_cast<std::size_t>(found);
    m_cursor = p + 1;
    return p < m_linked && m_state[p].linked;
}
