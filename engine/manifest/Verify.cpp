#include "engine/manifest/Verify.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <unordered_set>
#include <vector>

#include "engine/AbortFlag.h"
#include "engine/manifest/Manifest.h"
#include "engine/manifest/SetFolder.h"
#include "engine/manifest/SetListing.h"
#include "engine/manifest/StaleTemporaries.h"

namespace {

// The problems of one set, named up to a limit and counted past it.
class CSetProblems {
public:
    CSetProblems(const CRecoveryLog& log, const std::string& setFolder)
        : m_log(log), m_setFolder(setFolder) {}
    void Name(const std::string& line) {
        if (m_log && m_count++ < kProblemsNamed) m_log(line);
    }
    ~CSetProblems() {
        if (m_log && m_count > kProblemsNamed)
            m_log(m_setFolder + ": " + std::to_string(m_count - kProblemsNamed) + " more problems not named");
    }
    CSetProblems(const CSetProblems&) = delete;
    CSetProblems& operator=(const CSetProblems&) = delete;

private:
    const CRecoveryLog& m_log;
    const std::string& m_setFolder;
    std::uint64_t m_count = 0;
};

// Checks one copy against its line.
void CheckCopy(const CSetFolderFd& set, const std::string& path, const CManifestEntry& entry, bool recorded,
               bool withCatalogue, CVerifyReport& report, CSetProblems& problems) {
    ECopyKind kind = ECopyKind::Copy;
    int error = 0;
    const COwnedFd copy = set.OpenCopy(entry.row.backupPath, kind, error);
    if (kind == ECopyKind::Missing) {
        // Without a row, the line was written for a copy that never got its name.
        if (!recorded && withCatalogue) return;
        ++report.missing;
        problems.Name("Missing: " + path);
        return;
    }
    ++report.checked;
    CContentHash hash;
    std::uint64_t size = 0;
    if (kind == ECopyKind::NotACopy) {
        // A link where a type folder or a copy should be leads out of the set: it is not read.
        ++report.damaged;
        problems.Name("Damaged: " + path + " (a link or not a regular file, not read)");
    } else if (kind == ECopyKind::Unreadable || (error = HashOpenFile(copy.get(), hash, size)) != 0) {
        ++report.damaged;
        problems.Name("Damaged: " + path + " (" + std::strerror(error) + ")");
    } else if (size != entry.size || !(hash == entry.hash)) {
        ++report.damaged;
        problems.Name("Damaged: " + path);
    } else {
        ++report.sound;
    }
}

// What stands in the set's folders besides the copies its lines named: rows without a line, and
// copies or links that nothing names. `rows` holds the set's rows by their path inside the set,
// with whether a line named them.
void CheckUnnamed(const CSetFolderFd& set, const std::string& setFolder, bool manifestFound,
                  const std::map<std::string, bool>& rows, const std::unordered_set<std::string>& named,
                  CVerifyReport& report, CSetProblems& problems) {
    const std::string noLine =
        manifestFound ? "No manifest line, not checked: " : "No manifest, not checked: ";
    for (const auto& [inSet, lined] : rows) {
        if (lined) continue;
        if (set.StatCopy(inSet) == ECopyKind::Missing) {
            ++report.missing;
            problems.Name("Missing: " + setFolder + inSet);
        } else {
            ++report.unchecked;
            problems.Name(noLine + setFolder + inSet);
        }
    }
    std::vector<std::string> types, copies, links;
    set.ListTypes(types, &links);
    for (const std::string& link : links) {
        ++report.unchecked;
        problems.Name("A link, not a folder of the set, not read: " + setFolder + link);
    }
    for (const std::string& type : types) {
        set.ListCopies(type, copies, &links);
        for (const std::string& name : copies) {
            const std::string inSet = type + "/" + name;
            if (named.count(inSet) != 0 || rows.count(inSet) != 0) continue;
            ++report.unchecked;
            problems.Name(noLine + setFolder + inSet);
        }
        for (const std::string& name : links) {
            const std::string inSet = type + "/" + name;
            if (named.count(inSet) != 0 || rows.count(inSet) != 0) continue;
            ++report.unchecked;
            problems.Name("A link, not a copy, not read: " + setFolder + inSet);
        }
    }
}

}  // namespace

