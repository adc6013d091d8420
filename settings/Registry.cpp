#include "settings/Registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/Folders.h"
#include "platform/Path.h"

namespace {

constexpr const char* kCreateKeyError = "RegCreateKey Error";
constexpr const char* kValueFile = "@";

// The key's path below the root, one component per level. Both "/" and "\" separate levels (key
// names never contain either); empty levels are skipped, "." and ".." are refused, so a key can never
// lead out of the hive.
bool SplitKey(const std::string& key, std::vector<std::string>& levels) {
    std::string level;
    auto flush = [&]() {
        if (level.empty()) return true;
        if (level == "." || level == "..") return false;
        levels.push_back(level);
        level.clear();
        return true;
    };
    for (const char c : key) {
        if (c == '/' || c == '\\') {
            if (!flush()) return false;
        } else if (c == '\0') {
            return false;
        } else {
            level.push_back(c);
        }
    }
    return flush();
}

// Creates root/key/name level by level as needed and gives its folder; false when it cannot.
bool CreateKey(const std::string& root, const std::string& key, const std::string& name,
               std::string& folder) {
    std::vector<std::string> levels;
    if (!SplitKey(key, levels) || !SplitKey(name, levels)) return false;
    folder = root;
    for (const std::string& level : levels) folder = JoinPath(folder, level);
    // Private folders: the hive holds the user's settings only.
    return MakeFolders(folder, 0700) == 0;
}

}  // namespace

CRegistryHive::CRegistryHive(std::string rootFolder, RegErrorReporter reporter)
    : m_root(std::move(rootFolder)), m_reporter(std::move(reporter)) {}

std::string CRegistryHive::DefaultRoot() {
    std::string config;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // Relative values are ignored, as the base-directory rules ask.
    if (xdg != nullptr && xdg[0] == '/') {
        config = xdg;
    } else {
        const char* home = std::getenv("HOME");
        std::string homeDir = (home != nullptr && home[0] != '\0') ? home : "";
        if (homeDir.empty()) {
            struct passwd pwd {};
            struct passwd* result = nullptr;
            char buffer[4096];
            if (getpwuid_r(getuid(), &pwd, buffer, sizeof buffer, &result) == 0 && result != nullptr) {
                homeDir = result->pw_dir;
            }
        }
        config = JoinPath(homeDir, ".config");
    }
    return JoinPath(JoinPath(config, "Quillarc"), "registry");
}

bool CRegistryHive::WriteRegString(const std::string& key, const std::string& name,
                                   const std::string& value) const {
    // A value the reader could not return whole (or that a zero byte would cut) is refused rather than
    // stored cut: a cut path is a wrong path. The old value stays.
    std::string folder;
    const bool storable = value.size() <= kRegValueMaxChars && value.find('\0') == std::string::npos;
    if (!storable || !CreateKey(m_root, key, name, folder)) {
        if (m_reporter) m_reporter(kCreateKeyError);
        return false;
    }
    std::string bytes = value;
    bytes.push_back('\0');
    if (!ReplaceFileAtomically(JoinPath(folder, kValueFile), bytes, 0600).ok()) {
        if (m_reporter) m_reporter(kCreateKeyError);
        return false;
    }
    return true;
}

std::string CRegistryHive::ReadRegString(const std::string& key, const std::string& name) const {
    std::string keyFolder;
    if (!CreateKey(m_root, key, "", keyFolder)) return {};
    std::vector<std::string> nameLevels;
    if (!SplitKey(name, nameLevels)) return {};
    std::string file = keyFolder;
    for (const std::string& level : nameLevels) file = JoinPath(file, level);
    file = JoinPath(file, kValueFile);

    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) return {};
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return {};
    }
    // The read buffer holds 249 characters and the zero byte; one byte more tells a value that is
    // too long, which reads as empty (as the platform's read fails then) rather than cut.
    char buffer[kRegValueMaxChars + 2];
    std::size_t size = 0;
    while (size < sizeof buffer) {
        const ssize_t n = read(fd, buffer + size, sizeof buffer - size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            return {};
        }
        if (n == 0) break;
        size += static_cast<std::size_t>(n);
    }
    close(fd);
    return RegValueText(std::string_view(buffer, size));
}

std::string RegValueText(std::string_view bytes) {
    // The text ends at its zero byte; a value stored without one is taken whole.
    const std::size_t nul = bytes.find('\0');
    if (nul != std::string_view::npos) bytes = bytes.substr(0, nul);
    if (bytes.size() > kRegValueMaxChars) return {};
    return std::string(bytes);
}
