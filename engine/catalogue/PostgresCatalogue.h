#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalogue/CatalogueEngine.h"

struct pg_conn;
struct pg_result;

// The catalogue on a PostgreSQL server shared by an office's machines, through libpq. Every row,
// source folder and noted run carries the machine's Host name, and every statement reads and
// changes only this machine's. Names travel as the file system's bytes: the database is in
// SQL_ASCII with the C locale and the client asks for no conversion, so nothing is re-encoded.
// A statement that gets no answer within its bound fails, and the connection is then given up:
// every later call fails at once with the same reason, so a run whose server went away does not
// wait again for each row.
class CPostgresCatalogue final : public ICatalogueEngine {
public:
    // Connects with the libpq connection string `connInfo` and makes the tables where they are
    // missing and this role may. nullptr with the reason in *error on failure, also where libpq,
    // loaded at the first open, is missing.
    static std::unique_ptr<CPostgresCatalogue> Open(const std::string& connInfo, const std::string& hostName,
                                                    std::string* error);
    // Whether a server at `connInfo` answers at all (it may still refuse this role or database).
    // True where the client library cannot be loaded: the server may be there, and Open says why
    // it cannot be reached from here.
    static bool Answers(const std::string& connInfo);
    ~CPostgresCatalogue() override;
    CPostgresCatalogue(const CPostgresCatalogue&) = delete;
    CPostgresCatalogue& operator=(const CPostgresCatalogue&) = delete;

    bool InsertBackupRow(const CBackupRow& row) override;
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
    // The server bounds every statement itself; there is no local lock to wait for.
    void SetBusyBudget(IClock*, std::uint32_t) override {}

private:
    struct CResultFree {
        void operator()(pg_result* result) const;
    };
    using CResult = std::unique_ptr<pg_result, CResultFree>;

    CPostgresCatalogue(pg_conn* conn, std::string hostName);
    // Runs one statement with text parameters; a result that is not a success fails, with the
    // server's message in LastError().
    CResult Exec(const std::string& sql, const std::vector<std::string>& params);
    bool ExecDone(const std::string& sql, const std::vector<std::string>& params);
    bool ReadColumn(const std::string& sql, const std::vector<std::string>& params,
                    const std::function<void(const std::string&)>& each);
    bool ReadRows(const std::string& sql, const std::vector<std::string>& params,
                  const std::function<void(const CQueryRow&)>& each);
    bool EnsureSchema(std::string& reason);
    // Sends the rows held back by a group, inside the group's transaction.
    bool SendPending(bool openTransaction);
    bool Lost(const std::string& why);

    pg_conn* m_conn = nullptr;
    std::string m_host;
    std::string m_lastError;
    bool m_grouping = false;
    bool m_inTransaction = false;
    std::vector<CBackupRow> m_pending;  // the group's rows not sent yet
};
