#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "tests/support/TestSupport.h"

namespace servicetest {

// A FixedClock that calls a hook at each Sleep (before time moves on), so a test can act "during" a
// wait: release a lock held by a child process, say.
class HookClock final : public IClock {
public:
    TimeSeconds Now() const override { return m_clock.Now(); }
    std::uint32_t TickCount() const override { return m_clock.TickCount(); }
    void Sleep(std::uint32_t milliseconds) override;

    std::vector<std::uint32_t> Sleeps() const { return m_clock.Sleeps(); }
    std::uint64_t TotalSleptMs() const;
    // Called with the 1-based number of the sleep.
    std::function<void(std::size_t)> onSleep;

private:
    testsupport::FixedClock m_clock;
    std::size_t m_count = 0;
};

// Sets or unsets an environment variable for the lifetime of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);  // value nullptr unsets
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// A child process that holds the lock file at `path` (a flock of its own) until told to let go.
class ChildLockHolder {
public:
    explicit ChildLockHolder(const std::string& path);
    ~ChildLockHolder();
    ChildLockHolder(const ChildLockHolder&) = delete;
    ChildLockHolder& operator=(const ChildLockHolder&) = delete;

    // True when the child reported that it holds the lock.
    bool holding() const { return m_holding; }
    // Tells the child to release and returns once it has.
    void Release();

private:
    pid_t m_pid = -1;
    int m_toChild = -1;
    int m_fromChild = -1;
    bool m_holding = false;
};

// Blocking one-byte pipe messages between the test and its child.
void SendByte(int fd, char c);
char ReceiveByte(int fd);

}  // namespace servicetest
