/*
 * Finds a lock's holder by matching the file's device and inode against the kernel's lock list,
 * then names that process for a message. The answer is a snapshot: the holder may let go or exit
 * before its name is read.
 */
#include "service/LockHolder.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <sstream>

std::optional<pid_t> LockHolder(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    std::ifstream locks("/proc/locks");
    std::string line;
    // "1: FLOCK  ADVISORY  WRITE 1234 fd:01:5678 0 EOF"; a waiter's line has "->" after the number.
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, device;
        long pid = 0;
        // A waiter's line has "->" as its second field, so it is skipped here and only holders are
        // considered.
        if (!(fields >> number >> kind) || kind != "FLOCK") continue;
        if (!(fields >> mode >> access >> pid >> device)) continue;
        unsigned major = 0, minor = 0;
        std::uintmax_t inode = 0;
        // Device numbers are hexadecimal, the inode decimal: "fd:01:5678" is major 253, minor 1,
        // inode 5678.
        if (std::sscanf(device.c_str(), "%x:%x:%ju", &major, &minor, &inode) != 3) continue;
        if (major == ::major(st.st_dev) && minor == ::minor(st.st_dev) && inode == st.st_ino && pid > 0)
            return static_cast<pid_t>(pid);
    }
    return std::nullopt;
}

std::string ProcessName(pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

std::string DescribeLockHolder(pid_t pid, const std::string& name) {
    const std::string number = std::to_string(pid);
    if (name == "QuillarcBackup")
        return "held by the window's backup run (" + name + ", process " + number + ")";
    return "held by process " + number + (name.empty() ? "" : " (" + name + ")");
}
