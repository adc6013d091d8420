#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "engine/catalogue/Catalogue.h"

class IClock;

// What one engine (the SQLite file, the PostgreSQL server) does for CCatalogue, which hands every
// call to it. A new statement is added here, to CCatalogue's forwarders, and to each engine.
class ICatalogueEngine {
public:
    virtual ~ICatalogueEngine() = default;

    virtual bool InsertBackupRow(const CBackupRow& row) = 0;
    // Inserts rows[0..count) in order; returns how many leading rows are in, the next one (if any)
    // refused. An engine without a faster way inserts them one by one.
    virtual std::size_t InsertBackupRows(const CBackupRow* rows, std::size_t count) {
        std::size_t done = 0;
        while (done < count && InsertBackupRow(rows[done])) ++done;
        return done;
    }
    virtual std::optional<bool> SourceFolderExists(const std::string& folder) = 0;
    virtual bool InsertSourceFolder(const std::string& folder) = 0;
    virtual bool ReadSourceFolders(const std::function<void(const std::string&)>& each) = 0;
    virtual bool DeleteSourceFolder(const std::string& folder) = 0;
    virtual bool ReadBackupDates(const std::function<void(const std::string&)>& each) = 0;
    virtual bool ReadFileTypes(const std::function<void(const std::string&)>& each) = 0;
    virtual bool ReadRestoreRows(
        const std::string& fileType, const std::string& backupDate,
        const std::function<void(const std::string& filePath, const std::string& backupPath)>& each) = 0;
    virtual bool Query(const CQueryFilter& filter, const std::function<void(const CQueryRow&)>& each) = 0;
    virtual bool DeleteRow(std::int64_t id) = 0;

    virtual bool ReadBackupPaths(const std::string& backupDate,
                                 const std::function<void(const std::string&)>& each) = 0;
    virtual bool ReadBackupPathIds(
        const std::string& backupDate,
        const std::function<void(std::int64_t id, const std::string& backupPath)>& each) = 0;
    virtual bool UpdateBackupPath(std::int64_t id, const std::string& backupPath) = 0;
    virtual bool RecordRun(const std::string& stamp, ERunOrigin origin) = 0;
    virtual bool ForgetRun(const std::string& stamp, ERunOrigin origin) = 0;
    virtual bool ReadRunStamps(ERunOrigin origin, const std::function<void(const std::string&)>& each) = 0;
    virtual bool ReadVersions(const std::string& filePath,
                              const std::function<void(const CQueryRow&)>& each) = 0;
    virtual bool BeginGroup() = 0;
    virtual bool CommitGroup() = 0;
    virtual bool DeleteRowsOfStamp(const std::string& backupDate) = 0;
    virtual bool CountRowsByStamp(
        const std::function<void(const std::string& backupDate, std::int64_t rows)>& each) = 0;

    virtual const std::string& LastError() const = 0;
    virtual void SetBusyBudget(IClock* clock, std::uint32_t budgetMs) = 0;
};

// The text of a run's origin as both engines store it.
const char* RunOriginText(ERunOrigin origin);

// "%" + text + "%" with the LIKE wildcards and the escape character "\" of the text escaped, so
// the typed text is matched as itself anywhere in the name.
std::string ContainsPattern(const std::string& text);
