#include "engine/catalogue/PostgresCatalogue.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "engine/catalogue/SharedLibrary.h"

// The libpq functions the catalogue calls. libpq and the libraries it needs (Kerberos, LDAP, TLS,
// SASL...) double the time the program takes to start, so it is loaded only when a catalogue on a
// server is opened; a machine whose catalogue is the local file never loads it.
struct CLibpqCalls {
    decltype(&::PQclear) clear = nullptr;
    decltype(&::PQcmdTuples) cmdTuples = nullptr;
    decltype(&::PQconnectdbParams) connectdbParams = nullptr;
    decltype(&::PQconsumeInput) consumeInput = nullptr;
    decltype(&::PQerrorMessage) errorMessage = nullptr;
    decltype(&::PQfinish) finish = nullptr;
    decltype(&::PQflush) flush = nullptr;
    decltype(&::PQgetResult) getResult = nullptr;
    decltype(&::PQgetlength) getlength = nullptr;
    decltype(&::PQgetvalue) getvalue = nullptr;
    decltype(&::PQisBusy) isBusy = nullptr;
    decltype(&::PQnfields) nfields = nullptr;
    decltype(&::PQntuples) ntuples = nullptr;
    decltype(&::PQpingParams) pingParams = nullptr;
    decltype(&::PQresultErrorField) resultErrorField = nullptr;
    decltype(&::PQresultErrorMessage) resultErrorMessage = nullptr;
    decltype(&::PQresultStatus) resultStatus = nullptr;
    decltype(&::PQsendQuery) sendQuery = nullptr;
    decltype(&::PQsendQueryParams) sendQueryParams = nullptr;
    decltype(&::PQsetnonblocking) setnonblocking = nullptr;
    decltype(&::PQsocket) socket = nullptr;
    decltype(&::PQstatus) status = nullptr;
};

