#include "platform/Folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace {

// Calls `step(level, isLast)` for each non-empty level of `path` in order; stops at the first
// non-zero result and returns it.
template <typename Step>
int ForEachLevel(std::string_view path, Step step) {
    std::size_t pos = 0;
    while (pos < path.size()) {
        std::size_t slash = path.find('/', pos);
        if (slash == std::string_view::npos) slash = path.size();
        const std::string level(path.substr(pos, slash - pos));
        pos = slash + 1;
        if (level.empty()) continue;
        if (const int error = step(level)) return error;
    }
    return 0;
}

}  // namespace

int MakeFolders(const std::string& path, mode_t mode) {
    if (path.empty()) return ENOENT;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    std::string partial = path[0] == '/' ? "/" : "";
    return ForEachLevel(path, [&](const std::string& level) {
        partial += level;
        if (mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) return errno;
        if (stat(partial.c_str(), &st) != 0) return errno;
        partial += '/';
        return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    });
}

int OpenFoldersNoFollow(const std::string& path, mode_t mode, int& fd, bool& madeAny) {
    fd = -1;
    madeAny = false;
    const bool absolute = !path.empty() && path[0] == '/';
    int current = open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (current < 0) return errno;
    const int error = ForEachLevel(path, [&](const std::string& level) {
        // O_PATH: a level the user may only pass through (no read right) is still usable.
        int flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
        if (mkdirat(current, level.c_str(), mode) == 0) {
            madeAny = true;
        } else if (errno != EEXIST) {
            return errno;
        }
        // Inside a level made here, nothing can be the user's own: no link is followed there.
        if (madeAny) flags |= O_NOFOLLOW;
        const int next = openat(current, level.c_str(), flags);
        if (next < 0) return errno;
        close(current);
        current = next;
        return 0;
    });
    if (error != 0) {
        close(current);
        return error;
    }
    fd = current;
    return 0;
}
