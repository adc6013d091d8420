// Side-by-side measurements of the catalogue against the bare SQLite C API on the same files.
// Prints ratios (ours / reference) of the median of several alternating rounds; absolute times
// are shown only to read the ratios by.
//
//   catalogue_bench [rows]      (rows of the query table, default 1,000,000)

#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/catalogue/Catalogue.h"

namespace {

using bench::Check;
using bench::Median;
using bench::Seconds;

// Two measurements share one temporary folder that main makes. The first gives both sides the same
// prepared rows and a fresh pair of files in each round; the second fills one large table once,
// then runs a raw scan, a name query and a type-and-date query over it in turn. The files are
// created through CCatalogue::Open before RawOpen touches them, because RawOpen opens only what
// exists, and so both sides work on the same schema. Each timed step opens and closes its own
// connection, and a failed Check ends the program.
constexpr int kInsertRows = 20000;
// Odd, so that Median lands on a real middle value: index 5 / 2 = 2 of the five sorted times.
constexpr int kRounds = 5;
constexpr const char* kTypes[] = {"DOC", "TXT", "JPG", "PDF", "XLS", "PNG", "MP3", "CPP"};
constexpr int kStamps = 50;

std::string Stamp(int run) {
    // One run a day at the same time, from 2008-06-01 on.
    char text[64];
    // mktime carries days past the end of June into July: run 30 gives June 31, which becomes
    // 2008-07-01, and run 49 ends at 2008-07-20. Noon keeps the date the same even if a
    // daylight-saving rule shifts the hour. The time of day in the text is fixed and does not come
    // from this struct.
    std::tm day{};
    day.tm_year = 108;
    day.tm_mon = 5;
    day.tm_mday = 1 + run;
    day.tm_hour = 12;
    std::mktime(&day);
    std::snprintf(text, sizeof text, "%04d-%02d-%02d 09-37-18", day.tm_year + 1900, day.tm_mon + 1,
                  day.tm_mday);
    return text;
}

// Row i of a catalogue of `count` rows laid out as runs record them: the 50 runs one after the
// other, and inside a run the files of one folder and one type together (250 at a time), the types
// taking turns.
CBackupRow Row(int i, int count) {
    // The type changes every 250 rows and comes round again after 2,000: rows 0 to 249 are DOC,
    // 250 to 499 TXT, and row 2,000 is DOC again.
    const char* type = kTypes[(i / 250) % 8];
    // Scales the row number to a run from 0 to 49, so i must stay below count. With a million rows
    // each run gets 20,000, and row 200,000 falls in run 10. The product is taken in long long
    // because i * 50 leaves the int range from about 43 million rows on.
    const std::string stamp = Stamp(static_cast<int>(static_cast<long long>(i) * kStamps / count));
    std::string ext = type;
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    // One name in a thousand holds "report".
    const std::string name = (i % 1000 == 7 ? "quarterly-report-" : "document-") +
                             std::to_string(i * 2654435761u % 1000003) + "." + ext;
    // The project changes every 2,000 rows and the part every 250, in step with the type, so a
    // block of 250 rows shares one folder.
    const std::string folder = "/home/user/Documents/project" + std::to_string(i / 2000 % 97) + "/part" +
                               std::to_string(i / 250 % 13);
    return CBackupRow{name,
                      name,
                      type,
                      folder + "/" + name,
                      "/media/backup/" + stamp + "/" + type + "/" + name,
                      stamp,
                      "2008-05-30 17-02-44"};
}

// The reference connection: the same pragmas as the catalogue's.
sqlite3* RawOpen(const std::string& path) {
    // Without SQLITE_OPEN_CREATE a missing file is an error, so the catalogue must have made it
    // already. NOMUTEX drops SQLite's own locking of the connection, which therefore belongs to
    // one thread at a time.
    sqlite3* db = nullptr;
    Check(
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK,
        "raw open");
    sqlite3_busy_timeout(db, 5000);
    // The synchronous setting belongs to the connection and not to the file, so it has to be given
    // again on every open.
    Check(sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr) ==
              SQLITE_OK,
          "raw pragmas");
    return db;
}