namespace {

constexpr const char* kLibpqFile = "libpq.so.5";

struct CLoadedLibpq {
    CLibpqCalls calls;
    std::string reason;  // empty once every function was found
};

// Loaded once for the process, at the first call; every later call gets the same answer.
const CLoadedLibpq& LoadedLibpq() {
    static const CLoadedLibpq loaded = [] {
        CLoadedLibpq result;
        // Never closed: the functions found stay valid for the process's life.
        static CSharedLibrary library(kLibpqFile);
        CLibpqCalls& calls = result.calls;
        const bool found =
            library.ok() && library.Find("PQclear", calls.clear) &&
            library.Find("PQcmdTuples", calls.cmdTuples) &&
            library.Find("PQconnectdbParams", calls.connectdbParams) &&
            library.Find("PQconsumeInput", calls.consumeInput) &&
            library.Find("PQerrorMessage", calls.errorMessage) && library.Find("PQfinish", calls.finish) &&
            library.Find("PQflush", calls.flush) && library.Find("PQgetResult", calls.getResult) &&
            library.Find("PQgetlength", calls.getlength) && library.Find("PQgetvalue", calls.getvalue) &&
            library.Find("PQisBusy", calls.isBusy) && library.Find("PQnfields", calls.nfields) &&
            library.Find("PQntuples", calls.ntuples) && library.Find("PQpingParams", calls.pingParams) &&
            library.Find("PQresultErrorField", calls.resultErrorField) &&
            library.Find("PQresultErrorMessage", calls.resultErrorMessage) &&
            library.Find("PQresultStatus", calls.resultStatus) &&
            library.Find("PQsendQuery", calls.sendQuery) &&
            library.Find("PQsendQueryParams", calls.sendQueryParams) &&
            library.Find("PQsetnonblocking", calls.setnonblocking) &&
            library.Find("PQsocket", calls.socket) && library.Find("PQstatus", calls.status);
        if (!found)
            result.reason = "the PostgreSQL client library is missing or unusable: " + library.Reason() +
                            "; the package libpq5 provides it";
        return result;
    }();
    return loaded;
}

// The loaded functions; only called once a load succeeded, which every way in checks first.
const CLibpqCalls& Pq() {
    return LoadedLibpq().calls;
}

// How long the server may take over one statement, and how much longer the client waits for its
// answer before it gives the connection up (a server that died without closing it answers never).
constexpr int kStatementTimeoutMs = 30000;
constexpr int kClientGraceMs = 5000;
// How long a connection may take to come up, unless the connection string says otherwise.
constexpr const char* kConnectTimeoutSeconds = "10";
// Rows per multi-row insert: eight parameters each, well under the protocol's 65535.
constexpr std::size_t kRowsPerInsert = 500;
constexpr const char* kSchemaVersion = "1";

// Every table carries Host: one database holds the rows of many machines. Unquoted names fold to
// lower case, which every statement here uses alike.
constexpr const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS TableMain(ID BIGSERIAL PRIMARY KEY, Host TEXT NOT NULL, FileName TEXT, "
    "BackupName TEXT, FileType TEXT, FilePath TEXT, BackupPath TEXT, BackupDate TEXT, FileDate TEXT);"
    "CREATE TABLE IF NOT EXISTS TablePath(Host TEXT NOT NULL, SourceFolder TEXT);"
    "CREATE TABLE IF NOT EXISTS TableRuns(Host TEXT NOT NULL, BackupDate TEXT NOT NULL, Origin TEXT NOT "
    "NULL, "
    "UNIQUE(Host, BackupDate, Origin));"
    "CREATE TABLE IF NOT EXISTS TableCatalogue(Version TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS TableMainBackupDate ON TableMain(Host, BackupDate, ID);"
    "CREATE INDEX IF NOT EXISTS TableMainFileType ON TableMain(Host, FileType, BackupDate);"
    "CREATE INDEX IF NOT EXISTS TableMainFilePath ON TableMain(Host, FilePath);"
    "CREATE INDEX IF NOT EXISTS TablePathSourceFolder ON TablePath(Host, SourceFolder);";
// The name query's index: pieces of three bytes or more are looked up by their trigrams.
constexpr const char kTrigramIndex[] =
    "CREATE INDEX IF NOT EXISTS TableMainFileNameTrigram ON TableMain USING gin (FileName gin_trgm_ops)";

// Every column each statement uses, so tables of another shape are found at the open.
constexpr const char kShapeCheck[] =
    "SELECT ID, Host, FileName, BackupName, FileType, FilePath, BackupPath, BackupDate, FileDate FROM "
    "TableMain "
    "LIMIT 0; SELECT Host, SourceFolder FROM TablePath LIMIT 0; SELECT Host, BackupDate, Origin FROM "
    "TableRuns "
    "LIMIT 0";

std::string Trimmed(const char* message) {
    std::string text = message ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// The server's own sentence, without the "ERROR:  " prefix and the trailing line break.
std::string ResultMessage(const PGresult* result) {
    const char* primary = Pq().resultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    return primary ? std::string(primary) : Trimmed(Pq().resultErrorMessage(result));
}

std::string Cell(const PGresult* result, int row, int column) {
    return std::string(Pq().getvalue(result, row, column),
                       static_cast<std::size_t>(Pq().getlength(result, row, column)));
}

// Waits for the socket to be ready for `events` until `deadline`; false when it is not by then.
bool WaitSocket(PGconn* conn, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd fd{Pq().socket(conn), events, 0};
        const int rc = ::poll(&fd, 1, static_cast<int>(left.count()));
        if (rc > 0) return true;
        if (rc == 0) return false;
        if (errno != EINTR) return false;
    }
}

}  // namespace

void CPostgresCatalogue::CResultFree::operator()(pg_result* result) const {
    Pq().clear(result);
}

CPostgresCatalogue::CPostgresCatalogue(pg_conn* conn, std::string hostName)
    : m_conn(conn), m_host(std::move(hostName)) {}

CPostgresCatalogue::~CPostgresCatalogue() {
    // A group never committed is given up, as a transaction is when its connection closes.
    Pq().finish(m_conn);
}

std::unique_ptr<CPostgresCatalogue> CPostgresCatalogue::Open(const std::string& connInfo,
                                                             const std::string& hostName,
                                                             std::string* error) {
    const auto fail = [&](const std::string& why) {
        if (error) *error = "catalogue server: " + why;
        return nullptr;
    };
    if (hostName.empty()) return fail("no HostName for this machine");
    if (const std::string& missing = LoadedLibpq().reason; !missing.empty()) return fail(missing);
    // Keys before dbname are defaults the connection string may override; those after it are ours:
    // the bytes of names go unconverted both ways.
    const char* keys[] = {"connect_timeout", "application_name", "dbname", "client_encoding", nullptr};
    const char* values[] = {kConnectTimeoutSeconds, "quillarc", connInfo.c_str(), "SQL_ASCII", nullptr};
    PGconn* conn = Pq().connectdbParams(keys, values, 1);
    if (conn == nullptr) return fail("out of memory");
    if (Pq().status(conn) != CONNECTION_OK) {
        const std::string why = Trimmed(Pq().errorMessage(conn));
        Pq().finish(conn);
        return fail(why);
    }
    // Sends never block: Exec waits for the socket itself, with its bound.
    Pq().setnonblocking(conn, 1);
    std::unique_ptr<CPostgresCatalogue> catalogue(new CPostgresCatalogue(conn, hostName));
    std::string reason;
    if (!catalogue->ExecDone("SET statement_timeout = " + std::to_string(kStatementTimeoutMs), {}) ||
        !catalogue->EnsureSchema(reason))
        return fail(reason.empty() ? catalogue->m_lastError : reason);
    return catalogue;
}

bool CPostgresCatalogue::Answers(const std::string& connInfo) {
    // Without the client library the server cannot be asked, which is no sign that it is away: the
    // open then fails with that reason instead of the run going on as if the server were away.
    if (!LoadedLibpq().reason.empty()) return true;
    const char* keys[] = {"connect_timeout", "dbname", nullptr};
    const char* values[] = {kConnectTimeoutSeconds, connInfo.c_str(), nullptr};
    const PGPing ping = Pq().pingParams(keys, values, 1);
    return ping == PQPING_OK || ping == PQPING_NO_ATTEMPT;
}

bool CPostgresCatalogue::EnsureSchema(std::string& reason) {
    // Names that are not UTF-8 survive only where the server converts nothing and compares bytes.
    CResult db = Exec(
        "SELECT current_setting('server_encoding'), datcollate, datctype FROM pg_database "
        "WHERE datname = current_database()",
        {});
    if (!db || Pq().ntuples(db.get()) != 1) return false;
    const std::string encoding = Cell(db.get(), 0, 0);
    const std::string collate = Cell(db.get(), 0, 1);
    const std::string ctype = Cell(db.get(), 0, 2);
    const auto isC = [](const std::string& locale) { return locale == "C" || locale == "POSIX"; };
    if (encoding != "SQL_ASCII" || !isC(collate) || !isC(ctype)) {
        reason = "the database is in " + encoding + " with the locale " + collate +
                 "; the catalogue needs SQL_ASCII with the C locale, so names that are not UTF-8 are kept "
                 "byte for byte (scripts/catalogue-server-setup makes it so)";
        return false;
    }

    CResult present = Exec(
        "SELECT to_regclass('tablemain') IS NOT NULL AND to_regclass('tablepath') IS NOT NULL "
        "AND to_regclass('tableruns') IS NOT NULL AND to_regclass('tablecatalogue') IS NOT NULL",
        {});
    if (!present) return false;
    if (Cell(present.get(), 0, 0) != "t") {
        // Two machines opening a new database at once: the lock makes the second wait and then
        // find the tables made.
        const bool made = ExecDone("BEGIN", {}) && ExecDone("SELECT pg_advisory_xact_lock(7405171)", {}) &&
                          ExecDone(kSchema, {}) &&
                          ExecDone(
                              "INSERT INTO TableCatalogue(Version) SELECT $1 WHERE NOT EXISTS "
                              "(SELECT 1 FROM TableCatalogue)",
                              {kSchemaVersion}) &&
                          ExecDone("SAVEPOINT trigram", {});
        if (made && !(ExecDone("CREATE EXTENSION IF NOT EXISTS pg_trgm", {}) && ExecDone(kTrigramIndex, {})))
            // Without the extension the name query scans; the rest works the same.
            ExecDone("ROLLBACK TO SAVEPOINT trigram", {});
        if (!made || !ExecDone("COMMIT", {})) {
            const std::string why = m_lastError;
            ExecDone("ROLLBACK", {});
            reason = "the catalogue's tables are missing and this role cannot make them (" + why +
                     "); an administrator sets the database up with scripts/catalogue-server-setup";
            return false;
        }
    }
    CResult version = Exec("SELECT Version FROM TableCatalogue", {});
    if (!version) return false;
    const std::string found =
        Pq().ntuples(version.get()) == 1 ? Cell(version.get(), 0, 0) : std::string("none");
    if (found != kSchemaVersion) {
        reason = "the catalogue's tables are of another version (" + found + "; this program uses " +
                 kSchemaVersion + ")";
        return false;
    }
    if (!ExecDone(kShapeCheck, {})) {
        reason = "the catalogue's tables are not of the shape this program uses (" + m_lastError + ")";
        return false;
    }
    return true;
}

bool CPostgresCatalogue::Lost(const std::string& why) {
    m_lastError = "Catalogue server unreachable: " + why;
    Pq().finish(m_conn);
    m_conn = nullptr;
    return false;
}

CPostgresCatalogue::CResult CPostgresCatalogue::Exec(const std::string& sql,
                                                     const std::vector<std::string>& params) {
    if (m_conn == nullptr) return nullptr;  // m_lastError still says why
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const std::string& p : params) values.push_back(p.c_str());
    const int sent = params.empty()
                         ? Pq().sendQuery(m_conn, sql.c_str())
                         : Pq().sendQueryParams(m_conn, sql.c_str(), static_cast<int>(params.size()), nullptr,
                                                values.data(), nullptr, nullptr, 0);
    if (!sent) return Lost(Trimmed(Pq().errorMessage(m_conn))), nullptr;
    // The answer is awaited with a bound of our own: the server's statement timeout cannot help
    // when the server itself is gone without the connection being closed.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kStatementTimeoutMs + kClientGraceMs);
    int flushed;
    while ((flushed = Pq().flush(m_conn)) == 1) {
        if (!WaitSocket(m_conn, POLLOUT | POLLIN, deadline)) return Lost("no answer in time"), nullptr;
        if (!Pq().consumeInput(m_conn)) return Lost(Trimmed(Pq().errorMessage(m_conn))), nullptr;
    }
    if (flushed < 0) return Lost(Trimmed(Pq().errorMessage(m_conn))), nullptr;
    CResult failed;
    CResult last;
    for (;;) {
        while (Pq().isBusy(m_conn)) {
            if (!WaitSocket(m_conn, POLLIN, deadline)) return Lost("no answer in time"), nullptr;
            if (!Pq().consumeInput(m_conn)) return Lost(Trimmed(Pq().errorMessage(m_conn))), nullptr;
        }
        CResult result(Pq().getResult(m_conn));
        if (!result) break;
        const ExecStatusType status = Pq().resultStatus(result.get());
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && !failed)
            failed = std::move(result);
        else
            last = std::move(result);
    }
    if (Pq().status(m_conn) != CONNECTION_OK) {
        const std::string why = failed ? ResultMessage(failed.get()) : Trimmed(Pq().errorMessage(m_conn));
        return Lost(why.empty() ? "the connection was closed" : why), nullptr;
    }
    if (failed) {
        m_lastError = ResultMessage(failed.get());
        return nullptr;
    }
    if (!last) m_lastError = "no result";
    return last;
}

