// Prints the PostgreSQL engine's costs as ratios against the SQLite engine, side by side in one run,
// both through CCatalogue: recording a run's rows in the run's groups, and the name query.
//   engines_bench [ROWS]     ROWS for the name query (default 1000000)
// Starts a throwaway server on a Unix socket in /tmp with tests/support/pg-test-server.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/catalogue/Catalogue.h"
#include "engine/catalogue/CatalogueLocation.h"

namespace {

using Clock = std::chrono::steady_clock;

void Check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "engines_bench: %s failed\n", what);
    std::exit(1);
}

CBackupRow Row(int i, const std::string& stamp) {
    const std::string name = "file" + std::to_string(i) + (i % 97 == 0 ? "report.doc" : ".doc");
    return {name,
            name,
            "DOC",
            "/home/user/docs/" + name,
            "/backup/" + stamp + "/DOC/" + name,
            stamp,
            "2008-05-30 17-02-44"};
}

// Records `rows` rows in groups of 32, as a run's recorder does; seconds taken.
double Record(const std::string& location, int rows) {
    auto catalogue = CCatalogue::Open(location);
    Check(catalogue != nullptr, "open");
    const auto start = Clock::now();
    for (int i = 0; i < rows; i += 32) {
        Check(catalogue->BeginGroup(), "begin");
        for (int k = i; k < std::min(rows, i + 32); ++k)
            Check(catalogue->InsertBackupRow(Row(k, "2008-06-02 09-37-18")), "insert");
        Check(catalogue->CommitGroup(), "commit");
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double Query(const std::string& location, const std::string& piece, int repeats, std::size_t& found) {
    auto catalogue = CCatalogue::Open(location);
    Check(catalogue != nullptr, "open");
    // One query first, untimed, on both sides: the times are those of a warm catalogue.
    CQueryFilter warm;
    warm.namePart = piece;
    Check(catalogue->Query(warm, [](const CQueryRow&) {}), "warm-up");
    const auto start = Clock::now();
    for (int r = 0; r < repeats; ++r) {
        found = 0;
        CQueryFilter filter;
        filter.namePart = piece;
        Check(catalogue->Query(filter, [&](const CQueryRow&) { ++found; }), "query");
    }
    return std::chrono::duration<double>(Clock::now() - start).count() / repeats;
}

}  // namespace

int main(int argc, char** argv) {
    const int queryRows = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const std::string dir = "/tmp/quillarc-pg-bench-" + std::to_string(::getpid());
    const std::string script = QUILLARC_PG_TEST_SCRIPT;
    // The million-row table (about 190 MB) stays in the server's buffer pool, as the SQLite file stays
    // in the page cache: both sides are measured with their data in memory.
    Check(std::system(("QUILLARC_PG_SHARED_BUFFERS=512MB '" + script + "' start " + dir).c_str()) == 0,
          "starting the server");
    const auto database = [&](const std::string& name) {
        const std::string sql = "CREATE DATABASE " + name +
                                " TEMPLATE template0 ENCODING 'SQL_ASCII' LC_COLLATE 'C' LC_CTYPE 'C'";
        Check(std::system(("psql -q 'host=" + dir + " dbname=postgres user=quillarc_test' -c \"" + sql + "\"")
                              .c_str()) == 0,
              "createdb");
        return MakeCatalogueLocation(
            std::string(kPostgresPrefix) + "host=" + dir + " dbname=" + name + " user=quillarc_test", "bench",
            "");
    };
    const std::string sqliteRun = dir + "-run.sqlite", sqliteQuery = dir + "-query.sqlite";

    const double pgRun = Record(database("run"), 2000);
    const double liteRun = Record(sqliteRun, 2000);
    std::printf("record 2000 rows in groups of 32: postgresql %.3fs, sqlite %.3fs, ratio %.2fx\n", pgRun,
                liteRun, pgRun / liteRun);

    const std::string pgQuery = database("query");
    Record(pgQuery, queryRows);
    Record(sqliteQuery, queryRows);
    std::system(("psql -q 'host=" + dir + " dbname=query user=quillarc_test' -c 'VACUUM ANALYZE'").c_str());
    for (const char* piece : {"report", "le12345", "e99"}) {
        std::size_t pgFound = 0, liteFound = 0;
        const double pg = Query(pgQuery, piece, 5, pgFound);
        const double lite = Query(sqliteQuery, piece, 5, liteFound);
        std::printf(
            "name query \"%s\" over %d rows: postgresql %.4fs (%zu rows), sqlite %.4fs (%zu rows), ratio "
            "%.2fx\n",
            piece, queryRows, pg, pgFound, lite, liteFound, pg / lite);
    }
    std::system(("'" + script + "' stop " + dir).c_str());
    for (const std::string& f : {sqliteRun, sqliteQuery})
        for (const char* s : {"", "-wal", "-shm"}) ::unlink((f + s).c_str());
    return 0;
}
