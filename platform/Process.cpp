#include "platform/Process.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Path.h"

extern char** environ;

namespace {

std::int64_t MonotonicMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void Reap(pid_t pid, ProcessResult& result) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return;
    }
    if (WIFEXITED(status)) {
        result.exited = true;
        result.exitStatus = WEXITSTATUS(status);
    }
}

// Waits for the child to end within the limit; false when the limit passed first.
bool WaitWithin(pid_t pid, int timeoutMs) {
    const std::int64_t deadline = MonotonicMs() + timeoutMs;
    const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidFd >= 0) {
        // A pidfd turns readable when the process ends: no polling loop.
        int rc = -1;
        do {
            const std::int64_t left = deadline - MonotonicMs();
            pollfd pfd{pidFd, POLLIN, 0};
            rc = ::poll(&pfd, 1, left > 0 ? static_cast<int>(left) : 0);
        } while (rc < 0 && errno == EINTR);
        ::close(pidFd);
        if (rc >= 0) return rc > 0;
    }
    // Kernels without pidfd (or a poll that failed): look in short steps.
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid)
            return true;
        if (MonotonicMs() >= deadline) return false;
        const timespec step{0, 5 * 1000 * 1000};
        ::nanosleep(&step, nullptr);
    }
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, int timeoutMs) {
    ProcessResult result;
    if (argv.empty() || argv[0].empty()) return result;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    // The child starts with no signal blocked and every signal at its default: a caller that
    // blocks signals for a signalfd, or ignores SIGPIPE, must not pass that on.
    posix_spawnattr_t attr;
    ::posix_spawnattr_init(&attr);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attr, &none);
    ::posix_spawnattr_setsigdefault(&attr, &all);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    // glibc reports a failed exec (missing file, not executable) as this call's error.
    const int rc = ::posix_spawn(&pid, args[0], nullptr, &attr, args.data(), environ);
    ::posix_spawnattr_destroy(&attr);
    if (rc != 0) return result;
    result.started = true;

    if (timeoutMs >= 0 && !WaitWithin(pid, timeoutMs)) {
        ::kill(pid, SIGKILL);
        result.timedOut = true;
    }
    Reap(pid, result);
    return result;
}

std::string ExecutablePath() {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return {};
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string ExecutableDirectory() {
    return DirName(ExecutablePath());
}

std::string WorkingDirectory() {
    std::vector<char> buffer(4096);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) return "./";
        buffer.resize(buffer.size() * 2);
    }
    std::string dir(buffer.data());
    if (dir.empty() || dir.back() != '/') dir.push_back('/');
    return dir;
}
