#include "engine/catalogue/SqliteCatalogue.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/Clock.h"
#include "platform/FileOps.h"

namespace {

// A prepared statement that finalizes itself; values are bound with their exact byte length so
// apostrophes, wildcards and bytes that are not UTF-8 reach the engine unchanged.
class CStatement {
public:
    CStatement(sqlite3* db, const std::string& sql) {
        m_rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &m_stmt, nullptr);
    }
    ~CStatement() { sqlite3_finalize(m_stmt); }
    CStatement(const CStatement&) = delete;
    CStatement& operator=(const CStatement&) = delete;

    bool ok() const { return m_rc == SQLITE_OK && m_stmt != nullptr; }
    sqlite3_stmt* get() const { return m_stmt; }

private:
    sqlite3_stmt* m_stmt = nullptr;
    int m_rc = SQLITE_OK;
};

bool BindText(sqlite3_stmt* stmt, int index, const std::string& value) {
    return sqlite3_bind_text64(stmt, index, value.data(), value.size(), SQLITE_STATIC, SQLITE_UTF8) ==
           SQLITE_OK;
}

// The column's position in the result, looked up once per statement by name.
int ColumnIndex(sqlite3_stmt* stmt, const char* name) {
    const int count = sqlite3_column_count(stmt);
    for (int i = 0; i < count; ++i) {
        if (sqlite3_stricmp(sqlite3_column_name(stmt, i), name) == 0) return i;
    }
    return -1;
}

std::string ColumnText(sqlite3_stmt* stmt, int index) {
    const auto* text = static_cast<const char*>(sqlite3_column_blob(stmt, index));
    const int bytes = sqlite3_column_bytes(stmt, index);
    return text ? std::string(text, static_cast<std::size_t>(bytes)) : std::string();
}

// Runs a statement that changes rows and reads nothing back.
bool StepDone(sqlite3_stmt* stmt) {
    return sqlite3_step(stmt) == SQLITE_DONE;
}

// Walks a select that yields one text column, calling `each` per row.
bool ReadTextColumn(sqlite3_stmt* stmt, const char* column,
                    const std::function<void(const std::string&)>& each) {
    const int index = ColumnIndex(stmt, column);
    if (index < 0) return false;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) each(ColumnText(stmt, index));
    return rc == SQLITE_DONE;
}

// ---- Opening and creating the file ----

constexpr const char kSchema[] =
    "BEGIN;"
    "CREATE TABLE IF NOT EXISTS TableMain(ID INTEGER PRIMARY KEY AUTOINCREMENT, FileName TEXT, "
    "BackupName TEXT, FileType TEXT, FilePath TEXT, BackupPath TEXT, BackupDate TEXT, FileDate TEXT);"
    "CREATE TABLE IF NOT EXISTS TablePath(SourceFolder TEXT);"
    // The query's order (BackupDate, then ID) straight from the index, and FileName in it, so a name
    // piece is tested on the index entries and only matching rows are fetched from the table.
    "CREATE INDEX IF NOT EXISTS TableMainBackupDate ON TableMain(BackupDate, ID, FileName);"
    // FileType first serves the type list and the type filter; BackupDate second lets a type and a
    // date range be answered from one index range, already in date order.
    "CREATE INDEX IF NOT EXISTS TableMainFileType ON TableMain(FileType, BackupDate);"
    "CREATE INDEX IF NOT EXISTS TablePathSourceFolder ON TablePath(SourceFolder);"
    "CREATE TABLE IF NOT EXISTS TableRuns(BackupDate TEXT NOT NULL, Origin TEXT NOT NULL, "
    "UNIQUE(BackupDate, Origin));"
    "COMMIT;";

// A catalogue from before the runs were recorded: its stamps were all written by its own runs (or
// by hand), so they count as such once, when the table is added.
constexpr const char kAddRunsTable[] =
    "BEGIN IMMEDIATE;"
    "CREATE TABLE IF NOT EXISTS TableRuns(BackupDate TEXT NOT NULL, Origin TEXT NOT NULL, "
    "UNIQUE(BackupDate, Origin));"
    "INSERT OR IGNORE INTO TableRuns(BackupDate, Origin) "
    "SELECT DISTINCT BackupDate, 'run' FROM TableMain WHERE BackupDate IS NOT NULL;"
    "COMMIT;";

