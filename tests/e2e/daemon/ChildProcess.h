#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

// A process started for a test with its own environment and working folder, its standard output and
// error read through one pipe. Output is read only when the test asks for it, so the child blocks on
// a full pipe meanwhile (the pipe is made small): a test can hold a run in the middle that way.
// A child still running at destruction is killed and reaped.
class CChildProcess {
public:
    CChildProcess() = default;
    ~CChildProcess();
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const std::string& workDir);

    // Reads until a line containing `needle` arrives after the lines already matched, and returns it
    // (without its line break). nullopt when the output ends or `timeoutMs` passes first.
    std::optional<std::string> WaitForLine(const std::string& needle, int timeoutMs);

    bool Signal(int signal) const;

    // Reads the output while waiting for the child to end; its exit status, or nullopt when it did
    // not exit (killed by a signal, or still running after `timeoutMs`).
    std::optional<int> WaitExit(int timeoutMs);

    // Everything read so far.
    const std::string& Output() const { return m_text; }

private:
    // One read of at most one page; false at the end of the output or after `timeoutMs` of silence.
    bool ReadSome(int timeoutMs);

    pid_t m_pid = -1;
    int m_fd = -1;
    bool m_reaped = false;
    std::optional<int> m_exitStatus;  // once reaped
    std::string m_text;
    std::size_t m_scanPos = 0;  // start of the first line not yet matched
};
