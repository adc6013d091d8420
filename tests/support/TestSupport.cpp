/*
 * Gives tests a controlled surrounding: throwaway folders and mounts, a hand-moved clock, a
 * temporary time zone and small file helpers. The classes make their change in the constructor and
 * undo it in the destructor, so a test that returns early still cleans up. TmpfsMount builds on
 * TempDir and must unmount before its folder is removed. The helpers for very deep trees work
 * through folder descriptors, because the full path may be too long for a system call.
 */
#include "tests/support/TestSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace testsupport {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/quillarc-test-XXXXXX";
    // mkdtemp writes the final name over the X's in place, so it needs the string's own buffer;
    // afterwards tmpl is the real path.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed: " + std::string(strerror(errno)));
    m_path = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Files made read-only or folders made unlistable by a test must not stop the cleanup.
    for (auto it =
             fs::recursive_directory_iterator(m_path, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // The mode is restored before the iterator steps into the folder, so its contents can be
        // listed. Links are left out because chmod follows them and would change a target outside
        // the tree.
        if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0700);
    }
    // The error_code form keeps a failed removal from throwing out of the destructor.
    fs::remove_all(m_path, ec);
}

std::string TempDir::operator/(const std::string& relative) const {
    return m_path + "/" + relative;
}

TmpfsMount::TmpfsMount(const std::string& size, bool readOnly) {
    const std::string options = "size=" + size;
    m_mounted = mount("tmpfs", m_dir.path().c_str(), "tmpfs", readOnly ? MS_RDONLY : 0, options.c_str()) == 0;
}

TmpfsMount::~TmpfsMount() {
    // Runs before m_dir is destroyed, so the folder is no longer a mount point when it is removed.
    // MNT_DETACH works even while a file on the mount is still open.
    if (m_mounted) umount2(m_dir.path().c_str(), MNT_DETACH);
}

void TmpfsMount::Fill(const std::string& name) {
    const std::string file = m_dir.path() + "/" + name;
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::string block(4096, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    // Small writes to take the last partial block.
    while (write(fd, "f", 1) > 0) {
    }
    close(fd);
}

// Time is kept in milliseconds so that short sleeps add up: from 10 s, two sleeps of 600 ms give
// 11200, which Now() reports as 11.
FixedClock::FixedClock(TimeSeconds now) : m_nowMs(now * 1000) {}

TimeSeconds FixedClock::Now() const {
    std::lock_guard lock(m_mutex);
    return m_nowMs / 1000;
}

std::uint32_t FixedClock::TickCount() const {
    std::lock_guard lock(m_mutex);
    return m_ticks;
}

// Returns at once; only the numbers move. The tick count is 32 bits wide and wraps to 0, while the
// wall time does not.
void FixedClock::Sleep(std::uint32_t milliseconds) {
    std::lock_guard lock(m_mutex);
    m_sleeps.push_back(milliseconds);
    m_nowMs += milliseconds;
    m_ticks += milliseconds;
}

// Changes the wall time only; the tick count stays, as when a user resets the system clock.
void FixedClock::Set(TimeSeconds now) {
    std::lock_guard lock(m_mutex);
    m_nowMs = now * 1000;
}

void FixedClock::Advance(std::uint32_t milliseconds) {
    std::lock_guard lock(m_mutex);
    m_nowMs += milliseconds;
    m_ticks += milliseconds;
}

std::vector<std::uint32_t> FixedClock::Sleeps() const {
    std::lock_guard lock(m_mutex);
    return m_sleeps;
}

ScopedTimeZone::ScopedTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) {
        // Kept apart from m_old so that an unset TZ is unset again, not left as an empty string.
        m_had = true;
        m_old = old;
    }
    setenv("TZ", tz, 1);
    tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
    if (m_had)
        setenv("TZ", m_old.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// lstat looks at the link itself, so a link whose target is gone still counts as existing.
bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

std::set<std::string> FolderNames(const std::string& folder) {
    std::set<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.insert(name);
        }
        closedir(dir);
    }
    return names;
}

void MakeDirs(const std::string& path) {
    fs::create_directories(path);
}

void SetMtime(const std::string& path, TimeSeconds t) {
    struct timespec times[2] = {{t, 0}, {t, 0}};
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("utimensat " + path);
}

TimeSeconds Mtime(const std::string& path) {
    struct stat st {};
    // A failure gives -1 instead of throwing, unlike SetMtime. Links are followed in both.
    if (stat(path.c_str(), &st) != 0) return -1;
    return st.st_mtim.tv_sec;
}

std::string AppDir() {
    const char* dir = std::getenv("QUILLARC_APP_DIR");
    return dir ? dir : "";
}

// Holds one folder open at a time and steps down from it, so neither path length nor depth uses up
// a system limit. Zero levels puts the file in base itself.
std::string MakeFolderChain(const std::string& base, const std::string& component, int levels,
                            const std::string& file, const std::string& bytes) {
    std::string path = base;
    int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < levels && fd >= 0; ++i) {
        ::mkdirat(fd, component.c_str(), 0755);
        // This open decides success: a folder that already exists is reused, and one that could
        // not be made yields -1, which ends the loop.
        const int next = ::openat(fd, component.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
        path += "/" + component;
    }
    if (fd < 0) return std::string();
    bool written = true;
    if (!file.empty()) {
        const int out = ::openat(fd, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        // A short write counts as a failure too, and the caller then gets an empty path.
        written = out >= 0 && ::write(out, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        if (out >= 0) ::close(out);
    }
    ::close(fd);
    return written ? path : std::string();
}

// With a 20-byte base and length 4096, 4076 / 201 + 1 gives 21 levels and a path of 20 + 21 * 201
// = 4241 bytes. A base already longer than length gets no levels.
std::string MakeDeepFolder(const std::string& base, std::size_t length, const std::string& file,
                           const std::string& bytes) {
    constexpr std::size_t kComponent = 200;
    // Enough levels of "/" + 200 bytes for the path to pass `length`.
    const std::size_t levels = base.size() > length ? 0 : (length - base.size()) / (kComponent + 1) + 1;
    return MakeFolderChain(base, std::string(kComponent, 'n'), static_cast<int>(levels), file, bytes);
}

void RemoveDeepTree(const std::string& path) {
    const std::string command = "rm -rf -- '" + path + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot remove " + path);
}

}  // namespace testsupport
