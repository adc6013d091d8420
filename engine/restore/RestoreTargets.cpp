/*
 * Judges where a restore may write, working on path text and catalogue records without looking at
 * the disk. IsRestorableTarget comes first and rejects malformed targets or ones whose file name
 * doesn't fit the copy. CRestoreTrust then tells whether a target that passed is known, from what
 * Load read out of the catalogue, and UnknownTargetsText words the question about the others. The
 * order matters: IsInsideFolder compares bytes only, so a ".." part must have been ruled out
 * before.
 */
#include "engine/restore/RestoreTargets.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "engine/run/BackupRun.h"

namespace {

// The parts of `path` between its slashes; a leading slash gives no part of its own.
std::vector<std::string_view> PartsOf(std::string_view path) {
    std::vector<std::string_view> parts;
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    for (;;) {
        const std::size_t slash = path.find('/');
        // Empty parts are kept, so "/a//b" gives "a", "", "b" and "/" gives one empty part;
        // IsPlainPart then rejects such paths. The result is never empty, which parts.back() in
        // IsRestorableTarget relies on.
        parts.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

bool IsPlainPart(std::string_view part) {
    return !part.empty() && part != "." && part != "..";
}

std::string_view LastPart(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Whether `copyName` is `name`, or a name a run gave a copy of `name` to settle a clash.
bool IsCopyNameOf(std::string_view copyName, std::string_view name) {
    if (copyName == name) return true;
    // The number is the copy name's last digits; the stem before it may have been shortened.
    std::size_t digits = copyName.size();
    while (digits > 0 && copyName[digits - 1] >= '0' && copyName[digits - 1] <= '9') --digits;
    // Any split of the trailing digits may hold the number: "a1" numbered 2 is "a12".
    for (std::size_t start = digits; start < copyName.size(); ++start) {
        if (copyName[start] == '0') continue;  // numbers never start with a zero
        std::uint64_t n = 0;
        const char* first = copyName.data() + start;
        const char* last = copyName.data() + copyName.size();
        const auto [end, ec] = std::from_chars(first, last, n);
        // A run of digits too large for 64 bits is skipped, but a shorter split further right may
        // still fit.
        if (ec != std::errc() || end != last) continue;
        // The name is rebuilt from the number and compared whole, so digits alone never make a
        // match.
        if (NumberedName(std::string(name), n) == copyName) return true;
    }
    return false;
}

}  // namespace

bool IsRestorableTarget(std::string_view target, std::string_view backupPath) {
    if (target.empty() || target.front() != '/') return false;
    const std::vector<std::string_view> parts = PartsOf(target);
    if (!std::all_of(parts.begin(), parts.end(), IsPlainPart)) return false;
    return IsCopyNameOf(LastPart(backupPath), parts.back());
}

bool IsInsideFolder(std::string_view path, std::string_view folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
    if (folder.empty() || folder.front() != '/') return false;
    if (folder == "/") return path.size() > 1 && path.front() == '/';
    // The slash check keeps "/home/ab" out of "/home/a". The folder itself, with or without a
    // closing slash, is not inside.
    return path.size() > folder.size() + 1 && path.substr(0, folder.size()) == folder &&
           path[folder.size()] == '/';
}

std::string UnknownTargetsText(const std::vector<std::string>& targets, std::size_t shown) {
    std::string text = kUnknownTargetsIntro;
    const std::size_t named = std::min(targets.size(), shown);
    for (std::size_t i = 0; i < named; ++i) text += "\n" + targets[i];
    // With 7 targets and `shown` 5, five are listed, then "... and 2 more".
    if (targets.size() > named) text += "\n... and " + std::to_string(targets.size() - named) + " more";
    return text + "\n\n" + kUnknownTargetsQuestion;
}

bool CRestoreTrust::Load(CCatalogue& catalogue) {
    m_folders.clear();
    m_ownSets.clear();
    std::set<std::string> rebuilt;
    // The first failing read skips the later ones and leaves the members partly filled, so the
    // object must not be used for judging after false.
    const bool ok =
        catalogue.ReadSourceFolders([this](const std::string& folder) { m_folders.push_back(folder); }) &&
        catalogue.ReadRunStamps(ERunOrigin::Run,
                                [this](const std::string& stamp) { m_ownSets.insert(stamp); }) &&
        catalogue.ReadRunStamps(ERunOrigin::Rebuild,
                                [&rebuilt](const std::string& stamp) { rebuilt.insert(stamp); });
    // A stamp recorded under both origins ends up as not our own.
    for (const std::string& stamp : rebuilt) m_ownSets.erase(stamp);
    return ok;
}

bool CRestoreTrust::IsKnown(const std::string& target, const std::string& stamp) const {
    // Both conditions must hold; before a Load no set is listed, so every target is unknown.
    if (m_ownSets.count(stamp) == 0) return false;
    return std::any_of(m_folders.begin(), m_folders.end(),
                       [&target](const std::string& folder) { return IsInsideFolder(target, folder); });
}
