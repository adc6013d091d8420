#include "engine/run/FreeNames.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <unordered_map>

#include "platform/CaseFold.h"
#include "platform/StagedCopy.h"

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
