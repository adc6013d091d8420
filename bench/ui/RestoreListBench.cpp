// The restore window's result list with large catalogues, offscreen: the query into the list until
// it is painted, a scroll to the last row, select-all, and deleting every second row (the records
// and the list's rows), each beside a raw SELECT of the same rows through the bare SQLite C API.
// Prints ratios (ours / raw SELECT) of the median of several rounds; absolute times are shown only
// to read the ratios by.
//
//   restore_list_bench [rows...]      (default 100000 1000000)

#include <sqlite3.h>
#include <stdlib.h>

#include <QApplication>
#include <QItemSelection>
#include <QPushButton>
#include <QTableView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/catalogue/Catalogue.h"
#include "platform/Clock.h"
#include "ui/CRestoreDlg.h"
#include "ui/CResultModel.h"

namespace {

using bench::Check;
using bench::Median;
using bench::Seconds;

constexpr int kRounds = 3;
constexpr const char* kTypes[] = {"DOC", "TXT", "JPG", "PDF", "XLS", "PNG", "MP3", "CPP"};
constexpr int kStamps = 50;

// Row i of `count`, laid out as runs record them: 50 runs one after the other, the files of one
// folder and one type together.
CBackupRow Row(int i, int count) {
    const char* type = kTypes[(i / 250) % 8];
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "2008-%02d-%02d 09-37-18", 6 + (i * kStamps / count) / 28,
                  1 + (i * kStamps / count) % 28);
    const std::string name = "document-" + std::to_string(i * 2654435761u % 1000003) + "." + type;
    const std::string folder = "/home/user/Documents/project" + std::to_string(i / 2000 % 97) + "/part" +
                               std::to_string(i / 250 % 13);
    return CBackupRow{name,
                      name,
                      type,
                      folder + "/" + name,
                      std::string("/media/backup/") + stamp + "/" + type + "/" + name,
                      stamp,
                      stamp};
}

// The program's own way of recording rows: one insert per copy, as a run makes them.
void BuildCatalogue(const std::string& path, int count) {
    std::unique_ptr<CCatalogue> catalogue = CCatalogue::Open(path);
    Check(catalogue != nullptr, "open");
    for (int i = 0; i < count; ++i) Check(catalogue->InsertBackupRow(Row(i, count)), "insert");
}

// The reference: the query's statement through the bare C API, every cell of every row read.
long long RawSelect(const std::string& path) {
    sqlite3* db = nullptr;
    Check(
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK,
        "raw open");
    sqlite3_stmt* stmt = nullptr;
    Check(sqlite3_prepare_v2(db,
                             "SELECT ID, FileType, FilePath, BackupPath, BackupDate FROM TableMain "
                             "ORDER BY BackupDate ASC, ID ASC",
                             -1, &stmt, nullptr) == SQLITE_OK,
          "raw prepare");
    long long rows = 0, bytes = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        bytes += sqlite3_column_int64(stmt, 0);
        for (int c = 1; c < 5; ++c) {
            sqlite3_column_blob(stmt, c);
            bytes += sqlite3_column_bytes(stmt, c);
        }
        ++rows;
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return bytes > 0 ? rows : 0;
}

// Answers Yes to the delete question only; says every other message aloud.
class CQuietPrompts final : public IPrompts {
public:
    PromptAnswer ShowMessage(const CPromptMessage& message) override {
        if (message.text == kDeleteQuestionText) return PromptAnswer::Yes;
        std::fprintf(stderr, "message: %s\n", message.text.c_str());
        return PromptAnswer::No;
    }
    void OpenWithDefaultProgram(const std::string&) override {}
    std::optional<std::string> BrowseForFolder(const std::string&) override { return std::nullopt; }
};

void Paint(QTableView* list) {
    list->viewport()->repaint();
    QApplication::processEvents();
}

void Bench(const std::string& dir, int count) {
    const std::string path = dir + "/db" + std::to_string(count) + ".sqlite";
    const double build = Seconds([&] { BuildCatalogue(path, count); });
    std::printf("%d rows recorded one insert at a time in %.1f s\n", count, build);
    // Each round deletes rows; it starts again from this copy. The last connection is closed, so
    // the file holds every row.
    std::filesystem::copy_file(path, path + ".kept");

    CSystemClock clock;
    CQuietPrompts prompts;
    std::vector<double> raw, fill, scroll, selectAll, deleteHalf;
    long long rawRows = 0;
    RawSelect(path);  // warm the page cache once, so every round reads from memory
    for (int round = 0; round < kRounds; ++round) {
        raw.push_back(Seconds([&] { rawRows = RawSelect(path); }));
        CRestoreDlg dialog(CRestoreWindowContext{dir + "/", path, &prompts, &clock, {}});
        dialog.show();
        QApplication::processEvents();
        QTableView* list = dialog.ResultList();
        auto* query = dialog.findChild<QPushButton*>(QStringLiteral("queryButton"));
        fill.push_back(Seconds([&] {
            query->click();
            Paint(list);
        }));
        Check(list->model()->rowCount() == count, "every row listed");
        scroll.push_back(Seconds([&] {
            list->scrollToBottom();
            Paint(list);
        }));
        selectAll.push_back(Seconds([&] {
            list->selectAll();
            Paint(list);
        }));
        Check(list->selectionModel()->isRowSelected(count - 1, QModelIndex()), "last row selected");
        // Every second row, each its own range of the selection: the worst case for taking rows out.
        QItemSelection everySecond;
        for (int row = 0; row < count; row += 2)
            everySecond.select(list->model()->index(row, 0), list->model()->index(row, 4));
        list->selectionModel()->select(everySecond, QItemSelectionModel::ClearAndSelect);
        auto* remove = dialog.findChild<QPushButton*>(QStringLiteral("deleteSelectedButton"));
        deleteHalf.push_back(Seconds([&] {
            remove->click();
            Paint(list);
        }));
        Check(list->model()->rowCount() == count / 2, "every second row deleted");
        // The catalogue gets its rows back for the next round.
        std::filesystem::copy_file(path + ".kept", path, std::filesystem::copy_options::overwrite_existing);
    }
    Check(rawRows == count, "raw rows");
    const double r = Median(raw);
    std::printf("  raw SELECT of the same rows:          %8.4f s\n", r);
    std::printf("  query into the list, painted:         %8.4f s  = %6.2fx the raw SELECT\n", Median(fill),
                Median(fill) / r);
    std::printf("  scroll to the last row, painted:      %8.4f s  = %6.4fx the raw SELECT\n", Median(scroll),
                Median(scroll) / r);
    std::printf("  select all, painted:                  %8.4f s  = %6.4fx the raw SELECT\n",
                Median(selectAll), Median(selectAll) / r);
    std::printf("  delete every second row, painted:     %8.4f s  = %6.2fx the raw SELECT\n",
                Median(deleteHalf), Median(deleteHalf) / r);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
    if (counts.empty()) counts = {100000, 1000000};

    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/restore-list-bench-XXXXXX";
    Check(::mkdtemp(dir.data()) != nullptr, "temp folder");
    std::printf("restore_list_bench in %s, SQLite %s, %d rounds, medians\n", dir.c_str(),
                sqlite3_libversion(), kRounds);
    for (const int count : counts) Bench(dir, count);
    std::filesystem::remove_all(dir);
    return 0;
}