bool CPostgresCatalogue::ExecDone(const std::string& sql, const std::vector<std::string>& params) {
    return Exec(sql, params) != nullptr;
}

bool CPostgresCatalogue::ReadColumn(const std::string& sql, const std::vector<std::string>& params,
                                    const std::function<void(const std::string&)>& each) {
    if (!SendPending(true)) return false;
    CResult result = Exec(sql, params);
    if (!result) return false;
    for (int i = 0, n = Pq().ntuples(result.get()); i < n; ++i) each(Cell(result.get(), i, 0));
    return true;
}

// Columns ID, FileType, FilePath, BackupPath, BackupDate, in that order, and Host where asked for.
bool CPostgresCatalogue::ReadRows(const std::string& sql, const std::vector<std::string>& params,
                                  const std::function<void(const CQueryRow&)>& each) {
    if (!SendPending(true)) return false;
    CResult result = Exec(sql, params);
    if (!result) return false;
    CQueryRow row;
    for (int i = 0, n = Pq().ntuples(result.get()); i < n; ++i) {
        row.id = std::strtoll(Pq().getvalue(result.get(), i, 0), nullptr, 10);
        row.fileType = Cell(result.get(), i, 1);
        row.filePath = Cell(result.get(), i, 2);
        row.backupPath = Cell(result.get(), i, 3);
        row.backupDate = Cell(result.get(), i, 4);
        row.host = Pq().nfields(result.get()) > 5 ? Cell(result.get(), i, 5) : m_host;
        each(row);
    }
    return true;
}

