// Statement 1, the rows of a run's copies: one at a time, or many to a statement for a group.
#include <sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <string>

#include "engine/catalogue/SqliteCatalogue.h"

namespace {

// Bound with their exact byte length, so apostrophes, wildcards and bytes that are not UTF-8 reach
// the engine unchanged.
bool BindText(sqlite3_stmt* stmt, int index, const std::string& value) {
    return sqlite3_bind_text64(stmt, index, value.data(), value.size(), SQLITE_STATIC, SQLITE_UTF8) ==
           SQLITE_OK;
}

constexpr const char kInsertRowSql[] =
    "INSERT INTO TableMain (FileName, BackupName, FileType, FilePath, BackupPath, BackupDate, FileDate) "
    "VALUES ";
constexpr const char kInsertValues[] = "(?, ?, ?, ?, ?, ?, ?)";
constexpr int kRowColumns = 7;

// One statement for many rows costs the engine's per-statement work (its cursors, the AUTOINCREMENT
// counter read and written back) once for all of them: about a third of the CPU of single inserts.
constexpr std::size_t kRowsPerInsert = 32;

std::string InsertSql(std::size_t rows) {
    std::string sql = kInsertRowSql;
    for (std::size_t i = 0; i < rows; ++i) {
        if (i) sql += ", ";
        sql += kInsertValues;
    }
    return sql;
}

}  // namespace

bool CSqliteCatalogue::StepInsert(sqlite3_stmt* s, const CBackupRow* rows, std::size_t count) {
    bool bound = true;
    int param = 1;
    for (std::size_t i = 0; i < count && bound; ++i) {
        const CBackupRow& row = rows[i];
        bound = BindText(s, param, row.fileName) && BindText(s, param + 1, row.backupName) &&
                BindText(s, param + 2, row.fileType) && BindText(s, param + 3, row.filePath) &&
                BindText(s, param + 4, row.backupPath) && BindText(s, param + 5, row.backupDate) &&
                BindText(s, param + 6, row.fileDate);
        param += kRowColumns;
    }
    m_busyWaitedMs = 0;
    const int rc = bound ? sqlite3_step(s) : SQLITE_MISUSE;
    const bool done = rc == SQLITE_DONE;
    if (!done) Fail();
    // A wait that ended in the row being written was worth it; one that ended in giving up is spent.
    if (m_busyClock && (rc == SQLITE_BUSY || rc == SQLITE_LOCKED))
        m_busyBudgetLeftMs -= std::min(m_busyBudgetLeftMs, m_busyWaitedMs);
    // The bindings point into `rows`; drop them before they go away.
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    return done;
}

bool CSqliteCatalogue::InsertBackupRow(const CBackupRow& row) {
    if (!m_insertRow) {
        const std::string sql = InsertSql(1);
        if (sqlite3_prepare_v3(m_db, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                               &m_insertRow, nullptr) != SQLITE_OK)
            return Fail();
    }
    return StepInsert(m_insertRow, &row, 1);
}

std::size_t CSqliteCatalogue::InsertBackupRows(const CBackupRow* rows, std::size_t count) {
    std::size_t done = 0;
    if (count >= kRowsPerInsert && !m_insertRows) {
        const std::string sql = InsertSql(kRowsPerInsert);
        if (sqlite3_prepare_v3(m_db, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                               &m_insertRows, nullptr) != SQLITE_OK)
            m_insertRows = nullptr;
    }
    // A statement that fails takes none of its rows: from there on they go one by one, so the row
    // refused is known and the others still go in.
    while (m_insertRows && count - done >= kRowsPerInsert &&
           StepInsert(m_insertRows, rows + done, kRowsPerInsert))
        done += kRowsPerInsert;
    while (done < count && InsertBackupRow(rows[done])) ++done;
    return done;
}
