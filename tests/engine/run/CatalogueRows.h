#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

#include "engine/catalogue/Catalogue.h"

namespace runtest {

// Every TableMain row in insert order, read straight from the file so the test sees exactly what a
// later reader would.
inline std::vector<CBackupRow> ReadBackupRows(const std::string& path) {
    std::vector<CBackupRow> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return rows;
    }
    sqlite3_stmt* stmt = nullptr;
    const char* sql =
        "select FileName, BackupName, FileType, FilePath, BackupPath, BackupDate, FileDate from TableMain "
        "order by ID";
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK) {
        auto text = [stmt](int column) {
            const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt, column));
            return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)))
                     : std::string();
        };
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            rows.push_back({text(0), text(1), text(2), text(3), text(4), text(5), text(6)});
        }
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

// The seven values of each row, for comparing whole rows in one assertion.
inline std::vector<std::vector<std::string>> RowTexts(const std::vector<CBackupRow>& rows) {
    std::vector<std::vector<std::string>> texts;
    for (const CBackupRow& r : rows) {
        texts.push_back(
            {r.fileName, r.backupName, r.fileType, r.filePath, r.backupPath, r.backupDate, r.fileDate});
    }
    return texts;
}

}  // namespace runtest
