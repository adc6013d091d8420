#pragma once

#include <string>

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
