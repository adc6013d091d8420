#pragma once

#include <sys/types.h>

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
    // Why the last Acquire or Probe found the lock Unusable ("a folder stands at its path", ...).
    const std::string& UnusableReason() const { return m_strUnusable; }

private:
    ELockStatus Lock(int* fdOut);

    std::string m_strPath;
    std::string m_strUnusable;
    bool m_bHeld = false;
    int m_fd = -1;
};

// "unusable lock file <path>: <why>", the one way every caller reports a lock it cannot use.
std::string UnusableLockLine(const std::string& path, const std::string& why);

// Where the user's lock file lies. `path` is always the place looked at; `problem` is empty when that
// place is safe to use and says why not otherwise.
struct CLockFileLocation {
    std::string path;
    std::string problem;
    bool ok() const { return problem.empty(); }
};

// Every process of one user must find the same lock, whatever its environment (a desktop session,
// cron, a login shell over ssh). The folder is, in this order:
//   1. $XDG_RUNTIME_DIR when it is an absolute path to a folder we own (on a normal login it is
//      /run/user/<uid>, so 1 and 2 agree). A set value that differs from /run/user/<uid> is still used:
//      the user (or a test) chose it on purpose; a value that is relative or not our folder is ignored,
//      which gives what a process without the variable finds.
//   2. <runUserBase>/<uid> when it exists; it must then be a real folder (not a link) that we own.
//   3. only where it does not exist, <tmpBase>/Arkelle-<uid>, created 0700 and checked to be a real
//      folder we own (our own with wider rights is narrowed). Someone else's folder there is refused.
// `xdgRuntimeDir` may be null (unset). The bases are "/run/user" and "/tmp" on the machine; tests pass
// folders of their own.
CLockFileLocation LocateLockFile(const char* xdgRuntimeDir, uid_t uid, const std::string& runUserBase,
                                 const std::string& tmpBase);
// LocateLockFile for this process: its environment, its uid and the machine's bases.
CLockFileLocation LocateLockFile();
// LocateLockFile().path when that place is usable, empty otherwise.
std::string DefaultLockFilePath();
// folder + "/Arkelle.lock" after creating `folder` 0700 (one level) and checking that it is a folder we
// own and not a link (rights wider than 0700 are narrowed). Empty when that check fails.
std::string LockFilePathInPrivateFolder(const std::string& folder);