bool HasRunsTable(sqlite3* db) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'TableRuns'", -1,
                           &s, nullptr) != SQLITE_OK)
        return false;
    const bool found = sqlite3_step(s) == SQLITE_ROW;
    sqlite3_finalize(s);
    return found;
}

std::uint32_t BigEndian32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Reads the file's header ourselves before the engine touches it: a file that is not a database is
// refused here, so nothing (a journal roll-back, a mode change) can ever write to it. A database
// file shorter than its header says was cut off; the engine would open it and only fail, or worse
// write, later. While a write-ahead log or a journal lies beside it, the file alone need not be
// whole (another connection may be half way through writing pages back), so the length is left to
// the engine then.
bool CheckHeader(const std::string& path, std::string& reason) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        reason = path + ": " + std::strerror(errno);
        return false;
    }
    const bool sideFilesBefore = PathExists(path + "-wal") || PathExists(path + "-journal");
    unsigned char header[100];
    struct stat st;
    const ssize_t got = ::pread(fd, header, sizeof header, 0);
    const bool statted = ::fstat(fd, &st) == 0;
    ::close(fd);
    const bool sideFiles = sideFilesBefore || PathExists(path + "-wal") || PathExists(path + "-journal");

    if (!statted || !S_ISREG(st.st_mode)) {
        reason = path + ": not a regular file";
        return false;
    }
    std::uint32_t pageSize = 0;
    if (got == static_cast<ssize_t>(sizeof header) && std::memcmp(header, "SQLite format 3", 16) == 0) {
        pageSize = (std::uint32_t{header[16]} << 8) | header[17];
        if (pageSize == 1) pageSize = 65536;
    }
    if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0) {
        reason = path + ": file is not a database";
        return false;
    }
    if (sideFiles) return true;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const std::uint32_t changeCounter = BigEndian32(header + 24);
    const std::uint32_t pages = BigEndian32(header + 28);
    const std::uint32_t validFor = BigEndian32(header + 92);
    const bool pagesKnown = changeCounter == validFor && pages != 0;
    if (size % pageSize != 0 || size < pageSize || (pagesKnown && std::uint64_t{pages} * pageSize > size)) {
        reason = path + ": database disk image is malformed";
        return false;
    }
    return true;
}

// How long one statement waits for another connection's write to end.
constexpr std::uint32_t kBusyTimeoutMs = 5000;

// One connection used by one thread at a time: the engine's own mutexes are not needed.
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;

// Opens an existing catalogue. The tables are checked before anything is written, so a database
// that is not a catalogue stays as it was.
sqlite3* OpenExisting(const std::string& path, std::string& reason) {
    if (!CheckHeader(path, reason)) return nullptr;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, kOpenFlags, nullptr) != SQLITE_OK) {
        reason = path + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
        sqlite3_close_v2(db);
        return nullptr;
    }
    // A run's connection and a window's connection work side by side: wait for the other's write
    // to end rather than fail at once.
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    const char* const checks[] = {
        ("SELECT ID, FileName, BackupName, FileType, FilePath, BackupPath, BackupDate, FileDate "
         "FROM TableMain LIMIT 0"),
        "SELECT SourceFolder FROM TablePath LIMIT 0",
        "PRAGMA journal_mode=WAL",
        "PRAGMA synchronous=NORMAL",
        // A checkpoint writes every page a second time, into the file, after a flush of the log: one
        // per 64 MB of log instead of one per 4 MB, so a run's rows are mostly written back once, as
        // the last connection closes, and the log stays bounded while a window keeps one open.
        "PRAGMA wal_autocheckpoint=16384",
    };
    for (const char* sql : checks) {
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
            reason = path + ": " + sqlite3_errmsg(db);
            sqlite3_close_v2(db);
            return nullptr;
        }
    }
    if (!HasRunsTable(db) && sqlite3_exec(db, kAddRunsTable, nullptr, nullptr, nullptr) != SQLITE_OK) {
        reason = path + ": " + sqlite3_errmsg(db);
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close_v2(db);
        return nullptr;
    }
    return db;
}

