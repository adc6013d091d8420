#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>

#include "engine/catalogue/Catalogue.h"
#include "engine/manifest/Manifest.h"
#include "engine/manifest/RecoveryReport.h"

// What recovery and rebuild share: rows inserted in committed groups, and the rows of one set made
// from its manifest.

// Inserts rows, committing them in groups when asked to. Rows count as added only once committed.
class CRowSink {
public:
    CRowSink(CCatalogue& catalogue, CRecoveryReport& report, const CRecoveryLog& log, bool grouped)
        : m_catalogue(catalogue), m_report(report), m_log(log), m_grouped(grouped) {}
    ~CRowSink() { Flush(); }
    CRowSink(const CRowSink&) = delete;
    CRowSink& operator=(const CRowSink&) = delete;

    bool Insert(const CBackupRow& row);
    // Rows inserted so far (committed or not), to tell whether a set gave any.
    std::uint64_t Inserted() const { return m_inserted; }
    // Points the row `id` at `backupPath`, in the open group as an insert would be.
    bool Update(std::int64_t id, const std::string& backupPath);
    // Commits the open group; false when the commit failed (its rows count as failed inserts).
    bool Flush();

private:
    CCatalogue& m_catalogue;
    CRecoveryReport& m_report;
    const CRecoveryLog& m_log;
    bool m_grouped;
    bool m_inGroup = false;
    std::uint64_t m_pending = 0;
    std::uint64_t m_inserted = 0;    // rows inserted since the last commit
    std::uint64_t m_statements = 0;  // inserts and updates since the last commit
};

// The rows of one set from its manifest. False when the set's rows could not all be made (a
// catalogue failure, or a run is writing the set: `read.live`), so it must be read again later. A
// copy is known by its set and its path inside the set, not by the spelling of the backup folder:
// a row of it made under another spelling (or another mount point) is pointed at `setFolder`
// instead of getting a second row beside it. `named`, when given, gets the path inside the set
// ("DOC/a.doc") of every copy a sound line names, so a caller that walks the set's folders next need
// not read the manifest again.
bool RecoverFromManifest(CCatalogue& catalogue, const std::string& setFolder, const std::string& stamp,
                         CRecoveryReport& report, const CRecoveryLog& log, CRowSink& sink,
                         CManifestReadResult& read, std::unordered_set<std::string>* named = nullptr);
