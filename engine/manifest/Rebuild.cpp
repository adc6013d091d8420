#include "engine/manifest/Rebuild.h"

#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/manifest/Manifest.h"
#include "engine/manifest/RowsFromManifest.h"
#include "engine/manifest/SetFolder.h"
#include "engine/manifest/SetListing.h"
#include "platform/Clock.h"
#include "platform/DirListing.h"

namespace {

// A row the catalogue has of a set, by its copy's path inside the set.
struct CRowOfCopy {
    std::int64_t id = 0;
    std::string backupPath;
};
using CRowsOfSet = std::unordered_map<std::string, CRowOfCopy>;

// Lines about whole sets are named up to a limit as other problems are, so a backup folder full of
// empty set-like folders gives a few lines and a count, not one line per folder.
class CSetLines {
public:
    explicit CSetLines(const CRecoveryLog& log) : m_log(log) {}
    void Name(const std::string& line) {
        if (m_log && m_count++ < kProblemsNamed) m_log(line);
    }
    void Finish() const {
        if (m_log && m_count > kProblemsNamed)
            m_log(std::to_string(m_count - kProblemsNamed) + " more backup sets not named");
    }

private:
    const CRecoveryLog& m_log;
    std::uint64_t m_count = 0;
};

// The catalogue's rows of `stamp`; of rows doubled already, the one that names `setFolder` as it is
// spelled now.
bool ReadRowsOfSet(CCatalogue& catalogue, const std::string& setFolder, const std::string& stamp,
                   CRowsOfSet& rows) {
    rows.clear();
    return catalogue.ReadBackupPathIds(stamp, [&](std::int64_t id, const std::string& path) {
        std::string inSet = PathInSet(path, stamp);
        if (inSet.empty()) return;
        const bool current = path == setFolder + inSet;
        const auto [it, added] = rows.try_emplace(std::move(inSet), CRowOfCopy{id, path});
        if (!added && current) it->second = CRowOfCopy{id, path};
    });
}

// The copies of a set that no manifest line names (`named`, paths inside the set) get rows from
// what their names tell: the type, the name, the stamp and the copy's date (copies keep their
// source's time); the source path is not known. A copy that has a row already (made so by an
// earlier rebuild, or by its run) gets no second one. Returns the rows made.
std::uint64_t RowsFromNames(const CSetFolderFd& set, const std::string& setFolder, const std::string& stamp,
                            const std::unordered_set<std::string>& named, CRowsOfSet& rows,
                            CRecoveryReport& report, CRowSink& sink,
                            const std::function<void(const std::string&)>& onRow) {
    std::uint64_t made = 0;
    std::vector<std::string> types, names;
    set.ListTypes(types);
    for (const std::string& type : types) {
        set.ListCopies(type, names);
        for (const std::string& name : names) {
            const std::string inSet = type + "/" + name;
            if (named.count(inSet) != 0) continue;
            const std::string backupPath = setFolder + inSet;
            if (const auto there = rows.find(inSet); there != rows.end()) {
                ++report.rowsThere;
                if (there->second.backupPath != backupPath && sink.Update(there->second.id, backupPath))
                    there->second.backupPath = backupPath;
                continue;
            }
            FileInfo info;
            if (set.StatCopy(inSet, &info) != ECopyKind::Copy) continue;
            const CBackupRow row{
                name, name, type, "", backupPath, stamp, FormatLocalTime(info.written, kStampFormat)};
            if (!sink.Insert(row)) continue;
            rows.emplace(inSet, CRowOfCopy{0, backupPath});
            ++report.rowsFromNames;
            ++made;
            if (onRow) onRow(backupPath);
        }
    }
    return made;
}

// One set that is no live run's: after its rows from its manifest, those from the names of the copies
// that no line names (an empty manifest, one cut off, or none at all).
void RebuildSet(CCatalogue& catalogue, const CSetFolderFd& set, const std::string& setFolder,
                const std::string& stamp, const CManifestReadResult& read, CRecoveryReport& report,
                const CRecoveryLog& log, CRowSink& sink, CSetLines& setLines,
                const std::unordered_set<std::string>& named) {
    CRowsOfSet rows;
    if (!ReadRowsOfSet(catalogue, setFolder, stamp, rows)) {
        ++report.insertsFailed;
        if (log) log("Unable to read the catalogue's rows of " + stamp + ": " + catalogue.LastError());
    } else {
        std::uint64_t shown = 0;
        const std::uint64_t made =
            RowsFromNames(set, setFolder, stamp, named, rows, report, sink, [&](const std::string& path) {
                if (read.found && log && shown++ < kProblemsNamed)
                    log("No manifest line, row made from its name: " + path);
            });
        if (!read.found) {
            ++report.setsWithoutManifest;
            // A set read so before has its rows and needs no line again.
            if (made != 0 || rows.empty())
                setLines.Name("No manifest in " + setFolder + ": " + std::to_string(made) +
                              " rows made from the folder names, without the files' source paths");
        } else if (made != 0) {
            setLines.Name(std::to_string(made) + " copies in " + setFolder +
                          " that no manifest line names: rows made from the folder names, without the "
                          "files' source paths");
        }
    }
}

}  // namespace

CRecoveryReport RebuildCatalogue(const std::string& folder, CCatalogue& catalogue, const CRecoveryLog& log,
                                 const CRecoveryProgress& progress, const std::atomic<int>* abortFlag) {
    CRecoveryReport report;
    std::string backupFolder;
    std::vector<std::string> stamps;
    report.folderRead = ReadBackupSets(folder, log, backupFolder, stamps);
    if (!report.folderRead) return report;
    const CBackupFolderFd backup(backupFolder);
    CRowSink sink(catalogue, report, log, true);
    CSetLines setLines(log);
    bool noteFailed = false;
    for (std::size_t i = 0; i < stamps.size(); ++i) {
        if (abortFlag != nullptr && abortFlag->load() != 0) {
            report.aborted = true;
            break;
        }
        const std::string& stamp = stamps[i];
        const std::string setFolder = backupFolder + stamp + "/";
        ++report.sets;
        const CSetFolderFd set(backup, stamp);
        CManifestReadResult read;
        if (!set.ok()) {
            setLines.Name("Unable to read the backup set " + setFolder + " (" + std::strerror(set.error()) +
                          ")");
        } else {
            const std::uint64_t before = sink.Inserted();
            std::unordered_set<std::string> named;
            RecoverFromManifest(catalogue, setFolder, stamp, report, log, sink, read, &named);
            if (read.live)
                setLines.Name("A run is writing the backup set " + setFolder + " now; it was not read");
            else
                RebuildSet(catalogue, set, setFolder, stamp, read, report, log, sink, setLines, named);
            // Rows that came from the disk rather than from a run: the restore asks before it writes
            // what they name. A set whose rows were all there already stays as its run left it.
            if (sink.Inserted() != before && !catalogue.RecordRun(stamp, ERunOrigin::Rebuild)) {
                ++report.insertsFailed;
                if (!noteFailed && log)
                    log("Unable to note the backup sets the rebuild read: " + catalogue.LastError());
                noteFailed = true;
            }
        }
        if (progress) progress(i + 1, stamps.size());
    }
    sink.Flush();
    setLines.Finish();
    return report;
}