std::string Dirname(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Basename(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void RemoveWithSideFiles(const std::string& path) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) ::unlink((path + suffix).c_str());
}

// Builds an empty catalogue under a hidden temporary name in the same folder and only then gives it
// its name, without replacing anything: a failure or a crash never leaves a half-made catalogue
// under the real name (which later opens would refuse). Someone else creating it at the same
// moment is fine: theirs is kept.
bool CreateCatalogue(const std::string& path, std::string& reason) {
    std::string temp;
    int fd = -1;
    // Mode 0666 less the umask, as any new file of the user's, so the companion service can share
    // it; a random name, tried afresh in the rare case it is taken.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        std::uint64_t nonce = 0;
        sqlite3_randomness(sizeof nonce, &nonce);
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, ".%016llx", static_cast<unsigned long long>(nonce));
        temp = Dirname(path) + "/." + Basename(path) + suffix;
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        reason = path + ": cannot create: " + std::strerror(errno);
        return false;
    }
    ::close(fd);

    sqlite3* db = nullptr;
    bool built = sqlite3_open_v2(temp.c_str(), &db, kOpenFlags, nullptr) == SQLITE_OK &&
                 sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) == SQLITE_OK &&
                 sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!built) reason = path + ": cannot create: " + (db ? sqlite3_errmsg(db) : "out of memory");
    // Closing the only connection writes the log back into the file and removes it.
    if (sqlite3_close(db) != SQLITE_OK) {
        if (built) reason = path + ": cannot create: " + sqlite3_errmsg(db);
        sqlite3_close_v2(db);
        built = false;
    }
    if (built) {
        int rc = ::link(temp.c_str(), path.c_str());
        if (rc != 0 && errno != EEXIST)
            rc = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
        if (rc != 0 && errno != EEXIST) {
            reason = path + ": cannot create: " + std::strerror(errno);
            built = false;
        }
    }
    RemoveWithSideFiles(temp);
    if (built) {
        // The new name should survive a power loss as well as the file's contents do.
        const int dir = ::open(Dirname(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }
    return built;
}

sqlite3* OpenCatalogueFile(const std::string& path, std::string& reason) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            reason = path + ": " + std::strerror(errno);
            return nullptr;
        }
        if (!CreateCatalogue(path, reason)) return nullptr;
    } else if (!S_ISREG(st.st_mode)) {
        reason = path + (S_ISDIR(st.st_mode) ? ": is a folder" : ": not a regular file");
        return nullptr;
    }
    return OpenExisting(path, reason);
}

}  // namespace

CSqliteCatalogue::CSqliteCatalogue(sqlite3* db) : m_db(db) {}

void CSqliteCatalogue::SetBusyBudget(IClock* clock, std::uint32_t budgetMs) {
    if (clock == nullptr) {
        m_ownClock = std::make_unique<CSystemClock>();
        clock = m_ownClock.get();
    }
    m_busyClock = clock;
    m_busyBudgetLeftMs = budgetMs;
    sqlite3_busy_handler(m_db, &CSqliteCatalogue::OnBusy, this);
}