// Runs the prepared insert once for one row. The statement comes back reset, so the caller
// prepares it once and reuses it for all rows.
void RawInsert(sqlite3* db, sqlite3_stmt* stmt, const CBackupRow& row) {
    // The order must match the column list in kInsertSql, since the values are bound by position
    // alone.
    const std::string* values[] = {&row.fileName,   &row.backupName, &row.fileType, &row.filePath,
                                   &row.backupPath, &row.backupDate, &row.fileDate};
    for (int i = 0; i < 7; ++i)
        sqlite3_bind_text64(stmt, i + 1, values[i]->data(), values[i]->size(), SQLITE_STATIC, SQLITE_UTF8);
    Check(sqlite3_step(stmt) == SQLITE_DONE, sqlite3_errmsg(db));
    sqlite3_reset(stmt);
}

constexpr const char kInsertSql[] =
    "INSERT INTO TableMain (FileName, BackupName, FileType, FilePath, BackupPath, BackupDate, FileDate) "
    "VALUES (?, ?, ?, ?, ?, ?, ?)";

void BenchInserts(const std::string& dir, const std::vector<CBackupRow>& rows) {
    std::vector<double> ours, raw;
    for (int round = 0; round < kRounds; ++round) {
        // New file names in each round keep a later round from inserting into a table that an
        // earlier one has already filled.
        const std::string a = dir + "/ours" + std::to_string(round) + ".sqlite";
        const std::string b = dir + "/raw" + std::to_string(round) + ".sqlite";
        // Both files start as the same empty catalogue.
        Check(CCatalogue::Open(a) != nullptr && CCatalogue::Open(b) != nullptr, "create");
        auto runOurs = [&] {
            // The time covers opening the catalogue, the inserts, and closing it when the pointer
            // goes out of scope. The raw side likewise counts its open, prepare, finalize and
            // close.
            ours.push_back(Seconds([&] {
                auto catalogue = CCatalogue::Open(a);
                for (const auto& row : rows) Check(catalogue->InsertBackupRow(row), "insert");
            }));
        };
        auto runRaw = [&] {
            raw.push_back(Seconds([&] {
                sqlite3* db = RawOpen(b);
                sqlite3_stmt* stmt = nullptr;
                Check(sqlite3_prepare_v2(db, kInsertSql, -1, &stmt, nullptr) == SQLITE_OK, "prepare");
                for (const auto& row : rows) RawInsert(db, stmt, row);
                sqlite3_finalize(stmt);
                sqlite3_close(db);
            }));
        };
        // Alternate which goes first, so neither always meets a warm or a cold cache.
        if (round % 2)
            runOurs(), runRaw();
        else
            runRaw(), runOurs();
    }
    std::printf(
        "(a) %d single-row inserts, autocommit: catalogue %.3f s, raw C API %.3f s, ratio %.2fx (target <= "
        "1.2x)\n",
        kInsertRows, Median(ours), Median(raw), Median(ours) / Median(raw));
}

// Fills the table through the raw API inside one transaction, as a commit for each row would make
// a million-row build far slower. This is preparation: its time is printed but enters no ratio.
void BuildQueryTable(const std::string& path, int count) {
    Check(CCatalogue::Open(path) != nullptr, "create");
    sqlite3* db = RawOpen(path);
    sqlite3_stmt* stmt = nullptr;
    Check(sqlite3_prepare_v2(db, kInsertSql, -1, &stmt, nullptr) == SQLITE_OK, "prepare");
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < count; ++i) RawInsert(db, stmt, Row(i, count));
    Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK, "commit");
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