bool CPostgresCatalogue::SendPending(bool openTransaction) {
    if (m_pending.empty()) return true;
    if (openTransaction && !m_inTransaction) {
        if (!ExecDone("BEGIN", {})) return false;
        m_inTransaction = true;
    }
    // One statement per block of rows: a round trip per block, not per row.
    for (std::size_t start = 0; start < m_pending.size(); start += kRowsPerInsert) {
        const std::size_t end = std::min(m_pending.size(), start + kRowsPerInsert);
        std::string sql =
            "INSERT INTO TableMain (Host, FileName, BackupName, FileType, FilePath, BackupPath, BackupDate, "
            "FileDate) "
            "VALUES ";
        std::vector<std::string> params;
        params.reserve((end - start) * 8);
        for (std::size_t i = start; i < end; ++i) {
            const CBackupRow& r = m_pending[i];
            const std::size_t base = params.size();
            sql += i == start ? "(" : ",(";
            for (std::size_t k = 1; k <= 8; ++k) sql += "$" + std::to_string(base + k) + (k < 8 ? "," : ")");
            for (const std::string* value : std::initializer_list<const std::string*>{
                     &m_host, &r.fileName, &r.backupName, &r.fileType, &r.filePath, &r.backupPath,
                     &r.backupDate, &r.fileDate})
                params.push_back(*value);
        }
        if (!ExecDone(sql, params)) return false;
    }
    m_pending.clear();
    return true;
}

