#include "platform/TemporaryOwner.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string_view>

namespace {

constexpr std::size_t kHashDigits = 12;

// The first line of a small file, without its line feed; empty when it cannot be read.
std::string FirstLine(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char buffer[1024];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (got <= 0) return {};
    std::string text(buffer, static_cast<std::size_t>(got));
    return text.substr(0, text.find('\n'));
}

// 48 bits of FNV-1a, in hex: enough to tell machines and boots apart, short enough for a name.
std::string ShortHash(std::string_view text) {
    std::uint64_t h = 14695981039346656037ull;
    for (const char c : text) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    char out[kHashDigits + 1];
    std::snprintf(out, sizeof out, "%012llx", static_cast<unsigned long long>(h & 0xFFFFFFFFFFFFull));
    return out;
}

// The start time of process `pid` (clock ticks after boot, field 22 of its stat): 0 and errno
// when it cannot be read (ENOENT: there is no such process).
std::uint64_t StartTimeOf(const std::string& pid) {
    const std::string path = "/proc/" + pid + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buffer[4096];
    const ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
    const int error = errno;
    ::close(fd);
    if (got <= 0) {
        // A process that ended between the open and the read reads as nothing.
        errno = got == 0 ? ENOENT : error;
        return 0;
    }
    const std::string_view text(buffer, static_cast<std::size_t>(got));
    // The command name in parentheses may hold spaces; the fields count from after its end.
    std::size_t at = text.rfind(')');
    if (at == std::string_view::npos) {
        errno = EINVAL;
        return 0;
    }
    ++at;
    for (int field = 2; field < 22; ++field) {
        at = text.find(' ', at);
        if (at == std::string_view::npos) {
            errno = EINVAL;
            return 0;
        }
        ++at;
    }
    std::uint64_t start = 0;
    const auto [end, ec] = std::from_chars(text.data() + at, text.data() + text.size(), start);
    if (ec != std::errc() || end == text.data() + at) {
        errno = EINVAL;
        return 0;
    }
    return start;
}

// The machine (with the process namespace, whose numbers the pid means something in) and the boot.
struct CWhere {
    std::string machine;
    std::string boot;
};

const CWhere& Here() {
    static const CWhere here = [] {
        CWhere w;
        std::string machine = FirstLine("/etc/machine-id");
        if (machine.empty()) machine = FirstLine("/var/lib/dbus/machine-id");
        char ns[64] = {};
        const ssize_t n = ::readlink("/proc/self/ns/pid", ns, sizeof ns - 1);
        const std::string boot = FirstLine("/proc/sys/kernel/random/boot_id");
        if (machine.empty() || n <= 0 || boot.empty()) return w;
        w.machine = ShortHash(machine + "/" + std::string(ns, static_cast<std::size_t>(n)));
        w.boot = ShortHash(boot);
        return w;
    }();
    return here;
}

bool AllDigits(std::string_view text) {
    if (text.empty() || text.size() > 20) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

bool AllHex(std::string_view text) {
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace

std::string OwnTemporaryTag() {
    // Worked out once per process; a child made by fork works out its own.
    static std::mutex mutex;
    static pid_t taggedPid = 0;
    static std::string tag;
    const std::lock_guard<std::mutex> hold(mutex);
    const pid_t self = ::getpid();
    if (taggedPid != self) {
        taggedPid = self;
        tag.clear();
        const CWhere& here = Here();
        const std::string pid = std::to_string(self);
        const std::uint64_t start = here.machine.empty() ? 0 : StartTimeOf(pid);
        if (start != 0) tag = "w" + here.machine + here.boot + "p" + pid + "s" + std::to_string(start);
    }
    return tag;
}

ETemporaryOwner OwnerOfTemporary(const std::string& name) {
    constexpr std::string_view kSuffix = ".tmp";
    if (!name.starts_with(".quillarc.") || !name.ends_with(kSuffix)) return ETemporaryOwner::Unknown;
    const std::string_view stem = std::string_view(name).substr(0, name.size() - kSuffix.size());
    const std::size_t dot = stem.rfind('.');
    const std::string_view tag = stem.substr(dot + 1);
    // "w" + machine + boot + "p" + pid + "s" + start.
    if (tag.size() < 1 + 2 * kHashDigits + 4 || tag[0] != 'w') return ETemporaryOwner::Unknown;
    const std::string_view machine = tag.substr(1, kHashDigits);
    const std::string_view boot = tag.substr(1 + kHashDigits, kHashDigits);
    const std::string_view rest = tag.substr(1 + 2 * kHashDigits);
    const std::size_t s = rest.find('s');
    if (rest[0] != 'p' || s == std::string_view::npos) return ETemporaryOwner::Unknown;
    const std::string_view pid = rest.substr(1, s - 1);
    const std::string_view start = rest.substr(s + 1);
    if (!AllHex(machine) || !AllHex(boot) || !AllDigits(pid) || !AllDigits(start))
        return ETemporaryOwner::Unknown;

    const CWhere& here = Here();
    if (here.machine.empty() || machine != here.machine) return ETemporaryOwner::Unknown;
    // The same machine started again since: every process of that boot has ended.
    if (boot != here.boot) return ETemporaryOwner::Gone;
    errno = 0;
    const std::uint64_t running = StartTimeOf(std::string(pid));
    if (running == 0) return errno == ENOENT ? ETemporaryOwner::Gone : ETemporaryOwner::Unknown;
    // Another process took the number since.
    std::uint64_t wanted = 0;
    std::from_chars(start.data(), start.data() + start.size(), wanted);
    return running == wanted ? ETemporaryOwner::Alive : ETemporaryOwner::Gone;
}
