#include "engine/manifest/Verify.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "engine/AbortFlag.h"
#include "engine/manifest/Manifest.h"
#include "engine/manifest/SetListing.h"

namespace {

// The copy at `path`: 0 with its hash and size, or the errno (ENOENT: not there).
int HashCopy(const std::string& path, CContentHash& hash, std::uint64_t& size) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return errno == ELOOP ? EINVAL : errno;
    struct stat st {};
    int error = 0;
    if (::fstat(fd, &st) != 0)
        error = errno;
    else if (!S_ISREG(st.st_mode))
        error = EINVAL;
    else
        error = HashOpenFile(fd, hash, size);
    ::close(fd);
    return error;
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

    // The bytes to read, so the progress line can say how far it is; the manifests are small
    // beside the copies, so reading them twice costs little.
    std::uint64_t total = 0;
    for (const std::string& s : stamps)
        ReadManifest(
            backupFolder + s + "/", s, [&](const CManifestEntry& e) { total += e.size; }, nullptr);
    std::uint64_t done = 0;
    if (progress) progress(0, total);

    for (const std::string& s : stamps) {
        if (Aborted(abortFlag)) break;
        ++report.sets;
        const std::string setFolder = backupFolder + s + "/";
        std::unordered_set<std::string> rows;
        if (catalogue != nullptr &&
            !catalogue->ReadBackupPaths(s, [&](const std::string& path) { rows.insert(path); }) && log)
            log("Unable to read the catalogue's rows of " + s + ": " + catalogue->LastError());
        std::uint64_t named = 0;
        const auto name = [&](const std::string& line) {
            if (log && named++ < kProblemsNamed) log(line);
        };
        const CManifestReadResult read = ReadManifest(
            setFolder, s,
            [&](const CManifestEntry& entry) {
                if (Aborted(abortFlag)) return;
                const std::string path = setFolder + entry.row.backupPath;
                const bool recorded = rows.erase(path) != 0;
                CContentHash hash;
                std::uint64_t size = 0;
                const int error = HashCopy(path, hash, size);
                done += entry.size;
                if (progress) progress(done, total);
                if (error == ENOENT) {
                    // Without a row, the line was written for a copy that never got its name.
                    if (!recorded && catalogue != nullptr) return;
                    ++report.missing;
                    name("Missing: " + path);
                    return;
                }
                ++report.checked;
                if (error != 0) {
                    ++report.damaged;
                    name("Damaged: " + path + " (" + std::strerror(error) + ")");
                } else if (size != entry.size || !(hash == entry.hash)) {
                    ++report.damaged;
                    name("Damaged: " + path);
                } else {
                    ++report.sound;
                }
            },
            [&](std::uint64_t line, const std::string& why) {
                ++report.badLines;
                name(setFolder + kManifestFileName + ": line " + std::to_string(line) + " skipped, " + why);
            });
        if (Aborted(abortFlag)) break;
        // Rows of this set that no manifest line vouches for.
        for (const std::string& path : rows) {
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0) {
                ++report.missing;
                name("Missing: " + path);
            } else {
                ++report.unchecked;
                name(std::string(read.found ? "No manifest line" : "No manifest") + ", not checked: " + path);
            }
        }
        if (named > kProblemsNamed && log)
            log(setFolder + ": " + std::to_string(named - kProblemsNamed) + " more problems not named");
    }
    report.aborted = Aborted(abortFlag);
    return report;
}

std::string DescribeVerify(const CVerifyReport& r) {
    return std::to_string(r.sets) + " backup sets, " + std::to_string(r.checked) + " copies checked, " +
           std::to_string(r.sound) + " sound, " + std::to_string(r.damaged) + " damaged, " +
           std::to_string(r.missing) + " missing, " + std::to_string(r.unchecked) + " without a hash, " +
           std::to_string(r.badLines) + " manifest lines skipped" + (r.aborted ? ", stopped early" : "");
}