bool CPostgresCatalogue::InsertBackupRow(const CBackupRow& row) {
    if (m_grouping) {
        // Held back until the group commits; the group's outcome is the rows' outcome.
        if (m_conn == nullptr) return false;
        m_pending.push_back(row);
        return true;
    }
    return ExecDone(
        "INSERT INTO TableMain (Host, FileName, BackupName, FileType, FilePath, BackupPath, BackupDate, "
        "FileDate) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
        {m_host, row.fileName, row.backupName, row.fileType, row.filePath, row.backupPath, row.backupDate,
         row.fileDate});
}

bool CPostgresCatalogue::BeginGroup() {
    if (m_conn == nullptr) return false;
    m_grouping = true;
    m_inTransaction = false;
    m_pending.clear();
    return true;
}

bool CPostgresCatalogue::CommitGroup() {
    m_grouping = false;
    // A group that fits one statement needs no transaction around it: the statement is one.
    const bool single = !m_inTransaction && m_pending.size() <= kRowsPerInsert;
    bool ok = SendPending(!single);
    if (ok && m_inTransaction) ok = ExecDone("COMMIT", {});
    if (!ok) {
        const std::string why = m_lastError;
        if (m_inTransaction && m_conn) ExecDone("ROLLBACK", {});
        m_lastError = why;
    }
    m_inTransaction = false;
    m_pending.clear();
    return ok;
}