CVerifyReport VerifySets(const std::string& folder, const std::string& stamp, CCatalogue* catalogue,
                         const CRecoveryLog& log, const CRecoveryProgress& progress,
                         const std::atomic<int>* abortFlag) {
    CVerifyReport report;
    std::string backupFolder;
    std::vector<std::string> stamps;
    report.folderRead = ReadBackupSets(folder, log, backupFolder, stamps);
    if (!report.folderRead) return report;
    if (!stamp.empty()) {
        const bool found = std::find(stamps.begin(), stamps.end(), stamp) != stamps.end();
        stamps.assign(found ? 1 : 0, stamp);
        if (!found) {
            report.stampFound = false;
            if (log) log("No backup set " + stamp + " in " + backupFolder);
            return report;
        }
    }
    // Leftovers of runs that were cut off would be taken for nothing, but fill the disk.
    report.temporariesRemoved = RemoveStaleTemporaries(backupFolder, log);

    // The bytes to read, so the progress line can say how far it is; the manifests are small
    // beside the copies, so reading them twice costs little.
    std::uint64_t total = 0;
    for (const std::string& s : stamps)
        ReadManifest(
            backupFolder + s + "/", s, [&](const CManifestEntry& e) { total += e.size; }, nullptr);
    std::uint64_t done = 0;
    if (progress) progress(0, total);

    const CBackupFolderFd backup(backupFolder);
    for (const std::string& s : stamps) {
        if (Aborted(abortFlag)) break;
        ++report.sets;
        const std::string setFolder = backupFolder + s + "/";
        CSetProblems problems(log, setFolder);
        const CSetFolderFd set(backup, s);
        if (!set.ok()) {
            ++report.setsUnread;
            problems.Name("Unable to read the backup set " + setFolder + " (" + std::strerror(set.error()) +
                          ")");
            continue;
        }
        // The set's rows by the copy's path inside the set, whatever spelling of the backup folder
        // they were made under; the value tells whether a line named the copy.
        std::map<std::string, bool> rows;
        if (catalogue != nullptr &&
            !catalogue->ReadBackupPaths(s,
                                        [&](const std::string& path) {
                                            if (std::string inSet = PathInSet(path, s); !inSet.empty())
                                                rows.emplace(std::move(inSet), false);
                                        }) &&
            log)
            log("Unable to read the catalogue's rows of " + s + ": " + catalogue->LastError());
        std::unordered_set<std::string> named;
        const CManifestReadResult read = ReadManifest(
            setFolder, s,
            [&](const CManifestEntry& entry) {
                if (Aborted(abortFlag)) return;
                named.insert(entry.row.backupPath);
                const auto row = rows.find(entry.row.backupPath);
                const bool recorded = row != rows.end();
                if (recorded) row->second = true;
                CheckCopy(set, setFolder + entry.row.backupPath, entry, recorded, catalogue != nullptr,
                          report, problems);
                done += entry.size;
                if (progress) progress(done, total);
            },
            [&](std::uint64_t line, const std::string& why) {
                ++report.badLines;
                problems.Name(setFolder + kManifestFileName + ": line " + std::to_string(line) +
                              " skipped, " + why);
            });
        if (Aborted(abortFlag)) break;
        if (read.live) {
            // Its copies and rows are still being recorded; the next check reads it.
            ++report.setsLive;
            problems.Name("A run is writing the backup set " + setFolder + " now; it was not checked");
            continue;
        }
        CheckUnnamed(set, setFolder, read.found, rows, named, report, problems);
    }
    report.aborted = Aborted(abortFlag);
    return report;
}

std::string DescribeVerify(const CVerifyReport& r) {
    return std::to_string(r.sets) + " backup sets, " + std::to_string(r.checked) + " copies checked, " +
           std::to_string(r.sound) + " sound, " + std::to_string(r.damaged) + " damaged, " +
           std::to_string(r.missing) + " missing, " + std::to_string(r.unchecked) + " without a hash, " +
           std::to_string(r.badLines) + " manifest lines skipped" +
           (r.setsUnread != 0 ? ", " + std::to_string(r.setsUnread) + " sets unreadable" : std::string()) +
           (r.setsLive != 0 ? ", " + std::to_string(r.setsLive) + " sets being written" : std::string()) +
           (r.aborted ? ", stopped early" : "");
}
