#include "engine/CatalogueRecovery.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <utility>

#include "engine/Manifest.h"
#include "platform/Clock.h"
#include "platform/DirListing.h"
#include "platform/StagedCopy.h"

namespace {

// Problems named one by one per manifest; past this, only their number.
constexpr std::uint64_t kProblemsNamed = 10;
// Rows per transaction of a rebuild: large enough that commits cost nothing, small enough that
// the window's readers are not kept waiting long.
constexpr std::uint64_t kRowsPerGroup = 20000;

bool IsStampName(const std::string& name) {
    static constexpr char kShape[] = "dddd-dd-dd dd-dd-dd";
    if (name.size() != sizeof kShape - 1) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const bool digit = name[i] >= '0' && name[i] <= '9';
        if (kShape[i] == 'd' ? !digit : name[i] != kShape[i]) return false;
    }
    return true;
}

bool IsFolderEntry(int dirFd, const DirEntry& entry) {
    if (entry.kind == EntryKind::Directory) return true;
    if (entry.kind != EntryKind::Unknown) return false;
    FileInfo info;
    return LStatAt(dirFd, entry.name, info) && info.isDirectory && !info.isSymlink;
}

// Inserts rows, committing them in groups when asked to.
class CRowSink {
public:
    CRowSink(CCatalogue& catalogue, CRecoveryReport& report, const CRecoveryLog& log, bool grouped)
        : m_catalogue(catalogue), m_report(report), m_log(log), m_grouped(grouped) {}
    ~CRowSink() { Flush(); }

    bool Insert(const CBackupRow& row) {
        if (m_grouped && !m_inGroup) m_inGroup = m_catalogue.BeginGroup();
        if (!m_catalogue.InsertBackupRow(row)) {
            if (m_report.insertsFailed++ == 0 && m_log)
                m_log("Unable to insert a row into the catalogue: " + m_catalogue.LastError());
            return false;
        }
        ++m_pending;
        if (m_inGroup && m_pending >= kRowsPerGroup) Flush();
        return true;
    }

    // Commits the open group; its rows count as added only then.
    bool Flush() {
        bool ok = true;
        if (m_inGroup) {
            ok = m_catalogue.CommitGroup();
            m_inGroup = false;
            if (!ok) {
                m_report.insertsFailed += m_pending;
                if (m_log) m_log("Unable to commit rows to the catalogue: " + m_catalogue.LastError());
                m_pending = 0;
            }
        }
        m_report.rowsAdded += m_pending;
        m_pending = 0;
        return ok;
    }

private:
    CCatalogue& m_catalogue;
    CRecoveryReport& m_report;
    const CRecoveryLog& m_log;
    bool m_grouped;
    bool m_inGroup = false;
    std::uint64_t m_pending = 0;
};

// The rows of one set from its manifest. False when the set's rows could not all be made (a
// catalogue failure), so it must be read again later.
bool RecoverFromManifest(CCatalogue& catalogue, const std::string& setFolder, const std::string& stamp,
                         CRecoveryReport& report, const CRecoveryLog& log, CRowSink& sink,
                         CManifestReadResult& read) {
    std::unordered_set<std::string> present;
    if (!catalogue.ReadBackupPaths(stamp, [&](const std::string& path) { present.insert(path); })) {
        if (log) log("Unable to read the catalogue's rows of " + stamp + ": " + catalogue.LastError());
        ++report.insertsFailed;
        return false;
    }
    bool complete = true;
    std::uint64_t missingNamed = 0;
    const std::string manifestPath = setFolder + kManifestFileName;
    read = ReadManifest(
        setFolder, stamp,
        [&](const CManifestEntry& entry) {
            CBackupRow row = entry.row;
            row.backupPath = setFolder + entry.row.backupPath;
            if (present.count(row.backupPath) != 0) {
                ++report.rowsThere;
                return;
            }
            // A line written for a copy that never got its name, or a copy lost since.
            if (!IsCopyPresent(setFolder, entry)) {
                ++report.copiesMissing;
                if (log && missingNamed++ < kProblemsNamed)
                    log("Copy not found, no row made: " + row.backupPath);
                return;
            }
            if (!sink.Insert(row)) complete = false;
            present.insert(std::move(row.backupPath));
        },
        [&](std::uint64_t line, const std::string& why) {
            ++report.badLines;
            if (log && report.badLines <= kProblemsNamed)
                log(manifestPath + ": line " + std::to_string(line) + " skipped, " + why);
        });
    if (read.error != 0) complete = false;
    return complete;
}