std::optional<bool> CPostgresCatalogue::SourceFolderExists(const std::string& folder) {
    if (!SendPending(true)) return std::nullopt;
    CResult result =
        Exec("SELECT 1 FROM TablePath WHERE Host = $1 AND SourceFolder = $2 LIMIT 1", {m_host, folder});
    if (!result) return std::nullopt;
    return Pq().ntuples(result.get()) > 0;
}

bool CPostgresCatalogue::InsertSourceFolder(const std::string& folder) {
    return SendPending(true) &&
           ExecDone("INSERT INTO TablePath (Host, SourceFolder) VALUES ($1, $2)", {m_host, folder});
}

bool CPostgresCatalogue::ReadSourceFolders(const std::function<void(const std::string&)>& each) {
    return ReadColumn("SELECT DISTINCT SourceFolder FROM TablePath WHERE Host = $1", {m_host}, each);
}

bool CPostgresCatalogue::DeleteSourceFolder(const std::string& folder) {
    return SendPending(true) &&
           ExecDone("DELETE FROM TablePath WHERE Host = $1 AND SourceFolder = $2", {m_host, folder});
}

bool CPostgresCatalogue::ReadBackupDates(const std::function<void(const std::string&)>& each) {
    return ReadColumn("SELECT DISTINCT BackupDate FROM TableMain WHERE Host = $1 ORDER BY BackupDate DESC",
                      {m_host}, each);
}

bool CPostgresCatalogue::ReadFileTypes(const std::function<void(const std::string&)>& each) {
    return ReadColumn("SELECT DISTINCT FileType FROM TableMain WHERE Host = $1", {m_host}, each);
}

bool CPostgresCatalogue::ReadRestoreRows(
    const std::string& fileType, const std::string& backupDate,
    const std::function<void(const std::string& filePath, const std::string& backupPath)>& each) {
    if (!SendPending(true)) return false;
    CResult result = Exec(
        "SELECT FilePath, BackupPath FROM TableMain WHERE Host = $1 AND FileType = $2 AND BackupDate = $3",
        {m_host, fileType, backupDate});
    if (!result) return false;
    for (int i = 0, n = Pq().ntuples(result.get()); i < n; ++i)
        each(Cell(result.get(), i, 0), Cell(result.get(), i, 1));
    return true;
}

bool CPostgresCatalogue::Query(const CQueryFilter& filter,
                               const std::function<void(const CQueryRow&)>& each) {
    // Row-level security keeps a workstation's role to its own rows whatever the query asks.
    std::string sql = "SELECT ID, FileType, FilePath, BackupPath, BackupDate, Host FROM TableMain WHERE ";
    sql += filter.everyMachine ? "$1::text IS NOT NULL" : "Host = $1";
    std::vector<std::string> params{m_host};
    const auto next = [&] { return "$" + std::to_string(params.size() + 1); };
    if (filter.byDate) {
        sql += " AND BackupDate >= " + next();
        params.push_back(filter.startDay);
        sql += " AND BackupDate <= " + next();
        params.push_back(filter.endDay + " 23:59:59");
    }
    if (!filter.fileType.empty() && filter.fileType != "*.*") {
        sql += " AND FileType = " + next();
        params.push_back(filter.fileType);
    }
    if (!filter.namePart.empty()) {
        // A piece shorter than a trigram gains nothing from the trigram index (every entry would
        // match); the expression keeps the planner from it, so those pieces scan the rows instead.
        sql += filter.namePart.size() >= 3 ? " AND FileName ILIKE " : " AND (FileName || '') ILIKE ";
        sql += next() + " ESCAPE '\\'";
        params.push_back(ContainsPattern(filter.namePart));
    }
    // ID breaks ties between rows of one run, so they come back in the order they were recorded.
    sql += " ORDER BY BackupDate ASC, ID ASC";
    return ReadRows(sql, params, each);
}

