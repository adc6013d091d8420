#pragma once

#include <string>

// What an attempt on the lock found.
enum class ELockStatus {
    Acquired,       // the lock is ours now (or was free, for a probe)
    HeldElsewhere,  // another descriptor holds it
    Unusable,       // the file cannot be opened safely: no safe path, a link, not a regular file we own...
};

// The companion service's lock: "held" means an exclusive flock on an open descriptor of the file.
// The file itself is never unlinked: unlinking a file another process holds succeeds on Linux, and the
// next opener would lock a fresh file while the old holder still runs.
class CLockFile {
public:
    explicit CLockFile(std::string path);
    ~CLockFile();  // calls Release
    CLockFile(const CLockFile&) = delete;
    CLockFile& operator=(const CLockFile&) = delete;

    // True when this object now holds the lock.
    bool TryAcquire();
    // True when the lock cannot be taken now (another holder, or the file cannot be opened safely).
    bool IsHeldElsewhere();
    // Gives the lock back if this object holds it; the file stays.
    void Release();

    // TryAcquire with the reason for a failure.
    ELockStatus Acquire();
    // IsHeldElsewhere with the reason: Acquired means the lock was free (and was given back at once).
    ELockStatus Probe();

    bool IsHeld() const { return m_bHeld; }
    const std::string& GetPath() const { return m_strPath; }

private:
    std::string m_strPath;
    bool m_bHeld = false;
    int m_fd = -1;
};

// $XDG_RUNTIME_DIR/Arkelle.lock; where that is unset, /tmp/Arkelle-<uid>/Arkelle.lock, the folder
// created 0700 and checked to be a folder we own and not a link. Empty when no safe place exists.
std::string DefaultLockFilePath();
// folder + "/Arkelle.lock" after creating `folder` 0700 (one level) and checking that it is a folder we
// own and not a link (rights wider than 0700 are narrowed). Empty when that check fails.
std::string LockFilePathInPrivateFolder(const std::string& folder);
