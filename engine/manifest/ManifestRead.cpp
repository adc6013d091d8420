#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/manifest/Manifest.h"
#include "engine/manifest/ManifestFile.h"

namespace {

// Calls `onLine` with each complete line (newline cut off) and its number, from the file's start;
// a line longer than kMaxManifestLine comes as `tooLong` without its text. Memory is bounded by
// one line. Returns 0 or the errno of a failed read; `cutOff` tells whether the file ended mid-line.
template <typename OnLine>
int ScanLines(int fd, bool& cutOff, OnLine&& onLine) {
    std::vector<char> buffer(1 << 20);
    std::string line;
    bool tooLong = false;
    std::uint64_t number = 0;
    off_t offset = 0;
    cutOff = false;
    for (;;) {
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) {
            cutOff = !line.empty() || tooLong;
            return 0;
        }
        offset += n;
        const char* p = buffer.data();
        const char* const end = p + n;
        while (p < end) {
            const char* nl =
                static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            const char* pieceEnd = nl ? nl : end;
            if (!tooLong) {
                if (line.size() + static_cast<std::size_t>(pieceEnd - p) > kMaxManifestLine) {
                    tooLong = true;
                    line.clear();
                } else {
                    line.append(p, pieceEnd);
                }
            }
            if (!nl) break;
            std::string_view text(line);
            // A manifest saved by an editor with CRLF endings reads as it was written.
            if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
            if (!onLine(++number, text, tooLong)) return 0;
            line.clear();
            tooLong = false;
            p = nl + 1;
        }
    }
}

}  // namespace

CManifestReadResult ReadManifest(const std::string& setFolder, const std::string& stamp,
                                 const std::function<void(const CManifestEntry&)>& onEntry,
                                 const std::function<void(std::uint64_t, const std::string&)>& onProblem) {
    CManifestReadResult result;
    const auto problem = [&](std::uint64_t line, const std::string& why) {
        ++result.problems;
        if (onProblem) onProblem(line, why);
    };
    const int fd = OpenManifest(setFolder);
    if (fd < 0) {
        if (errno != ENOENT) {
            result.found = true;
            result.error = errno;
            problem(0, std::string("cannot be opened: ") + std::strerror(errno));
        }
        return result;
    }
    result.found = true;
    // A writer holds its manifest locked while its run goes on: its copies are still being
    // recorded, so nothing of it is read now. A file system without locks has no live writers to
    // tell apart; it is read.
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        result.live = true;
        ::close(fd);
        return result;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        result.error = EINVAL;
        problem(0, "is not a regular file");
        ::close(fd);
        return result;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    // A copy is named at most once, right after its last line: an earlier line for the same copy
    // is an attempt that never got the name (a run cut off in the same second as the next). So a
    // first pass finds each copy's last line, and the second takes only that one.
    // Copies named twice are rare: the first pass keeps only a hash of each path, and only paths
    // whose hash comes more than once are told apart by their text, in a pass of their own.
    std::vector<std::size_t> hashes;
    const std::hash<std::string_view> hashOf;
    CManifestEntry entry;
    std::string reason;
    bool cutOff = false;
    bool known = true;
    int version = 0;
    int error = ScanLines(fd, cutOff, [&](std::uint64_t number, std::string_view line, bool tooLong) {
        if (number == 1) {
            version = tooLong                     ? 0
                      : line == kManifestHeader   ? 3
                      : line == kManifestHeaderV2 ? 2
                      : line == kManifestHeaderV1 ? 1
                                                  : 0;
            known = version != 0;
            return known;
        }
        if (!tooLong && ParseManifestEntry(line, stamp, entry, reason, version))
            hashes.push_back(hashOf(entry.row.backupPath));
        return true;
    });
    std::sort(hashes.begin(), hashes.end());
    std::vector<std::size_t> twice;
    for (std::size_t i = 1; i < hashes.size(); ++i)
        if (hashes[i] == hashes[i - 1] && (twice.empty() || twice.back() != hashes[i]))
            twice.push_back(hashes[i]);
    hashes = std::vector<std::size_t>();
    const auto maybeTwice = [&](const std::string& path) {
        return !twice.empty() && std::binary_search(twice.begin(), twice.end(), hashOf(path));
    };
    std::unordered_map<std::string, std::uint64_t> lastLine;
    if (error == 0 && !twice.empty()) {
        error = ScanLines(fd, cutOff, [&](std::uint64_t number, std::string_view line, bool tooLong) {
            if (number != 1 && !tooLong && ParseManifestEntry(line, stamp, entry, reason, version) &&
                maybeTwice(entry.row.backupPath))
                lastLine[entry.row.backupPath] = number;
            return number != 1 || known;
        });
    }
    if (error == 0) {
        error = ScanLines(fd, cutOff, [&](std::uint64_t number, std::string_view line, bool tooLong) {
            result.lines = number;
            if (number == 1) {
                if (!known)
                    problem(number, !tooLong && line.rfind("quillarc-manifest ", 0) == 0
                                        ? "is a manifest version this program does not know"
                                        : "is not a manifest's header");
                return known;
            }
            if (tooLong) {
                problem(number, "is longer than any line of a manifest");
                result.closed = false;
                return true;
            }
            if (IsEndLine(line)) {
                result.closed = true;
                return true;
            }
            result.closed = false;
            if (!ParseManifestEntry(line, stamp, entry, reason, version)) {
                problem(number, reason);
                return true;
            }
            // A run that restaged a copy (a full disk) or found its numbered name taken wrote a
            // later line for it; the later one is what the copy is.
            if (maybeTwice(entry.row.backupPath) && lastLine[entry.row.backupPath] != number) {
                ++result.superseded;
                return true;
            }
            ++result.entries;
            if (onEntry) onEntry(entry);
            return true;
        });
    }
    if (error != 0) {
        result.error = error;
        problem(result.lines + 1, std::string("cannot be read: ") + std::strerror(error));
    } else if (cutOff && known) {
        problem(result.lines + 1, "is cut off before its end");
        result.closed = false;
    }
    // A header cut off before its line feed is no header either.
    result.known = known && result.lines >= 1;
    if (result.known) result.version = version;
    ::close(fd);
    return result;
}
