#include "companion/JournalLog.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "companion/CompanionHost.h"
#include "engine/run/RunTexts.h"

ELogPriority PriorityOfLevel(ERunTextLevel level) {
    switch (level) {
        case ERunTextLevel::Error:
            return ELogPriority::Error;
        case ERunTextLevel::Warning:
            return ELogPriority::Warning;
        case ERunTextLevel::Notice:
            return ELogPriority::Notice;
        case ERunTextLevel::Info:
            break;
    }
    return ELogPriority::Info;
}

ELogPriority PriorityOfRunLine(std::string_view line, ELogPriority otherwise) {
    const std::optional<ERunTextLevel> level = LevelOfRunLine(line);
    return level ? PriorityOfLevel(*level) : otherwise;
}

bool IsJournalStream(int fd) {
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (stream == nullptr || fd < 0) return false;
    std::uintmax_t device = 0, inode = 0;
    char end = 0;
    if (std::sscanf(stream, "%ju:%ju%c", &device, &inode, &end) != 2) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    return static_cast<std::uintmax_t>(st.st_dev) == device &&
           static_cast<std::uintmax_t>(st.st_ino) == inode;
}

std::string LogRecord(std::string_view line, ELogPriority priority, bool journal) {
    const char prefix[] = {'<', static_cast<char>('0' + static_cast<int>(priority)), '>'};
    std::string record = journal ? std::string(prefix, sizeof prefix) : std::string();
    record.append(EscapeLogLine(line));
    record.push_back('\n');
    return record;
}

namespace {

constexpr std::size_t kLogBatchBytes = 64 * 1024;
constexpr std::chrono::milliseconds kLogBatchDelay{100};

// The queued records of one stream and the thread that writes them once they have waited long enough.
// Never destroyed: the thread may still wait on it while the process exits.
struct CLogQueue {
    std::mutex mutex;
    std::condition_variable wake;
    std::FILE* stream = nullptr;
    bool journal = false;
    std::string pending;
    std::chrono::steady_clock::time_point oldest;
    bool threadRunning = false;
};

CLogQueue& Queue() {
    static CLogQueue* queue = new CLogQueue;
    return *queue;
}

void WriteAll(std::FILE* stream, const std::string& bytes) {
    std::fflush(stream);
    const int fd = fileno(stream);
    if (fd < 0) {
        std::fwrite(bytes.data(), 1, bytes.size(), stream);
        std::fflush(stream);
        return;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a log that cannot take the lines loses them, as fwrite would
        done += static_cast<std::size_t>(n);
    }
}

// With the queue's mutex held.
void FlushLocked(CLogQueue& queue) {
    if (queue.pending.empty()) return;
    WriteAll(queue.stream, queue.pending);
    queue.pending.clear();
}

void FlushThread() {
    CLogQueue& queue = Queue();
    std::unique_lock lock(queue.mutex);
    for (;;) {
        queue.wake.wait(lock, [&] { return !queue.pending.empty(); });
        const auto due = queue.oldest + kLogBatchDelay;
        // Woken early only by a new batch's first record; a flush meanwhile empties the queue.
        while (!queue.pending.empty() && std::chrono::steady_clock::now() < due)
            queue.wake.wait_until(lock, due);
        if (!queue.pending.empty() && std::chrono::steady_clock::now() >= due) FlushLocked(queue);
    }
}

// A child forked while the thread wrote must find the mutex free, and has no thread of its own.
void LockBeforeFork() {
    Queue().mutex.lock();
}
void UnlockInParent() {
    Queue().mutex.unlock();
}
void UnlockInChild() {
    Queue().threadRunning = false;
    Queue().mutex.unlock();
}

void FlushAtExit() {
    FlushLogRecords();
}

}  // namespace

void WriteLogRecord(std::FILE* stream, std::string_view line, ELogPriority priority) {
    const std::string record = LogRecord(line, priority, IsJournalStream(fileno(stream)));
    CLogQueue& queue = Queue();
    std::lock_guard lock(queue.mutex);
    FlushLocked(queue);
    std::fwrite(record.data(), 1, record.size(), stream);
    std::fflush(stream);
}

void QueueLogRecord(std::FILE* stream, std::string_view line, ELogPriority priority) {
    CLogQueue& queue = Queue();
    std::lock_guard lock(queue.mutex);
    if (queue.stream != stream) FlushLocked(queue);
    const bool first = queue.pending.empty();
    if (first) {
        // Asked once a batch: the stream does not change between its lines.
        queue.stream = stream;
        queue.journal = IsJournalStream(fileno(stream));
        queue.oldest = std::chrono::steady_clock::now();
    }
    queue.pending.append(LogRecord(line, priority, queue.journal));
    if (queue.pending.size() >= kLogBatchBytes) {
        FlushLocked(queue);
        return;
    }
    if (!queue.threadRunning) {
        static std::once_flag registered;
        std::call_once(registered, [] {
            pthread_atfork(LockBeforeFork, UnlockInParent, UnlockInChild);
            std::atexit(FlushAtExit);
        });
        queue.threadRunning = true;
        std::thread(FlushThread).detach();
    }
    // The thread sleeps until a batch begins; it needs no wake-up per line.
    if (first) queue.wake.notify_one();
}

void FlushLogRecords() {
    CLogQueue& queue = Queue();
    std::lock_guard lock(queue.mutex);
    FlushLocked(queue);
}