bool CPostgresCatalogue::DeleteRow(std::int64_t id) {
    if (!SendPending(true)) return false;
    CResult deleted = Exec("DELETE FROM TableMain WHERE Host = $1 AND ID = $2", {m_host, std::to_string(id)});
    if (!deleted) return false;
    if (std::strcmp(Pq().cmdTuples(deleted.get()), "0") != 0) return true;
    // Nothing of this machine's: a row that is gone is no failure, but one of another machine that the
    // role may read (the administrator's view of every machine) is still there, which the caller must
    // hear rather than see it leave the list.
    CResult other = Exec("SELECT Host FROM TableMain WHERE ID = $1", {std::to_string(id)});
    if (!other) return false;
    if (Pq().ntuples(other.get()) == 0) return true;
    m_lastError = "the row is of the machine " + Cell(other.get(), 0, 0) + "; only that machine deletes it";
    return false;
}

bool CPostgresCatalogue::ReadBackupPaths(const std::string& backupDate,
                                         const std::function<void(const std::string&)>& each) {
    return ReadColumn("SELECT BackupPath FROM TableMain WHERE Host = $1 AND BackupDate = $2",
                      {m_host, backupDate}, each);
}

bool CPostgresCatalogue::ReadBackupPathIds(
    const std::string& backupDate, const std::function<void(std::int64_t, const std::string&)>& each) {
    if (!SendPending(true)) return false;
    CResult result = Exec("SELECT ID, BackupPath FROM TableMain WHERE Host = $1 AND BackupDate = $2",
                          {m_host, backupDate});
    if (!result) return false;
    for (int i = 0, n = Pq().ntuples(result.get()); i < n; ++i)
        each(std::strtoll(Pq().getvalue(result.get(), i, 0), nullptr, 10), Cell(result.get(), i, 1));
    return true;
}

bool CPostgresCatalogue::UpdateBackupPath(std::int64_t id, const std::string& backupPath) {
    return SendPending(true) && ExecDone("UPDATE TableMain SET BackupPath = $1 WHERE Host = $2 AND ID = $3",
                                         {backupPath, m_host, std::to_string(id)});
}

bool CPostgresCatalogue::RecordRun(const std::string& stamp, ERunOrigin origin) {
    return SendPending(true) &&
           ExecDone(
               "INSERT INTO TableRuns (Host, BackupDate, Origin) VALUES ($1, $2, $3) ON CONFLICT DO NOTHING",
               {m_host, stamp, RunOriginText(origin)});
}

bool CPostgresCatalogue::ForgetRun(const std::string& stamp, ERunOrigin origin) {
    return SendPending(true) &&
           ExecDone("DELETE FROM TableRuns WHERE Host = $1 AND BackupDate = $2 AND Origin = $3",
                    {m_host, stamp, RunOriginText(origin)});
}

bool CPostgresCatalogue::ReadRunStamps(ERunOrigin origin,
                                       const std::function<void(const std::string&)>& each) {
    return ReadColumn("SELECT BackupDate FROM TableRuns WHERE Host = $1 AND Origin = $2 ORDER BY BackupDate",
                      {m_host, RunOriginText(origin)}, each);
}

bool CPostgresCatalogue::DeleteRowsOfStamp(const std::string& backupDate) {
    return SendPending(true) &&
           ExecDone("DELETE FROM TableMain WHERE Host = $1 AND BackupDate = $2", {m_host, backupDate});
}

bool CPostgresCatalogue::CountRowsByStamp(const std::function<void(const std::string&, std::int64_t)>& each) {
    if (!SendPending(true)) return false;
    CResult result = Exec(
        "SELECT BackupDate, COUNT(*) FROM TableMain WHERE Host = $1 AND BackupDate IS NOT NULL "
        "GROUP BY BackupDate ORDER BY BackupDate",
        {m_host});
    if (!result) return false;
    for (int i = 0, n = Pq().ntuples(result.get()); i < n; ++i)
        each(Cell(result.get(), i, 0), std::strtoll(Pq().getvalue(result.get(), i, 1), nullptr, 10));
    return true;
}

bool CPostgresCatalogue::ReadVersions(const std::string& filePath,
                                      const std::function<void(const CQueryRow&)>& each) {
    return ReadRows(
        "SELECT ID, FileType, FilePath, BackupPath, BackupDate FROM TableMain WHERE Host = $1 AND FilePath = "
        "$2 "
        "ORDER BY BackupDate DESC, ID DESC",
        {m_host, filePath}, each);
}
