#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/catalogue/CatalogueEngine.h"

struct sqlite3;
struct sqlite3_stmt;

// The catalogue in one SQLite file, one machine's (the working directory's db.sqlite).
class CSqliteCatalogue final : public ICatalogueEngine {
public:
    // Opens (creating the file with its tables and indexes when it is missing) the catalogue at
    // `path`. A file that is not a catalogue is never changed: the open fails.
    static std::unique_ptr<CSqliteCatalogue> Open(const std::string& path, std::string* error);
    ~CSqliteCatalogue() override;
    CSqliteCatalogue(const CSqliteCatalogue&) = delete;
    CSqliteCatalogue& operator=(const CSqliteCatalogue&) = delete;

    bool InsertBackupRow(const CBackupRow& row) override;
    std::size_t InsertBackupRows(const CBackupRow* rows, std::size_t count) override;
    std::optional<bool> SourceFolderExists(const std::string& folder) override;
    bool InsertSourceFolder(const std::string& folder) override;
    bool ReadSourceFolders(const std::function<void(const std::string&)>& each) override;
    bool DeleteSourceFolder(const std::string& folder) override;
    bool ReadBackupDates(const std::function<void(const std::string&)>& each) override;
    bool ReadFileTypes(const std::function<void(const std::string&)>& each) override;
    bool ReadRestoreRows(
        const std::string& fileType, const std::string& backupDate,
        const std::function<void(const std::string& filePath, const std::string& backupPath)>& each) override;
    bool Query(const CQueryFilter& filter, const std::function<void(const CQueryRow&)>& each) override;
    bool DeleteRow(std::int64_t id) override;
    bool ReadBackupPaths(const std::string& backupDate,
                         const std::function<void(const std::string&)>& each) override;
    bool ReadBackupPathIds(
        const std::string& backupDate,
        const std::function<void(std::int64_t id, const std::string& backupPath)>& each) override;
    bool UpdateBackupPath(std::int64_t id, const std::string& backupPath) override;
    bool RecordRun(const std::string& stamp, ERunOrigin origin) override;
    bool ForgetRun(const std::string& stamp, ERunOrigin origin) override;
    bool ReadRunStamps(ERunOrigin origin, const std::function<void(const std::string&)>& each) override;
    bool ReadVersions(const std::string& filePath,
                      const std::function<void(const CQueryRow&)>& each) override;
    bool BeginGroup() override;
    bool CommitGroup() override;
    bool DeleteRowsOfStamp(const std::string& backupDate) override;
    bool CountRowsByStamp(
        const std::function<void(const std::string& backupDate, std::int64_t rows)>& each) override;

    const std::string& LastError() const override { return m_lastError; }
    void SetBusyBudget(IClock* clock, std::uint32_t budgetMs) override;

private:
    explicit CSqliteCatalogue(sqlite3* db);
    bool Fail();
    static int OnBusy(void* self, int count);
    // Steps a prepared insert whose `count` rows are bound from `rows`; true when they went in.
    bool StepInsert(sqlite3_stmt* stmt, const CBackupRow* rows, std::size_t count);
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_insertRow = nullptr;   // statement 1, prepared once and reused
    sqlite3_stmt* m_insertRows = nullptr;  // statement 1 for a run of rows at once
    std::string m_lastError;
    IClock* m_busyClock = nullptr;
    std::unique_ptr<IClock> m_ownClock;  // the system clock, when none was given
    std::uint32_t m_busyBudgetLeftMs = 0;
    std::uint32_t m_busyWaitedMs = 0;  // waited during the insert under way
};