long long RawScan(const std::string& path) {
    sqlite3* db = RawOpen(path);
    sqlite3_stmt* stmt = nullptr;
    // NOT INDEXED keeps the planner from reading an index in place of the table, and the leading %
    // rules out a seek by prefix, so every row is looked at.
    Check(sqlite3_prepare_v2(db, "SELECT count(*) FROM TableMain NOT INDEXED WHERE FileName LIKE '%report%'",
                             -1, &stmt, nullptr) == SQLITE_OK,
          "prepare scan");
    // An aggregate without GROUP BY yields exactly one row even when nothing matches, so anything
    // but SQLITE_ROW is a failure.
    Check(sqlite3_step(stmt) == SQLITE_ROW, "scan");
    const long long n = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return n;
}

// Counts the rows by the calls Query makes to the callback, so the cost of handing over each row
// is part of the time, whereas RawScan gets a single number back.
long long OurQuery(const std::string& path, const CQueryFilter& filter) {
    auto catalogue = CCatalogue::Open(path);
    long long n = 0;
    Check(catalogue && catalogue->Query(filter, [&](const CQueryRow&) { ++n; }), "query");
    return n;
}

void BenchQueries(const std::string& dir, int count) {
    const std::string path = dir + "/query.sqlite";
    const double build = Seconds([&] { BuildQueryTable(path, count); });
    std::printf("query table: %d rows, %d stamps, 8 types, built in %.1f s (one transaction)\n", count,
                kStamps, build);

    CQueryFilter byName;
    byName.namePart = "report";
    CQueryFilter byTypeAndDate;
    byTypeAndDate.fileType = "DOC";
    byTypeAndDate.byDate = true;
    // The first ten characters of a stamp are its date, so the range runs from 2008-06-11 to
    // 2008-06-15. With a million rows these five runs hold 5 x 2,500 = 12,500 DOC rows.
    byTypeAndDate.startDay = Stamp(10).substr(0, 10);
    byTypeAndDate.endDay = Stamp(14).substr(0, 10);

    std::vector<double> scan, name, typeDate;
    long long scanRows = 0, nameRows = 0, typeDateRows = 0;
    RawScan(path);  // warm the page cache once, so every round reads from memory
    for (int round = 0; round < kRounds; ++round) {
        scan.push_back(Seconds([&] { scanRows = RawScan(path); }));
        name.push_back(Seconds([&] { nameRows = OurQuery(path, byName); }));
        typeDate.push_back(Seconds([&] { typeDateRows = OurQuery(path, byTypeAndDate); }));
    }
    // The name ratio means something only if both sides found the same rows. At a million rows
    // both should count 1,000, one for each i with i % 1000 == 7.
    Check(nameRows == scanRows, "the name query and the scan disagree");
    std::printf("    reference: count(*) ... FileName LIKE '%%report%%' full scan %.3f s (%lld rows)\n",
                Median(scan), scanRows);
    std::printf("(b) query by name piece: %.3f s (%lld rows), ratio %.2fx (target <= 1.5x)\n", Median(name),
                nameRows, Median(name) / Median(scan));
    // This ratio is turned round, scan over query, so here a larger number is better.
    std::printf(
        "(c) query by type and 5-day range: %.4f s (%lld rows), %.1fx faster than the scan (target >= 10x)\n",
        Median(typeDate), typeDateRows, Median(scan) / Median(typeDate));
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/catalogue-bench-XXXXXX";
    // mkdtemp writes the chosen name over the XXXXXX in place, so dir holds the real folder from
    // here on.
    Check(::mkdtemp(dir.data()) != nullptr, "temp folder");
    std::printf("catalogue_bench in %s, SQLite %s\n", dir.c_str(), sqlite3_libversion());

    std::vector<CBackupRow> rows;
    // The rows are built before any clock starts, so making the strings counts for neither side.
    for (int i = 0; i < kInsertRows; ++i) rows.push_back(Row(i, kInsertRows));
    BenchInserts(dir, rows);
    BenchQueries(dir, count);

    // Any value of the variable, even an empty one, keeps the folder and its databases.
    if (!std::getenv("CATALOGUE_BENCH_KEEP")) std::filesystem::remove_all(dir);
    return 0;
}