int CSqliteCatalogue::OnBusy(void* self, int count) {
    auto* catalogue = static_cast<CSqliteCatalogue*>(self);
    // Short steps first, as the engine's own timeout takes them: most writes of a window are short.
    static constexpr std::uint32_t kSteps[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    constexpr int kLastStep = static_cast<int>(sizeof kSteps / sizeof kSteps[0]) - 1;
    const std::uint32_t limit = std::min(kBusyTimeoutMs, catalogue->m_busyBudgetLeftMs);
    if (catalogue->m_busyWaitedMs >= limit) return 0;
    const std::uint32_t step =
        std::min(kSteps[std::min(count, kLastStep)], limit - catalogue->m_busyWaitedMs);
    catalogue->m_busyClock->Sleep(step);
    catalogue->m_busyWaitedMs += step;
    return 1;
}

CSqliteCatalogue::~CSqliteCatalogue() {
    sqlite3_finalize(m_insertRow);
    sqlite3_finalize(m_insertRows);
    sqlite3_close_v2(m_db);
}

bool CSqliteCatalogue::Fail() {
    m_lastError = m_db ? sqlite3_errmsg(m_db) : "catalogue not open";
    return false;
}

std::unique_ptr<CSqliteCatalogue> CSqliteCatalogue::Open(const std::string& path, std::string* error) {
    std::string reason;
    sqlite3* db = OpenCatalogueFile(path, reason);
    if (!db) {
        if (error) *error = reason;
        return nullptr;
    }
    return std::unique_ptr<CSqliteCatalogue>(new CSqliteCatalogue(db));
}

std::optional<bool> CSqliteCatalogue::SourceFolderExists(const std::string& folder) {
    CStatement s(m_db, "SELECT SourceFolder FROM TablePath WHERE SourceFolder = ? LIMIT 1");
    if (!s.ok() || !BindText(s.get(), 1, folder)) return Fail(), std::nullopt;
    const int rc = sqlite3_step(s.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return Fail(), std::nullopt;
}

bool CSqliteCatalogue::InsertSourceFolder(const std::string& folder) {
    CStatement s(m_db, "INSERT INTO TablePath (SourceFolder) VALUES (?)");
    if (!s.ok() || !BindText(s.get(), 1, folder) || !StepDone(s.get())) return Fail();
    return true;
}

bool CSqliteCatalogue::ReadSourceFolders(const std::function<void(const std::string&)>& each) {
    CStatement s(m_db, "Select distinct SourceFolder from TablePath");
    if (!s.ok() || !ReadTextColumn(s.get(), "SourceFolder", each)) return Fail();
    return true;
}

bool CSqliteCatalogue::DeleteSourceFolder(const std::string& folder) {
    CStatement s(m_db, "DELETE FROM TablePath WHERE SourceFolder = ?");
    if (!s.ok() || !BindText(s.get(), 1, folder) || !StepDone(s.get())) return Fail();
    return true;
}

bool CSqliteCatalogue::ReadBackupDates(const std::function<void(const std::string&)>& each) {
    CStatement s(m_db, "select distinct BackupDate from TableMain ORDER BY BackupDate DESC");
    if (!s.ok() || !ReadTextColumn(s.get(), "BackupDate", each)) return Fail();
    return true;
}

bool CSqliteCatalogue::ReadFileTypes(const std::function<void(const std::string&)>& each) {
    CStatement s(m_db, "select distinct FileType from TableMain");
    if (!s.ok() || !ReadTextColumn(s.get(), "FileType", each)) return Fail();
    return true;
}

bool CSqliteCatalogue::ReadRestoreRows(
    const std::string& fileType, const std::string& backupDate,
    const std::function<void(const std::string& filePath, const std::string& backupPath)>& each) {
    CStatement s(m_db, "SELECT FilePath, BackupPath FROM TableMain WHERE FileType = ? AND BackupDate = ?");
    if (!s.ok() || !BindText(s.get(), 1, fileType) || !BindText(s.get(), 2, backupDate)) return Fail();
    const int filePath = ColumnIndex(s.get(), "FilePath");
    const int backupPath = ColumnIndex(s.get(), "BackupPath");
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW)
        each(ColumnText(s.get(), filePath), ColumnText(s.get(), backupPath));
    if (rc != SQLITE_DONE) return Fail();
    return true;
}

bool CSqliteCatalogue::Query(const CQueryFilter& filter, const std::function<void(const CQueryRow&)>& each) {
    const bool byType = !filter.fileType.empty() && filter.fileType != "*.*";
    const bool byName = !filter.namePart.empty();
    std::string sql = "SELECT ID, FileType, FilePath, BackupPath, BackupDate FROM TableMain";
    const char* joiner = " WHERE ";
    if (filter.byDate) {
        sql += joiner;
        sql += "BackupDate >= ? AND BackupDate <= ?";
        joiner = " AND ";
    }
    if (byType) {
        sql += joiner;
        sql += "FileType = ?";
        joiner = " AND ";
    }
    if (byName) {
        sql += joiner;
        sql += "FileName LIKE ? ESCAPE '\\'";
    }
    // ID breaks ties between rows of one run, so they come back in the order they were recorded.
    sql += " ORDER BY BackupDate ASC, ID ASC";

    CStatement s(m_db, sql);
    if (!s.ok()) return Fail();
    // Every bound string must outlive the walk over the rows.
    const std::string endText = filter.endDay + " 23:59:59";
    const std::string pattern = byName ? ContainsPattern(filter.namePart) : std::string();
    int param = 1;
    bool bound = true;
    if (filter.byDate)
        bound = BindText(s.get(), param++, filter.startDay) && BindText(s.get(), param++, endText);
    if (bound && byType) bound = BindText(s.get(), param++, filter.fileType);
    if (bound && byName) bound = BindText(s.get(), param++, pattern);
    if (!bound) return Fail();

    const int id = ColumnIndex(s.get(), "ID");
    const int fileType = ColumnIndex(s.get(), "FileType");
    const int filePath = ColumnIndex(s.get(), "FilePath");
    const int backupPath = ColumnIndex(s.get(), "BackupPath");
    const int backupDate = ColumnIndex(s.get(), "BackupDate");
    CQueryRow row;
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
        row.id = sqlite3_column_int64(s.get(), id);
        row.fileType = ColumnText(s.get(), fileType);
        row.filePath = ColumnText(s.get(), filePath);
        row.backupPath = ColumnText(s.get(), backupPath);
        row.backupDate = ColumnText(s.get(), backupDate);
        each(row);
    }
    if (rc != SQLITE_DONE) return Fail();
    return true;
}

