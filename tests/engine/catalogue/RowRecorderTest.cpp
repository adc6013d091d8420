#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "engine/catalogue/Catalogue.h"
#include "engine/catalogue/RowRecorder.h"
#include "tests/engine/catalogue/CatalogueTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace cataloguetest;

namespace {

constexpr const char* kStamp = "2026-12-21 10-00-00";

std::int64_t FileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Rows another connection sees: only committed ones.
std::int64_t CommittedRows(const std::string& path) {
    sqlite3* db = nullptr;
    std::int64_t rows = -1;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT count(*) FROM TableMain", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        rows = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

CBackupRow Row(int i) {
    return MakeRow("file" + std::to_string(i) + ".doc", "DOC", kStamp);
}

// A run hands over rows as fast as it names copies and takes their outcomes whenever they are
// there. Committed in large groups, the write-ahead log carries little more than the pages the
// rows fill; a commit per few rows writes the last pages of the table and its indexes again and
// again, several times the rows' own bytes.
TEST(RowRecorder, ARunsRowsCostTheLogLittleMoreThanThePagesTheyFill) {
    testsupport::TempDir dir;
    const std::string path = dir / "db.sqlite";
    constexpr int kRows = 6000;
    std::int64_t empty = 0;
    std::int64_t logBytes = 0;
    {
        auto catalogue = MustOpen(path);
        ASSERT_NE(catalogue, nullptr);
        empty = FileSize(path);
        CRowRecorder recorder(*catalogue, true);
        int taken = 0;
        bool inserted = false;
        for (int i = 0; i < kRows; ++i) {
            recorder.Submit(Row(i));
            while (recorder.TryTake(inserted)) {
                EXPECT_TRUE(inserted);
                ++taken;
            }
        }
        for (; taken < kRows; ++taken) EXPECT_TRUE(recorder.Take());
        logBytes = FileSize(path + "-wal");
    }
    // Closing the last connection wrote the log back into the file.
    const std::int64_t filled = FileSize(path) - empty;
    EXPECT_EQ(CommittedRows(path), kRows);
    ASSERT_GT(filled, 0);
    // How many groups the rows fall into depends on the threads' pace (a sanitizer build gathers
    // smaller ones), so the bound leaves room for that; a commit per few rows costs nearly twice it.
    EXPECT_LE(logBytes, filled + filled / 2 + 16 * 4096) << "pages filled " << filled / 4096;
}

// A log line follows its row's commit: whenever an outcome can be taken, another connection sees
// that row. A row nobody waits for still gets its outcome, a moment after it was handed over.
TEST(RowRecorder, AnOutcomeComesOnlyOnceItsRowIsCommittedAndWithoutAWaiter) {
    testsupport::TempDir dir;
    const std::string path = dir / "db.sqlite";
    auto catalogue = MustOpen(path);
    ASSERT_NE(catalogue, nullptr);
    CRowRecorder recorder(*catalogue, true);
    recorder.Submit(Row(0));
    bool inserted = false;
    // Bounded only against a hang: the outcome comes when the gathering time is up.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!recorder.TryTake(inserted) && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(inserted);
    EXPECT_EQ(CommittedRows(path), 1);

    constexpr int kRows = 3000;
    int taken = 1;
    for (int i = 1; i < kRows; ++i) {
        recorder.Submit(Row(i));
        const int before = taken;
        while (recorder.TryTake(inserted)) ++taken;
        if (taken != before) {
            EXPECT_GE(CommittedRows(path), taken);
        }
    }
    for (; taken < kRows; ++taken) EXPECT_TRUE(recorder.Take());
    EXPECT_EQ(CommittedRows(path), kRows);
}

}  // namespace
