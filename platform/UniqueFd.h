#pragma once

#include <unistd.h>

#include <utility>

// A file descriptor that is closed when its owner goes out of scope.
class CFd {
public:
    explicit CFd(int fd = -1) : m_fd(fd) {}
    ~CFd() { Reset(); }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    CFd(CFd&& other) noexcept : m_fd(other.release()) {}
    CFd& operator=(CFd&& other) noexcept {
        if (this != &other) Reset(other.release());
        return *this;
    }

    int get() const { return m_fd; }
    bool ok() const { return m_fd >= 0; }
    // Gives up ownership without closing.
    int release() { return std::exchange(m_fd, -1); }
    // Closes what is held and takes `fd`.
    void Reset(int fd = -1) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};
