/*
 * Works on paths purely as text: no function here asks the file system, so links are not resolved
 * and a result need not exist.
 */
#include "platform/Path.h"

#include <algorithm>

std::string WithTrailingSlash(std::string path) {
    if (!path.empty() && path.back() != '/') path.push_back('/');
    return path;
}

// An empty folder gives `name` alone, still relative; a leading "/" in `name` is not merged, so
// "a" and "/b" give "a//b".
std::string JoinPath(std::string_view folder, std::string_view name) {
    std::string result(folder);
    if (!result.empty() && result.back() != '/') result.push_back('/');
    result.append(name);
    return result;
}

std::string BaseName(std::string_view path) {
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Keeping the "/" makes DirName + BaseName the original text again, and "/etc" gives "/", not an
// empty path.
std::string DirName(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

std::string PlainPath(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    std::size_t i = 0;
    while (i < path.size()) {
        if (path[i] == '/') {
            if (out.empty() || out.back() != '/') out += '/';
            ++i;
            continue;
        }
        // find gives npos for the last component; min turns that into the end of the text.
        const std::size_t end = std::min(path.find('/', i), path.size());
        const std::string_view part = path.substr(i, end - i);
        // A "." is dropped with the "/" after it.
        if (part == ".") {
            i = end + (end < path.size() ? 1 : 0);
            continue;
        }
        out.append(part);
        i = end;
    }
    return out;
}

// A NUL would cut the name short once passed on through c_str().
bool IsPlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}
