#pragma once

#include <QObject>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class QSocketNotifier;

// Work handed from other threads to the thread that made this object (the window's), carried out
// there by its event loop, nested loops of message boxes included. The hand-off goes through a mutex
// that both sides take, and an eventfd wakes the window's thread, so nothing passes between the
// threads behind a lock of the toolkit's own.
class CWindowCalls final : public QObject {
public:
    explicit CWindowCalls(QObject* parent = nullptr);
    ~CWindowCalls() override;

    // Runs `work` on the window's thread and returns once it has run; at once when called there. The
    // window's thread must not be waiting for the caller.
    void Call(const std::function<void()>& work);
    // Hands `work` to the window's thread without waiting for it.
    void Post(std::function<void()> work);

private:
    struct CPending {
        std::function<void()> work;
        bool* done = nullptr;  // set under the mutex once the work has run; none for a post
    };
    void Wake();
    void RunPending();

    std::thread::id m_owner;
    int m_wakeFd = -1;
    QSocketNotifier* m_notifier = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_ran;
    std::deque<CPending> m_pending;
};