bool CSqliteCatalogue::DeleteRow(std::int64_t id) {
    CStatement s(m_db, "DELETE FROM TableMain WHERE ID = ?");
    if (!s.ok() || sqlite3_bind_int64(s.get(), 1, id) != SQLITE_OK || !StepDone(s.get())) return Fail();
    return true;
}

bool CSqliteCatalogue::RecordRun(const std::string& stamp, ERunOrigin origin) {
    CStatement s(m_db, "INSERT OR IGNORE INTO TableRuns(BackupDate, Origin) VALUES (?, ?)");
    // Bound values must outlive the step.
    const std::string originText = RunOriginText(origin);
    if (!s.ok() || !BindText(s.get(), 1, stamp) || !BindText(s.get(), 2, originText)) return Fail();
    m_busyWaitedMs = 0;
    const int rc = sqlite3_step(s.get());
    // A wait that ended in giving up is spent, as for an insert of a row.
    if (m_busyClock && (rc == SQLITE_BUSY || rc == SQLITE_LOCKED))
        m_busyBudgetLeftMs -= std::min(m_busyBudgetLeftMs, m_busyWaitedMs);
    return rc == SQLITE_DONE || Fail();
}

bool CSqliteCatalogue::ForgetRun(const std::string& stamp, ERunOrigin origin) {
    CStatement s(m_db, "DELETE FROM TableRuns WHERE BackupDate = ? AND Origin = ?");
    const std::string originText = RunOriginText(origin);
    if (!s.ok() || !BindText(s.get(), 1, stamp) || !BindText(s.get(), 2, originText) || !StepDone(s.get()))
        return Fail();
    return true;
}

bool CSqliteCatalogue::ReadRunStamps(ERunOrigin origin, const std::function<void(const std::string&)>& each) {
    CStatement s(m_db, "SELECT BackupDate FROM TableRuns WHERE Origin = ? ORDER BY BackupDate");
    if (!s.ok() || !BindText(s.get(), 1, RunOriginText(origin)) ||
        !ReadTextColumn(s.get(), "BackupDate", each))
        return Fail();
    return true;
}

