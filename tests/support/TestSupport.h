#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/Clock.h"

namespace testsupport {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it at destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The folder, without a trailing "/".
    const std::string& path() const { return m_path; }
    // path() + "/" + relative.
    std::string operator/(const std::string& relative) const;

private:
    std::string m_path;
};

// A tmpfs of the given size mounted on a fresh folder; unmounted at destruction. Mounting needs
// root and a kernel that allows it: check ok() and GTEST_SKIP() otherwise.
class TmpfsMount {
public:
    explicit TmpfsMount(const std::string& size, bool readOnly = false);
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool ok() const { return m_mounted; }
    const std::string& path() const { return m_dir.path(); }
    // Fills the file system with one file until writes fail.
    void Fill(const std::string& name = ".filler");

private:
    TempDir m_dir;
    bool m_mounted = false;
};

// A clock whose time moves only when told: Sleep advances both the wall clock and the tick count
// and records the requested periods.
class FixedClock final : public IClock {
public:
    explicit FixedClock(TimeSeconds now = 1212392238 /* 2008-06-02 07:37:18 UTC */);
    TimeSeconds Now() const override;
    std::uint32_t TickCount() const override;
    void Sleep(std::uint32_t milliseconds) override;

    void Set(TimeSeconds now);
    void Advance(std::uint32_t milliseconds);
    std::vector<std::uint32_t> Sleeps() const;

private:
    mutable std::mutex m_mutex;
    std::int64_t m_nowMs;
    std::uint32_t m_ticks = 0;
    std::vector<std::uint32_t> m_sleeps;
};

// Sets TZ for the lifetime of the object (tzset), restoring the old value after.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* tz);
    ~ScopedTimeZone();

private:
    bool m_had = false;
    std::string m_old;
};

// Sets the process umask for a test's length.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : m_old(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_old); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t m_old;
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
// The names in a folder, "." and ".." left out; empty when it cannot be listed.
std::set<std::string> FolderNames(const std::string& folder);
void MakeDirs(const std::string& path);
// Sets a file's modification (and access) time.
void SetMtime(const std::string& path, TimeSeconds t);
TimeSeconds Mtime(const std::string& path);

// Makes folders with 200-byte names, one inside the other, below `base` (which must exist) until the
// path is longer than `length` bytes, each made relative to the one before, as a path past PATH_MAX
// cannot be made in one call. A non-empty `file` is written there holding `bytes`. Returns the
// innermost folder's path ("" on failure). Remove such a tree with RemoveDeepTree: the temporary
// folder's own cleanup cannot.
std::string MakeDeepFolder(const std::string& base, std::size_t length, const std::string& file = "",
                           const std::string& bytes = "");
// The same with `levels` folders named `component`: for trees deeper than the descriptor limit.
std::string MakeFolderChain(const std::string& base, const std::string& component, int levels,
                            const std::string& file = "", const std::string& bytes = "");
// Removes `path` and everything below it, however deep (rm walks relative to each folder).
void RemoveDeepTree(const std::string& path);

// The folder the built executables live in (ArkelleService, Support.ini).
std::string AppDir();

}  // namespace testsupport
