/*
 * Checks the restore window's logic without a window: its starting state, the query built from its
 * controls, and the list of result rows with its selection and removal. The fixture tests write
 * rows into a catalogue through AddRows and then read them back through StartRestoreWindow or
 * QueryIds. The selection tests need no catalogue and fill CResultRows by hand. Rows are added on
 * top, so row 0 holds the row added last, and the expected IDs are listed from the top down.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/catalogue/Catalogue.h"
#include "tests/ui_logic/UiLogicFixture.h"
#include "ui/logic/RestoreWindow.h"

namespace {

using testsupport::UiLogicFixture;
using testsupport::WriteFile;

class RestoreWindowLogic : public ::testing::Test {
protected:
    // Relies on fx being declared before ctx, so the fixture is complete when its context is read.
    RestoreWindowLogic() { ctx = RestoreContextOf(fx.context); }

    // Records one row per (type, stamp, name); IDs count from 1 in this order.
    void AddRows(const std::vector<std::vector<std::string>>& rows) {
        // A failed ASSERT leaves only this helper; the test that called it goes on and fails on
        // its own checks.
        std::unique_ptr<CCatalogue> catalogue = CCatalogue::Open(ctx.cataloguePath);
        ASSERT_NE(catalogue, nullptr);
        for (const auto& r : rows) {
            const std::string& name = r[2];
            // {"DOC", "2008-06-01 23-59-59", "report.doc"} becomes the copy /backup/2008-06-01
            // 23-59-59/DOC/report.doc, with the stamp also used for the row's last field.
            ASSERT_TRUE(catalogue->InsertBackupRow(CBackupRow{name, name, r[0], "/home/u/" + name,
                                                              "/backup/" + r[1] + "/" + r[0] + "/" + name,
                                                              r[1], r[1]}));
        }
    }

    // Takes the same path as the window, from controls to filter to rows, and returns the IDs in
    // the order the rows are shown.
    std::vector<std::int64_t> QueryIds(const CQueryControls& controls) {
        CResultRows rows;
        EXPECT_TRUE(FillResultRows(QueryFilterOf(controls), ctx.cataloguePath, rows));
        std::vector<std::int64_t> ids;
        for (std::size_t i = 0; i < rows.size(); ++i) ids.push_back(rows.Id(i));
        return ids;
    }

    UiLogicFixture fx;
    CRestoreWindowContext ctx;
};

TEST_F(RestoreWindowLogic, EmptyCatalogueSetUp) {
    fx.WriteSupportIni(
        {{"ServiceSupport", "*.doc;*.xls;"}, {"Support1", "Word(*.doc)"}, {"Support2", "Excel(*.xls)"}});
    const CRestoreWindowState state = StartRestoreWindow(ctx);
    EXPECT_TRUE(state.backupDates.empty());
    // No dates means nothing selected, hence -1, while the type list has its "*.*" entry even
    // without rows.
    EXPECT_EQ(state.backupDateIndex, -1);
    EXPECT_EQ(state.fileTypes, std::vector<std::string>{"*.*"});
    EXPECT_EQ(state.fileTypeIndex, 0);
    // The main window's ticks are not the restore window's: every entry starts unticked.
    ASSERT_EQ(state.typeTree.size(), 2u);
    EXPECT_EQ(state.typeTree[0].text, "Word(*.doc)");
    EXPECT_EQ(state.typeTree[1].text, "Excel(*.xls)");
    EXPECT_FALSE(state.typeTree[0].checked || state.typeTree[1].checked);
    const CCalendarDate today{2008, 6, 2};  // the fixture's clock
    EXPECT_EQ(state.startDay, today);
    EXPECT_EQ(state.endDay, today);
    EXPECT_FALSE(state.queryByDate);
    EXPECT_FALSE(state.pickersShown);
    EXPECT_TRUE(fx.record.empty());
}

// The rows go in out of order, so the lists have to be sorted: dates newest first, types without
// regard to case. In plain byte order the lower-case bmp would come after XLS.
TEST_F(RestoreWindowLogic, SetUpReadsTheListsInOrderAndSurvivesABrokenCatalogue) {
    AddRows({{"bmp", "2008-06-01 10-00-00", "a.bmp"},
             {"XLS", "2008-06-03 10-00-00", "b.xls"},
             {"DOC", "2008-06-02 10-00-00", "c.doc"}});
    const CRestoreWindowState state = StartRestoreWindow(ctx);
    EXPECT_EQ(state.backupDates, (std::vector<std::string>{"2008-06-03 10-00-00", "2008-06-02 10-00-00",
                                                           "2008-06-01 10-00-00"}));
    EXPECT_EQ(state.backupDateIndex, 0);
    EXPECT_EQ(state.fileTypes, (std::vector<std::string>{"*.*", "bmp", "DOC", "XLS"}));

    // A regular file stands where the path needs a folder, so the catalogue cannot be opened. The
    // window still gets its "*.*" entry, and one box tells the user.
    WriteFile(fx.dir / "plain", "");
    ctx.cataloguePath = fx.dir / "plain/db.sqlite";
    const CRestoreWindowState broken = StartRestoreWindow(ctx);
    EXPECT_EQ(broken.fileTypes, std::vector<std::string>{"*.*"});
    EXPECT_EQ(fx.record, std::vector<std::string>{"box: Exception!"});
}

// The stamps sit on the edges of days: 23-59-59 on June 1 and 2, and 00-00-00 on June 2 and 4. A
// query for June 2 must take IDs 2, 3 and 6 and leave out 1 and 5.
TEST_F(RestoreWindowLogic, QueryFromTheControls) {
    // IDs 1..6; newest run first: 5 4 6 3 2 1.
    AddRows({{"DOC", "2008-06-01 23-59-59", "report.doc"},
             {"DOC", "2008-06-02 00-00-00", "notes.doc"},
             {"XLS", "2008-06-02 12-00-00", "report.xls"},
             {"DOC", "2008-06-03 08-00-00", "old report.doc"},
             {"XLS", "2008-06-04 00-00-00", "sums.xls"},
             {"DOC", "2008-06-02 23-59-59", "it's.doc"}});
    const CCalendarDate d1{2008, 6, 1}, d2{2008, 6, 2}, d3{2008, 6, 3};
    using Ids = std::vector<std::int64_t>;
    const struct {
        const char* name;
        // Filled in the order by date or not, start, end, type, name. With the first value false
        // the dates are ignored, even the reversed pair of the first case.
        CQueryControls controls;
        Ids expected;
    } cases[] = {
        {"no filter: every row, newest first", {false, d3, d1, "*.*", ""}, Ids{5, 4, 6, 3, 2, 1}},
        {"type alone", {false, d1, d1, "XLS", ""}, Ids{5, 3}},
        {"name alone", {false, d1, d1, "*.*", "report"}, Ids{4, 3, 1}},
        {"name with an apostrophe", {false, d1, d1, "*.*", "it's"}, Ids{6}},
        {"one whole day", {true, d2, d2, "*.*", ""}, Ids{6, 3, 2}},
        {"day range", {true, d1, d2, "*.*", ""}, Ids{6, 3, 2, 1}},
        {"start after end", {true, d3, d2, "*.*", ""}, Ids{}},
        {"type and name", {false, d1, d1, "DOC", "report"}, Ids{4, 1}},
        {"all three", {true, d2, d3, "DOC", "e"}, Ids{4, 2}},
    };
    // In "all three", ID 6 fits the type and the days but is left out: "it's.doc" has no "e",
    // although its path under /home does. The name filter therefore looks at the file name, not
    // the path.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QueryIds(c.controls), c.expected);
    }
}

TEST_F(RestoreWindowLogic, ResultRowsKeepEveryByteAndTheTopRowIsTheLastRead) {
    // Bytes such as 0xff are not valid UTF-8, yet file names on Linux may hold them, and a restore
    // needs the path unchanged.
    const std::string odd = "/home/caf\xe9/\xff\xfe it's.doc";
    CResultRows rows;
    rows.AddOnTop(CQueryRow{7, "DOC", odd, "/b/1/DOC/x\x80.doc", "2008-06-01 10-00-00"});
    rows.AddOnTop(CQueryRow{9, "XLS", "/home/u/b.xls", "/b/2/XLS/b.xls", "2008-06-02 10-00-00"});
    rows.AddOnTop(CQueryRow{12, "DOC", "/home/u/c.doc", "/b/2/DOC/c.doc", "2008-06-02 10-00-00"});
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows.Cells(0),
              (CResultCells{"12", "DOC", "/home/u/c.doc", "/b/2/DOC/c.doc", "2008-06-02 10-00-00"}));
    EXPECT_EQ(rows.Cells(1),
              (CResultCells{"9", "XLS", "/home/u/b.xls", "/b/2/XLS/b.xls", "2008-06-02 10-00-00"}));
    EXPECT_EQ(rows.Cells(2), (CResultCells{"7", "DOC", odd, "/b/1/DOC/x\x80.doc", "2008-06-01 10-00-00"}));

    // Takes out ID 9 alone, so ID 7 moves up from row 2 to row 1 with its cells intact.
    rows.RemoveRange(1, 1);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows.Id(0), 12);
    EXPECT_EQ(rows.Cell(1, kColumnFilePath), odd);
}

TEST(RestoreWindowSelection, SelectedRowsGoTopDownOnceEach) {
    CResultRows rows;
    for (int id = 1; id <= 5; ++id)
        rows.AddOnTop(CQueryRow{id, "DOC", "/f" + std::to_string(id), "/b" + std::to_string(id), "s"});
    // Rows 0 to 4 hold IDs 5 to 1. The repeated 3 counts once, 9 and -1 lie outside the list and
    // are dropped, and the rest come back as 0, 1, 3; row 3 is ID 2.
    const std::vector<CResultRow> picked = SelectedRows(rows, {3, 0, 3, 9, -1, 1});
    ASSERT_EQ(picked.size(), 3u);
    EXPECT_EQ(picked[0].index, 0);
    EXPECT_EQ(picked[0].cells[kColumnId], "5");
    EXPECT_EQ(picked[1].index, 1);
    EXPECT_EQ(picked[2].index, 3);
    EXPECT_EQ(picked[2].cells[kColumnBackupPath], "/b2");
}

// Rows removed in one pass: exactly those go, whatever the order of the indices, and the others
// keep their order.
TEST(RestoreWindowSelection, RemovingRowsTakesExactlyThoseAndKeepsTheOrder) {
    const struct {
        std::vector<int> removed;
        std::vector<std::int64_t> left;  // IDs from the top down
    } cases[] = {
        {{}, {6, 5, 4, 3, 2, 1}},         {{0}, {5, 4, 3, 2, 1}},   {{5, 1, 3}, {6, 4, 2}},
        {{2, 2, 9, -1, 3}, {6, 5, 2, 1}}, {{0, 1, 2, 3, 4, 5}, {}},
    };
    // Rows 0 to 5 hold IDs 6 to 1. In the case {2, 2, 9, -1, 3} only rows 2 and 3 exist, so IDs 4
    // and 3 go and 6, 5, 2, 1 stay.
    for (const auto& c : cases) {
        CResultRows rows;
        for (int id = 1; id <= 6; ++id)
            rows.AddOnTop(CQueryRow{id, "DOC", "/f" + std::to_string(id), "/b" + std::to_string(id), "s"});
        rows.RemoveRows(c.removed);
        std::vector<std::int64_t> left;
        for (std::size_t row = 0; row < rows.size(); ++row) {
            left.push_back(rows.Id(row));
            // The path carries the ID, which shows that a row's cells moved together with its ID.
            EXPECT_EQ(rows.Cell(row, kColumnFilePath), "/f" + std::to_string(rows.Id(row)));
        }
        EXPECT_EQ(left, c.left);
    }
}

// Each pair is the first and last row of an unbroken run, both included: {2, 3, 4, 9, 8} gives 8
// to 9, then 2 to 4. The highest run comes first because removing it does not shift the rows
// above, so the later pairs still point at the right rows.
TEST(RestoreWindowSelection, RemovalRunsFromTheBottomUp) {
    using Runs = std::vector<std::pair<int, int>>;
    const struct {
        std::vector<int> removed;
        Runs expected;
    } cases[] = {
        {{}, Runs{}},
        {{7, 5, 2}, Runs{{7, 7}, {5, 5}, {2, 2}}},
        {{2, 3, 4, 9, 8}, Runs{{8, 9}, {2, 4}}},
        {{0, 1, 1, 2}, Runs{{0, 2}}},
    };
    for (const auto& c : cases) EXPECT_EQ(RemovalRuns(c.removed), c.expected);
}

}  // namespace
