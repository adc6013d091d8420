#include "engine/run/FreeNames.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <string_view>
#include <unordered_map>

#include "engine/run/BackupRun.h"
#include "platform/CaseFold.h"
#include "platform/StagedCopy.h"
#include "platform/Utf8.h"

namespace {

// Near the longest name, a numbered name is made by cutting the stem, which the digit rule below
// does not foresee.
constexpr std::size_t kLongName = 240;

}  // namespace

std::string NameKey(std::string_view name) {
    // Most names are ASCII, whose letters the case rule maps as the C locale does: no decoding.
    std::string key(name);
    for (char& c : key) {
        if (static_cast<unsigned char>(c) >= 0x80) return UpperCaseUtf8(name);
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return key;
}

std::vector<char> NamesSureToBeFree(const CFileRecordArray& records,
                                    const std::unordered_set<std::string>& taken,
                                    std::vector<std::string>* keysOut) {
    const std::size_t n = records.GetSize();
    std::vector<std::string> own;
    std::vector<std::string>& keys = keysOut != nullptr ? *keysOut : own;
    keys.assign(n, std::string());
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& path = records[i].m_strPath;
        const std::size_t slash = path.rfind('/');
        keys[i] = NameKey(slash == std::string::npos ? std::string_view(path)
                                                     : std::string_view(path).substr(slash + 1));
    }
    // Views of `keys`, which stays as it is from here on.
    std::unordered_map<std::string_view, int> count;
    count.reserve(n);
    for (const std::string& key : keys) ++count[key];
    const auto isTaken = [&](std::string_view key) {
        return !taken.empty() && taken.count(std::string(key)) != 0;
    };
    std::vector<char> free(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& key = keys[i];
        if (key.size() + 1 > kLongName || count.find(key)->second > 1 || isTaken(key)) continue;
        // "A.DOC12" is what "a.doc" or "a.doc1" becomes when its own name is taken.
        std::string_view stem = key;
        bool reachable = false;
        while (!reachable && !stem.empty() && stem.back() >= '0' && stem.back() <= '9') {
            stem.remove_suffix(1);
            reachable = count.count(stem) != 0 || isTaken(stem);
        }
        free[i] = reachable ? 0 : 1;
    }
    return free;
}

bool NameTaken(const CTargetFolder& folder, const std::string& name) {
    struct stat st {};
    return ::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

std::string NumberedName(const std::string& name, std::uint64_t n, std::size_t maxBytes) {
    const std::string digits = std::to_string(n);
    if (name.size() + digits.size() <= maxBytes) return name + digits;

    const std::size_t excess = name.size() + digits.size() - maxBytes;
    // Cuts the first `length` bytes back to `length - excess`, never inside a UTF-8 character.
    auto keepOf = [&](std::size_t length) -> std::size_t {
        if (length <= excess) return 0;
        return Utf8CutLength(std::string_view(name).substr(0, length), length - excess);
    };

    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos) {
        // The extension stays, so the copy keeps its type; a stem cut away whole would leave a
        // hidden name, so then the whole name is cut instead.
        const std::size_t keep = keepOf(dot);
        if (keep > 0) return name.substr(0, keep) + name.substr(dot) + digits;
    }
    return name.substr(0, keepOf(name.size())) + digits;
}