bool CSqliteCatalogue::ReadBackupPaths(const std::string& backupDate,
                                       const std::function<void(const std::string&)>& each) {
    CStatement s(m_db, "SELECT BackupPath FROM TableMain WHERE BackupDate = ?");
    if (!s.ok() || !BindText(s.get(), 1, backupDate) || !ReadTextColumn(s.get(), "BackupPath", each))
        return Fail();
    return true;
}

bool CSqliteCatalogue::ReadBackupPathIds(const std::string& backupDate,
                                         const std::function<void(std::int64_t, const std::string&)>& each) {
    CStatement s(m_db, "SELECT ID, BackupPath FROM TableMain WHERE BackupDate = ?");
    if (!s.ok() || !BindText(s.get(), 1, backupDate)) return Fail();
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW)
        each(sqlite3_column_int64(s.get(), 0), ColumnText(s.get(), 1));
    if (rc != SQLITE_DONE) return Fail();
    return true;
}

bool CSqliteCatalogue::UpdateBackupPath(std::int64_t id, const std::string& backupPath) {
    CStatement s(m_db, "UPDATE TableMain SET BackupPath = ? WHERE ID = ?");
    if (!s.ok() || !BindText(s.get(), 1, backupPath) || sqlite3_bind_int64(s.get(), 2, id) != SQLITE_OK ||
        !StepDone(s.get()))
        return Fail();
    return true;
}

bool CSqliteCatalogue::ReadVersions(const std::string& filePath,
                                    const std::function<void(const CQueryRow&)>& each) {
    CStatement s(m_db,
                 "SELECT ID, FileType, FilePath, BackupPath, BackupDate FROM TableMain WHERE FilePath = ? "
                 "ORDER BY BackupDate DESC, ID DESC");
    if (!s.ok() || !BindText(s.get(), 1, filePath)) return Fail();
    CQueryRow row;
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
        row.id = sqlite3_column_int64(s.get(), 0);
        row.fileType = ColumnText(s.get(), 1);
        row.filePath = ColumnText(s.get(), 2);
        row.backupPath = ColumnText(s.get(), 3);
        row.backupDate = ColumnText(s.get(), 4);
        each(row);
    }
    if (rc != SQLITE_DONE) return Fail();
    return true;
}

bool CSqliteCatalogue::BeginGroup() {
    m_busyWaitedMs = 0;
    const int rc = sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return true;
    // A wait that ended in giving up is spent, as for a single insert.
    if (m_busyClock && (rc == SQLITE_BUSY || rc == SQLITE_LOCKED))
        m_busyBudgetLeftMs -= std::min(m_busyBudgetLeftMs, m_busyWaitedMs);
    return Fail();
}

bool CSqliteCatalogue::CommitGroup() {
    m_busyWaitedMs = 0;
    if (sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return true;
    Fail();
    // A commit that failed leaves the transaction open: give its rows up rather than hold the lock.
    if (!sqlite3_get_autocommit(m_db)) sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
}

// ---- Whole backup sets (the prune and its switches) ----

bool CSqliteCatalogue::DeleteRowsOfStamp(const std::string& backupDate) {
    CStatement s(m_db, "DELETE FROM TableMain WHERE BackupDate = ?");
    if (!s.ok() || !BindText(s.get(), 1, backupDate) || !StepDone(s.get())) return Fail();
    return true;
}

bool CSqliteCatalogue::CountRowsByStamp(const std::function<void(const std::string&, std::int64_t)>& each) {
    CStatement s(
        m_db,
        "SELECT BackupDate, COUNT(*) FROM TableMain WHERE BackupDate IS NOT NULL GROUP BY BackupDate "
        "ORDER BY BackupDate");
    if (!s.ok()) return Fail();
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW)
        each(ColumnText(s.get(), 0), sqlite3_column_int64(s.get(), 1));
    if (rc != SQLITE_DONE) return Fail();
    return true;
}
