#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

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

// A row the catalogue refuses in the middle of a group is the only one reported as not recorded:
// the rows before and after it, in the same statement's worth, are in the catalogue in their order
// and with every column where it belongs.
TEST(RowRecorder, ARefusedRowInAGroupLeavesItsNeighboursRecorded) {
    testsupport::TempDir dir;
    const std::string path = dir / "db.sqlite";
    {
        auto made = MustOpen(path);
        ASSERT_NE(made, nullptr);
    }
    RawExec(path,
            "CREATE TRIGGER Refuse BEFORE INSERT ON TableMain WHEN NEW.FileName = 'file40.doc' "
            "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END;");
    auto catalogue = MustOpen(path);
    ASSERT_NE(catalogue, nullptr);
    constexpr int kRows = 100;
    std::vector<bool> outcomes;
    {
        // Handed over together, the rows after the first go in as one group (or a few).
        CRowRecorder recorder(*catalogue, true);
        std::vector<CBackupRow> rows;
        for (int i = 0; i < kRows; ++i) {
            CBackupRow row = Row(i);
            row.backupName = "b" + std::to_string(i);
            row.fileDate = "2026-12-20 08-00-" + std::to_string(i % 60);
            recorder.Submit(row);
        }
        for (int i = 0; i < kRows; ++i) outcomes.push_back(recorder.Take());
        EXPECT_NE(recorder.FirstError().find("refused by the test"), std::string::npos)
            << recorder.FirstError();
    }
    for (int i = 0; i < kRows; ++i) EXPECT_EQ(outcomes[i], i != 40) << i;

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT FileName, BackupName, FileType, FilePath, BackupPath, BackupDate, "
                                 "FileDate FROM TableMain ORDER BY ID",
                                 -1, &s, nullptr),
              SQLITE_OK);
    int i = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
        if (i == 40) ++i;
        const CBackupRow expected = Row(i);
        const auto text = [&](int column) {
            return std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, column)));
        };
        EXPECT_EQ(text(0), expected.fileName);
        EXPECT_EQ(text(1), "b" + std::to_string(i));
        EXPECT_EQ(text(2), expected.fileType);
        EXPECT_EQ(text(3), expected.filePath);
        EXPECT_EQ(text(4), expected.backupPath);
        EXPECT_EQ(text(5), expected.backupDate);
        EXPECT_EQ(text(6), "2026-12-20 08-00-" + std::to_string(i % 60));
        ++i;
    }
    EXPECT_EQ(i, kRows);
    sqlite3_finalize(s);
    sqlite3_close(db);
}

}  // namespace
