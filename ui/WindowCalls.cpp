/*
 * Other threads append work to a queue under the mutex and bump an eventfd; the socket notifier
 * then fires in the owner's event loop, where RunPending works the queue off in order. Call also
 * passes a pointer to a flag and sleeps on m_ran until it is set, while Post passes null and goes
 * on.
 */
#include "ui/WindowCalls.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QtGlobal>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

CWindowCalls::CWindowCalls(QObject* parent) : QObject(parent), m_owner(std::this_thread::get_id()) {
    // Non-blocking, so that a read of a zero counter or a write to a full one fails at once and
    // does not hang the thread.
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0) qFatal("eventfd: %s", std::strerror(errno));
    m_notifier = new QSocketNotifier(m_wakeFd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { RunPending(); });
}

CWindowCalls::~CWindowCalls() {
    // Deleted by hand because QObject would delete this child only after the descriptor had been
    // closed, with the notifier still watching it.
    delete m_notifier;
    if (m_wakeFd >= 0) close(m_wakeFd);
}

void CWindowCalls::Wake() {
    const std::uint64_t one = 1;
    // A full counter still wakes the reader, so a failed write loses nothing.
    [[maybe_unused]] const ssize_t written = write(m_wakeFd, &one, sizeof one);
}

void CWindowCalls::Call(const std::function<void()>& work) {
    // Queueing from the owner's thread would deadlock: it would sleep waiting for work that only
    // it can run.
    if (std::this_thread::get_id() == m_owner) {
        work();
        return;
    }
    bool done = false;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_pending.push_back(CPending{work, &done});
    Wake();
    // The wait gives up the mutex so RunPending can take it. notify_all wakes every waiting
    // caller, so each checks its own flag, which lives on its stack until then.
    m_ran.wait(lock, [&done] { return done; });
}

void CWindowCalls::Post(std::function<void()> work) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pending.push_back(CPending{std::move(work), nullptr});
    Wake();
}

void CWindowCalls::RunPending() {
    std::uint64_t count = 0;
    // One read clears all wakes so far: three posts leave the counter at 3, the read zeroes it and
    // the loop runs all three. Reading before emptying the queue means that later work raises the
    // counter again.
    [[maybe_unused]] const ssize_t got = read(m_wakeFd, &count, sizeof count);
    for (;;) {
        CPending next;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_pending.empty()) return;
            // Taken off the queue before it runs, and run without the mutex, so a nested loop
            // cannot run it twice and the work itself may post more.
            next = std::move(m_pending.front());
            m_pending.pop_front();
        }
        // The work may open a message box, whose own loop runs the calls that come meanwhile.
        next.work();
        if (next.done != nullptr) {
            std::lock_guard<std::mutex> lock(m_mutex);
            *next.done = true;
            m_ran.notify_all();
        }
    }
}
