/*
 * Gives the service tests control over time, environment and a competing lock holder. The holder
 * forks a child that takes the lock and then exchanges single bytes with the test over two pipes:
 * the child reports its result, waits for a byte, releases and confirms. Both sides block on these
 * reads, so no step depends on timing.
 */
#include "tests/service/ServiceTestSupport.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <numeric>
#include <stdexcept>

#include "service/LockFile.h"

namespace servicetest {

void HookClock::Sleep(std::uint32_t milliseconds) {
    ++m_count;
    if (onSleep) onSleep(m_count);
    m_clock.Sleep(milliseconds);
}

std::uint64_t HookClock::TotalSleptMs() const {
    const auto sleeps = Sleeps();
    // The 64-bit start value makes the whole sum 64-bit, so long waits do not overflow.
    return std::accumulate(sleeps.begin(), sleeps.end(), std::uint64_t{0});
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : m_name(name) {
    // Copied at once, since setenv may invalidate the pointer from getenv.
    if (const char* old = std::getenv(name)) m_old = old;
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    if (m_old)
        setenv(m_name.c_str(), m_old->c_str(), 1);
    else
        unsetenv(m_name.c_str());
}

void SendByte(int fd, char c) {
    while (write(fd, &c, 1) != 1) {
        if (errno != EINTR) throw std::runtime_error("pipe write failed");
    }
}

char ReceiveByte(int fd) {
    char c = 0;
    for (;;) {
        const ssize_t n = read(fd, &c, 1);
        if (n == 1) return c;
        if (n == 0 || errno != EINTR) return 0;  // the other side has gone
    }
}

ChildLockHolder::ChildLockHolder(const std::string& path) {
    int toChild[2];
    int fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    m_pid = fork();
    if (m_pid < 0) throw std::runtime_error("fork failed");
    if (m_pid == 0) {
        // Without this the child would keep its own pipe open and never see the parent's end
        // close.
        close(toChild[1]);
        close(fromChild[0]);
        CLockFile lock(path);
        SendByte(fromChild[1], lock.TryAcquire() ? 'H' : 'F');
        ReceiveByte(toChild[0]);
        lock.Release();
        SendByte(fromChild[1], 'R');
        // Skips the exit handlers and stream flushing inherited from the test process.
        _exit(0);
    }
    close(toChild[0]);
    close(fromChild[1]);
    m_toChild = toChild[1];
    m_fromChild = fromChild[0];
    m_holding = ReceiveByte(m_fromChild) == 'H';
}

void ChildLockHolder::Release() {
    // Makes a second call harmless, as the destructor calls this too.
    if (m_toChild < 0) return;
    SendByte(m_toChild, 'r');
    ReceiveByte(m_fromChild);
    m_holding = false;
    close(m_toChild);
    m_toChild = -1;
}

ChildLockHolder::~ChildLockHolder() {
    Release();
    close(m_fromChild);
    int status = 0;
    waitpid(m_pid, &status, 0);
}

}  // namespace servicetest
