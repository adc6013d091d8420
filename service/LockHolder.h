#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

// Who holds the lock file at `path` now, found in the kernel's list of locks (/proc/locks) without
// taking the lock, so asking never postpones a due run. nullopt when nobody holds it (or the file is
// not there).
std::optional<pid_t> LockHolder(const std::string& path);

// The process's command name (/proc/<pid>/comm); empty when it cannot be read.
std::string ProcessName(pid_t pid);

// "held by the window's backup run (QuillarcBackup, process N)" for the window, which holds the lock
// only while it backs up; "held by process N (name)" for any other holder (the name left out when
// empty).
std::string DescribeLockHolder(pid_t pid, const std::string& name);