// A set without a manifest: its type folders and their copies say the type, the name and the stamp;
// the copy's own time is the source's, since copies keep it. The source path is not known.
void RecoverFromNames(const std::string& setFolder, const std::string& stamp, CRecoveryReport& report,
                      CRowSink& sink) {
    CDirListing set(setFolder);
    if (!set.IsOpen()) return;
    std::vector<std::string> types;
    DirEntry entry;
    while (set.Next(entry))
        if (IsFolderEntry(set.Fd(), entry)) types.push_back(entry.name);
    std::sort(types.begin(), types.end());
    for (const std::string& type : types) {
        CDirListing folder(setFolder + type);
        if (!folder.IsOpen()) continue;
        std::vector<std::string> names;
        while (folder.Next(entry)) {
            // A crash can leave a hidden temporary beside the copies; it is no copy.
            if (entry.name.rfind(".quillarc.", 0) == 0) continue;
            names.push_back(entry.name);
        }
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            FileInfo info;
            if (!LStatAt(folder.Fd(), name, info) || !info.isRegular) continue;
            const CBackupRow row{name,
                                 name,
                                 type,
                                 "",
                                 setFolder + type + "/" + name,
                                 stamp,
                                 FormatLocalTime(info.written, kStampFormat)};
            if (sink.Insert(row)) ++report.rowsFromNames;
        }
    }
}

// The backup paths of a stamp's rows, to leave out copies that have theirs.
bool HasRows(CCatalogue& catalogue, const std::string& stamp, bool& any) {
    any = false;
    return catalogue.ReadBackupPaths(stamp, [&](const std::string&) { any = true; });
}

}  // namespace

bool ListBackupSets(const std::string& backupFolder, std::vector<std::string>& stamps) {
    stamps.clear();
    CDirListing listing(backupFolder);
    if (!listing.IsOpen()) return false;
    DirEntry entry;
    while (listing.Next(entry))
        if (IsStampName(entry.name) && IsFolderEntry(listing.Fd(), entry)) stamps.push_back(entry.name);
    std::sort(stamps.begin(), stamps.end());
    return true;
}

CRecoveryReport ReconcileManifests(CCatalogue& catalogue, const std::string& backupFolder,
                                   const CRecoveryLog& log) {
    CRecoveryReport report;
    std::vector<std::string> stamps;
    report.folderRead = ListBackupSets(backupFolder, stamps);
    for (const std::string& stamp : stamps) {
        const std::string setFolder = backupFolder + stamp + "/";
        if (IsManifestClosed(setFolder)) continue;
        ++report.sets;
        CRowSink sink(catalogue, report, log, true);
        CManifestReadResult read;
        bool complete = RecoverFromManifest(catalogue, setFolder, stamp, report, log, sink, read);
        complete = sink.Flush() && complete;
        if (!complete) continue;
        // Every copy of the set has its row now: the set need not be read again.
        CManifestWriter writer;
        if (writer.Open(CTargetFolder(setFolder)) == 0) writer.AppendEnd();
    }
    return report;
}

bool ReadBackupSets(const std::string& folder, const CRecoveryLog& log, std::string& backupFolder,
                    std::vector<std::string>& stamps) {
    backupFolder = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    if (ListBackupSets(backupFolder, stamps)) return true;
    if (log) log("Unable to read the backup folder: " + backupFolder + " (" + std::strerror(errno) + ")");
    return false;
}

CRecoveryReport RebuildCatalogue(const std::string& folder, CCatalogue& catalogue, const CRecoveryLog& log,
                                 const CRecoveryProgress& progress) {
    CRecoveryReport report;
    std::string backupFolder;
    std::vector<std::string> stamps;
    report.folderRead = ReadBackupSets(folder, log, backupFolder, stamps);
    if (!report.folderRead) return report;
    CRowSink sink(catalogue, report, log, true);
    for (std::size_t i = 0; i < stamps.size(); ++i) {
        const std::string& stamp = stamps[i];
        const std::string setFolder = backupFolder + stamp + "/";
        ++report.sets;
        CManifestReadResult read;
        RecoverFromManifest(catalogue, setFolder, stamp, report, log, sink, read);
        if (!read.found) {
            // Rows made from names once must not be made again by a second rebuild.
            bool any = false;
            if (HasRows(catalogue, stamp, any) && !any) {
                ++report.setsWithoutManifest;
                const std::uint64_t before = report.rowsFromNames;
                RecoverFromNames(setFolder, stamp, report, sink);
                if (log)
                    log("No manifest in " + setFolder + ": " + std::to_string(report.rowsFromNames - before) +
                        " rows made from the folder names, without the files' source paths");
            }
        }
        if (progress) progress(i + 1, stamps.size());
    }
    sink.Flush();
    return report;
}

bool ListVersions(CCatalogue& catalogue, const std::string& sourcePath, std::vector<CQueryRow>& versions) {
    versions.clear();
    return catalogue.ReadVersions(sourcePath, [&](const CQueryRow& row) { versions.push_back(row); });
}

std::string DescribeRecovery(const CRecoveryReport& r) {
    return std::to_string(r.sets) + " backup sets read, " + std::to_string(r.rowsAdded) + " rows added, " +
           std::to_string(r.rowsThere) + " already in the catalogue, " + std::to_string(r.copiesMissing) +
           " copies not found, " + std::to_string(r.badLines) + " manifest lines skipped, " +
           std::to_string(r.setsWithoutManifest) + " sets without a manifest";
}
