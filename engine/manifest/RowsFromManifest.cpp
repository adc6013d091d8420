#include "engine/manifest/RowsFromManifest.h"

#include <unistd.h>

#include <unordered_map>
#include <utility>

#include "engine/manifest/SetFolder.h"
#include "platform/UniqueFd.h"

namespace {

// Rows per transaction of a rebuild: large enough that commits cost nothing, small enough that
// the window's readers are not kept waiting long.
constexpr std::uint64_t kRowsPerGroup = 20000;

}  // namespace

bool CRowSink::Insert(const CBackupRow& row) {
    if (m_grouped && !m_inGroup) m_inGroup = m_catalogue.BeginGroup();
    if (!m_catalogue.InsertBackupRow(row)) {
        if (m_report.insertsFailed++ == 0 && m_log)
            m_log("Unable to insert a row into the catalogue: " + m_catalogue.LastError());
        return false;
    }
    ++m_pending;
    ++m_inserted;
    if (m_inGroup && ++m_statements >= kRowsPerGroup) Flush();
    return true;
}

bool CRowSink::Update(std::int64_t id, const std::string& backupPath) {
    if (m_grouped && !m_inGroup) m_inGroup = m_catalogue.BeginGroup();
    if (!m_catalogue.UpdateBackupPath(id, backupPath)) {
        if (m_report.insertsFailed++ == 0 && m_log)
            m_log("Unable to update a row of the catalogue: " + m_catalogue.LastError());
        return false;
    }
    if (m_inGroup && ++m_statements >= kRowsPerGroup) Flush();
    return true;
}

bool CRowSink::Flush() {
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
    m_statements = 0;
    return ok;
}

namespace {

struct CRowOfCopy {
    std::int64_t id = 0;
    std::string backupPath;
};

}  // namespace

bool RecoverFromManifest(CCatalogue& catalogue, const std::string& setFolder, const std::string& stamp,
                         CRecoveryReport& report, const CRecoveryLog& log, CRowSink& sink,
                         CManifestReadResult& read, std::unordered_set<std::string>* named) {
    // The rows the catalogue has of this set, by the copy's path inside the set.
    std::unordered_map<std::string, CRowOfCopy> present;
    const bool listed = catalogue.ReadBackupPathIds(stamp, [&](std::int64_t id, const std::string& path) {
        std::string inSet = PathInSet(path, stamp);
        if (inSet.empty()) return;
        const bool current = path == setFolder + inSet;
        const auto [it, added] = present.try_emplace(std::move(inSet), CRowOfCopy{id, path});
        // Of rows doubled already, one that names the folder as it is read now stays as it is.
        if (!added && current) it->second = CRowOfCopy{id, path};
    });
    if (!listed) {
        if (log) log("Unable to read the catalogue's rows of " + stamp + ": " + catalogue.LastError());
        ++report.insertsFailed;
        return false;
    }
    bool complete = true;
    std::uint64_t missingNamed = 0;
    const std::string manifestPath = setFolder + kManifestFileName;
    // Copies are looked for below the set folder as opened here, so no link inside it is followed.
    const CFd set(OpenSetFolder(setFolder));
    // Each type folder is opened once for all its copies.
    std::unordered_map<std::string, CFd> typeFolders;
    const auto typeFolderOf = [&](const std::string& type) {
        auto it = typeFolders.find(type);
        if (it == typeFolders.end())
            it = typeFolders.emplace(type, CFd(OpenTypeFolder(set.get(), type))).first;
        return it->second.get();
    };
    read = ReadManifest(
        setFolder, stamp,
        [&](const CManifestEntry& entry) {
            if (named != nullptr) named->insert(entry.row.backupPath);
            CBackupRow row = entry.row;
            row.backupPath = setFolder + entry.row.backupPath;
            const auto there = present.find(entry.row.backupPath);
            if (there != present.end()) {
                ++report.rowsThere;
                if (there->second.backupPath != row.backupPath) {
                    if (sink.Update(there->second.id, row.backupPath))
                        there->second.backupPath = row.backupPath;
                    else
                        complete = false;
                }
                return;
            }
            // A line written for a copy that never got its name, or a copy lost since.
            if (!IsCopyPresentIn(typeFolderOf(entry.row.fileType), entry)) {
                ++report.copiesMissing;
                if (log && missingNamed++ < kProblemsNamed)
                    log("Copy not found, no row made: " + row.backupPath);
                return;
            }
            if (!sink.Insert(row)) complete = false;
            present.emplace(entry.row.backupPath, CRowOfCopy{0, std::move(row.backupPath)});
        },
        [&](std::uint64_t line, const std::string& why) {
            ++report.badLines;
            if (log && report.badLines <= kProblemsNamed)
                log(manifestPath + ": line " + std::to_string(line) + " skipped, " + why);
        });
    if (read.error != 0 || read.live) complete = false;
    return complete;
}

std::string DescribeRecovery(const CRecoveryReport& r) {
    return std::to_string(r.sets) + " backup sets read, " + std::to_string(r.rowsAdded) + " rows added, " +
           std::to_string(r.rowsThere) + " already in the catalogue, " + std::to_string(r.copiesMissing) +
           " copies not found, " + std::to_string(r.badLines) + " manifest lines skipped, " +
           std::to_string(r.setsWithoutManifest) + " sets without a manifest";
}
