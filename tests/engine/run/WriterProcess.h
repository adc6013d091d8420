#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace runtest {

// A child process that holds a file open for writing until it is let go.
class CWriterProcess {
public:
    explicit CWriterProcess(const std::string& path) {
        int ready[2], release[2];
        if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(release, O_CLOEXEC) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            close(ready[0]);
            close(release[1]);  // so the read below ends when the parent closes its end
            const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
            char c = fd >= 0 ? 'y' : 'n';
            (void)!write(ready[1], &c, 1);
            (void)!read(release[0], &c, 1);
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        m_release = release[1];
        char c = 'n';
        m_holding = read(ready[0], &c, 1) == 1 && c == 'y';
        close(ready[0]);
    }
    ~CWriterProcess() {
        if (m_release >= 0) close(m_release);
        if (m_pid > 0) waitpid(m_pid, nullptr, 0);
    }
    bool holding() const { return m_holding; }

private:
    pid_t m_pid = -1;
    int m_release = -1;
    bool m_holding = false;
};

}  // namespace runtest
