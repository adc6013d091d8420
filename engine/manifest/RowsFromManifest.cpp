#include "engine/manifest/RowsFromManifest.h"

#include <unordered_set>
#include <utility>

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
    if (m_inGroup && m_pending >= kRowsPerGroup) Flush();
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
    return ok;
}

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

std::string DescribeRecovery(const CRecoveryReport& r) {
    return std::to_string(r.sets) + " backup sets read, " + std::to_string(r.rowsAdded) + " rows added, " +
           std::to_string(r.rowsThere) + " already in the catalogue, " + std::to_string(r.copiesMissing) +
           " copies not found, " + std::to_string(r.badLines) + " manifest lines skipped, " +
           std::to_string(r.setsWithoutManifest) + " sets without a manifest";
}
