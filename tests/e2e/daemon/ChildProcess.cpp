/*
 * Spawns a child with its output on a pipe and reads that pipe only from inside the waiting calls.
 * ReadSome is the single reader: it appends to the shared text, which WaitForLine scans line by
 * line and WaitExit merely fills. Once the output ends the descriptor becomes -1, which is how the
 * waiting loops tell the end from silence.
 */
#include "tests/e2e/daemon/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace {

using SteadyClock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as "wait for ever".
int MillisecondsLeft(SteadyClock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

CChildProcess::~CChildProcess() {
    // A reaped pid may already belong to another process, so it must not be signalled again.
    if (m_pid > 0 && !m_reaped) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_fd >= 0) close(m_fd);
}

bool CChildProcess::Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          const std::string& workDir) {
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the child; the copies made on 1 and 2 do not
    // inherit the flag.
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    // One page: the child soon blocks when the test stops reading.
    fcntl(fds[0], F_SETPIPE_SZ, 4096);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());

    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    int r = posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held this end open, the pipe would never report the end of the output.
    close(fds[1]);
    if (r != 0) {
        close(fds[0]);
        m_pid = -1;
        return false;
    }
    m_fd = fds[0];
    return true;
}

bool CChildProcess::ReadSome(int timeoutMs) {
    if (m_fd < 0) return false;
    pollfd p{m_fd, POLLIN, 0};
    int n = poll(&p, 1, timeoutMs);
    if (n <= 0) return false;
    char buffer[4096];
    ssize_t got = read(m_fd, buffer, sizeof buffer);
    // An interrupted read counts as progress, so the callers simply try again.
    if (got < 0 && errno == EINTR) return true;
    if (got <= 0) {
        close(m_fd);
        m_fd = -1;
        return false;
    }
    m_text.append(buffer, static_cast<std::size_t>(got));
    return true;
}

std::optional<std::string> CChildProcess::WaitForLine(const std::string& needle, int timeoutMs) {
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::size_t end;
        // Only whole lines are matched. With "Next ba" in the buffer the scan position stays put
        // until the rest and its line break arrive.
        while ((end = m_text.find('\n', m_scanPos)) != std::string::npos) {
            std::string line = m_text.substr(m_scanPos, end - m_scanPos);
            m_scanPos = end + 1;
            if (line.find(needle) != std::string::npos) return line;
        }
        const int left = MillisecondsLeft(deadline);
        if (left == 0 || !ReadSome(left)) {
            // A failed read alone does not end the wait: an interrupted poll comes here too, with
            // time left and the pipe open.
            if (m_fd < 0 || MillisecondsLeft(deadline) == 0) return std::nullopt;
        }
    }
}

bool CChildProcess::Signal(int signal) const {
    return m_pid > 0 && !m_reaped && kill(m_pid, signal) == 0;
}

std::optional<int> CChildProcess::WaitExit(int timeoutMs) {
    if (m_pid <= 0) return std::nullopt;
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    // Once reaped, later calls skip this loop and return the stored status. When the output has
    // ended but the child still runs, reads return at once, so the loop sleeps instead of
    // spinning.
    while (!m_reaped) {
        pid_t r = waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            m_reaped = true;
            if (WIFEXITED(status)) m_exitStatus = WEXITSTATUS(status);
            break;
        }
        if (MillisecondsLeft(deadline) == 0) return std::nullopt;
        // Keep the pipe drained so the child is never stuck writing its log.
        if (!ReadSome(10) && m_fd < 0) usleep(10 * 1000);
    }
    // What the child wrote just before it ended may still be in the pipe. The zero timeout keeps
    // this from blocking if a process it left behind holds the other end.
    while (ReadSome(0)) {
    }
    return m_exitStatus;
}
