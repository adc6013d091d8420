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

bool EndsInDigit(const std::string& text) {
    return !text.empty() && text.back() >= '0' && text.back() <= '9';
}

}  // namespace

std::string NameKey(const std::string& typeFolder, const std::string& name) {
    return typeFolder + "/" + UpperCaseUtf8(name);
}

std::vector<char> NamesSureToBeFree(const CFileRecordArray& records, const std::string& typeFolder,
                                    const std::unordered_set<std::string>& taken) {
    std::vector<std::string> keys(records.GetSize());
    std::unordered_map<std::string, int> count;
    for (std::size_t i = 0; i < records.GetSize(); ++i) {
        keys[i] = NameKey(typeFolder, records[i].GetFileName());
        ++count[keys[i]];
    }
    const auto known = [&](const std::string& key) { return count.count(key) != 0 || taken.count(key) != 0; };
    std::vector<char> free(records.GetSize(), 0);
    for (std::size_t i = 0; i < records.GetSize(); ++i) {
        const std::string& key = keys[i];
        if (key.size() - typeFolder.size() > kLongName || count[key] > 1 || taken.count(key) != 0) continue;
        // "a.doc12" is what "a.doc" or "a.doc1" becomes when its own name is taken.
        std::string stem = key;
        bool reachable = false;
        while (!reachable && EndsInDigit(stem)) {
            stem.pop_back();
            reachable = known(stem);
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
