#pragma once

#include <string>
#include <vector>

struct ProcessResult {
    bool started = false;
    bool exited = false;    // ended by exit() (not by a signal)
    int exitStatus = -1;    // exit status when exited
    bool timedOut = false;  // the limit passed; the process was killed (SIGKILL) and reaped
};

// Starts argv[0] (a path, not searched on PATH) with posix_spawn, its environment and working folder
// inherited, and waits for it. timeoutMs < 0 waits without a limit.
ProcessResult RunProcess(const std::vector<std::string>& argv, int timeoutMs = -1);

// The directory of the running executable (from /proc/self/exe), ending in "/".
std::string ExecutableDirectory();

// The working folder, ending in "/" ("./" when it cannot be named).
std::string WorkingDirectory();

// The full path of the running executable.
std::string ExecutablePath();
