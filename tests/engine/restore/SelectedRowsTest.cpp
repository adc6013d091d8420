#include <algorithm>
#include <functional>

#include "tests/engine/restore/RestoreFixture.h"

namespace restoretest {
namespace {

using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::WriteFile;

constexpr const char* kRun1 = "2008-06-02 09-37-18";

class SelectedRowsTest : public RestoreTest {
protected:
    // Fills the catalogue with `count` rows and returns them as the result list shows them.
    std::vector<CResultRow> FillList(int count) {
        for (int i = 0; i < count; ++i)
            AddBackup("DOC", kRun1, Path("docs/f" + std::to_string(i) + ".doc"), "copy " + std::to_string(i));
        CQueryFilter all;
        all.fileType = kAllTypes;
        std::vector<CResultRow> list;
        for (const CQueryRow& row : RunRestoreQuery(all, Db(), m_prompts))
            list.push_back(CResultRow{static_cast<int>(list.size()), CellsOfRow(row)});
        return list;
    }
    static std::vector<CResultRow> Pick(const std::vector<CResultRow>& list, std::vector<int> indices) {
        std::vector<CResultRow> picked;
        for (int i : indices) picked.push_back(list[i]);
        return picked;
    }
    static std::int64_t IdOf(const CResultRow& row) { return std::stoll(row.cells[kColumnId]); }
};

TEST_F(SelectedRowsTest, RestoresInListOrderAndCountsMissingCopies) {
    const std::string target = Path("restored/one.doc");
    const std::string older = AddBackup("DOC", kRun1, target, "older");
    const std::string newer = AddBackup("DOC", kRun1, target, "newer");
    WriteFile(Path("current.doc"), "current");
    const std::vector<CResultRow> selected = {
        {3, {"3", "DOC", target, newer, kRun1}},
        {1, {"1", "DOC", target, older, kRun1}},
        {2, {"9", "DOC", Path("current.doc"), Path("backup/missing.doc"), kRun1}},
    };
    m_prompts.Answer(PromptAnswer::Yes);
    const CRestoreReport report = RestoreSelected(selected, Db(), m_prompts);
    EXPECT_EQ(ReadFile(target), "newer");  // row 3 is handled last
    EXPECT_EQ(ReadFile(Path("current.doc")), "current");
    EXPECT_EQ(report.files, 3u);
    EXPECT_EQ(m_prompts.Texts(),
              (std::vector<std::string>{kRestoreCautionText,
                                        "1 of 3 files could not be restored:\n" + Path("current.doc")}));
}

TEST_F(SelectedRowsTest, NothingSelected) {
    RestoreSelected({}, Db(), m_prompts);  // no question first
    OpenSelected({}, m_prompts);
    m_prompts.Answer(PromptAnswer::Yes);
    EXPECT_TRUE(DeleteSelected({}, Db(), m_prompts).empty());  // the question comes first
    EXPECT_EQ(m_prompts.Texts(), (std::vector<std::string>{kNoItemQueryFirstText, kNoItemQueryFirstText,
                                                           kDeleteQuestionText, kNoItemSelectedText}));
    EXPECT_TRUE(m_prompts.Opened().empty());
}

TEST_F(SelectedRowsTest, OpensEveryBackupCopyInListOrder) {
    const std::vector<CResultRow> list = FillList(3);
    OpenSelected(Pick(list, {2, 0}), m_prompts, Path("open"));
    // Each as a private copy of its own (OpenPrivateCopyTest), under the source file's name.
    const std::vector<std::string> opened = m_prompts.Opened();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(ReadFile(opened[0]), ReadFile(list[0].cells[kColumnBackupPath]));
    EXPECT_EQ(ReadFile(opened[1]), ReadFile(list[2].cells[kColumnBackupPath]));
    EXPECT_EQ(opened[1].substr(opened[1].rfind('/')),
              list[2].cells[kColumnFilePath].substr(list[2].cells[kColumnFilePath].rfind('/')));
    EXPECT_TRUE(m_prompts.Texts().empty());
}

TEST_F(SelectedRowsTest, DeletesFromTheHighestIndexDown) {
    const std::vector<CResultRow> list = FillList(8);
    ExecSql(Db(),
            "CREATE TABLE DeleteLog(ID INTEGER);"
            "CREATE TRIGGER LogDelete AFTER DELETE ON TableMain BEGIN INSERT INTO DeleteLog VALUES(old.ID); "
            "END;");
    m_prompts.Answer(PromptAnswer::Yes);
    const std::vector<int> removed = DeleteSelected(Pick(list, {5, 2, 7}), Db(), m_prompts);
    EXPECT_EQ(removed, (std::vector<int>{7, 5, 2}));
    EXPECT_EQ(m_prompts.Texts(), std::vector<std::string>{kDeleteQuestionText});  // no message on success

    std::vector<std::int64_t> logged;
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(Db().c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT ID FROM DeleteLog ORDER BY rowid", -1, &stmt, nullptr),
              SQLITE_OK);
    while (sqlite3_step(stmt) == SQLITE_ROW) logged.push_back(sqlite3_column_int64(stmt, 0));
    sqlite3_finalize(stmt);
    sqlite3_close(raw);
    EXPECT_EQ(logged, (std::vector<std::int64_t>{IdOf(list[7]), IdOf(list[5]), IdOf(list[2])}));

    std::vector<std::int64_t> left;
    for (int i : {0, 1, 3, 4, 6}) left.push_back(IdOf(list[i]));
    std::sort(left.begin(), left.end());
    EXPECT_EQ(CatalogueIds(Db()), left);
    for (const CResultRow& row : list) EXPECT_TRUE(Exists(row.cells[kColumnBackupPath]));  // copies stay
}

// Many rows are deleted in several transactions; a refused one in a later group keeps what went
// before it, in the catalogue and in what the list is told to remove.
TEST_F(SelectedRowsTest, ManyRowsGoGroupByGroupUpToARefusedOne) {
    constexpr int kRows = 25000;
    ASSERT_TRUE(CCatalogue::Open(Db()));  // made with its tables
    ExecSql(Db(),
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                std::to_string(kRows) +
                ") INSERT INTO TableMain(FileName, BackupName, FileType, FilePath, BackupPath, BackupDate, "
                "FileDate) SELECT 'f' || i, 'f' || i, 'DOC', '/d/f' || i, '/b/s/DOC/f' || i, '" +
                std::string(kRun1) + "', '" + kRun1 + "' FROM n;");
    CQueryFilter all;
    all.fileType = kAllTypes;
    std::vector<CResultRow> list;
    for (const CQueryRow& row : RunRestoreQuery(all, Db(), m_prompts))
        list.push_back(CResultRow{static_cast<int>(list.size()), CellsOfRow(row)});
    ASSERT_EQ(list.size(), static_cast<std::size_t>(kRows));
    std::vector<int> picked;
    for (int i = 0; i < kRows; i += 2) picked.push_back(i);
    // Deleted from the highest index down: the 11,001st to go is refused.
    const int refused = picked[picked.size() - 1 - 11000];
    ExecSql(Db(), "CREATE TRIGGER Refuse BEFORE DELETE ON TableMain WHEN old.ID = " +
                      list[refused].cells[kColumnId] + " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    m_prompts.Answer(PromptAnswer::Yes);
    const std::vector<int> removed = DeleteSelected(Pick(list, picked), Db(), m_prompts);
    EXPECT_EQ(m_prompts.Texts(), (std::vector<std::string>{kDeleteQuestionText, kDatabaseErrorText}));
    std::vector<int> expected(picked.rbegin(), picked.rbegin() + 11000);
    EXPECT_EQ(removed, expected);
    std::vector<std::int64_t> left;
    std::vector<bool> gone(list.size(), false);
    for (const int index : removed) gone[static_cast<std::size_t>(index)] = true;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (!gone[i]) left.push_back(IdOf(list[i]));
    std::sort(left.begin(), left.end());
    EXPECT_EQ(CatalogueIds(Db()), left);
}

// A failure part way through leaves the failing row and those after it in the list and the catalogue.
enum class Fault { CatalogueRefuses, CellNotANumber, NoCatalogue };

class DeleteFailureTest : public SelectedRowsTest, public ::testing::WithParamInterface<Fault> {};

TEST_P(DeleteFailureTest, LeavesTheUnhandledRowsInBothPlaces) {
    std::vector<CResultRow> list = FillList(8);
    std::string db = Db();
    switch (GetParam()) {
        case Fault::CatalogueRefuses:  // a real database error on the second statement
            ExecSql(Db(), "CREATE TRIGGER Refuse BEFORE DELETE ON TableMain WHEN old.ID = " +
                              list[5].cells[kColumnId] + " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
            break;
        case Fault::CellNotANumber:  // only the leading digits are a number: must not delete that ID
            list[5].cells[kColumnId] = list[0].cells[kColumnId] + "x";
            break;
        case Fault::NoCatalogue:
            WriteFile(Path("plainfile"), "");
            db = Path("plainfile/db.sqlite");
            break;
    }
    const std::vector<std::int64_t> before = CatalogueIds(Db());
    m_prompts.Answer(PromptAnswer::Yes);
    const std::vector<int> removed = DeleteSelected(Pick(list, {2, 5, 7}), db, m_prompts);
    EXPECT_EQ(m_prompts.Texts(), (std::vector<std::string>{kDeleteQuestionText, kDatabaseErrorText}));
    std::vector<std::int64_t> left = before;
    if (GetParam() == Fault::NoCatalogue) {
        EXPECT_TRUE(removed.empty());
    } else {
        EXPECT_EQ(removed, std::vector<int>{7});
        std::erase(left, IdOf(list[7]));
    }
    EXPECT_EQ(CatalogueIds(Db()), left);
}

std::string FaultName(const ::testing::TestParamInfo<Fault>& param) {
    switch (param.param) {
        case Fault::CatalogueRefuses:
            return "CatalogueRefuses";
        case Fault::CellNotANumber:
            return "CellNotANumber";
        case Fault::NoCatalogue:
            return "NoCatalogue";
    }
    return "Unknown";
}

INSTANTIATE_TEST_SUITE_P(Faults, DeleteFailureTest,
                         ::testing::Values(Fault::CatalogueRefuses, Fault::CellNotANumber,
                                           Fault::NoCatalogue),
                         FaultName);

// Answering No (or closing the box) to any of the three questions changes nothing.
TEST_F(SelectedRowsTest, AnsweringNoChangesNothing) {
    WriteFile(Path("a.doc"), "current");
    const std::string backup = AddBackup("DOC", kRun1, Path("a.doc"), "backup");
    const std::vector<CResultRow> selected = {{0, {"1", "DOC", Path("a.doc"), backup, kRun1}}};
    struct Case {
        const char* name;
        PromptAnswer answer;
        std::function<void(IPrompts&)> act;
    };
    const Case cases[] = {
        {"restore by date", PromptAnswer::No,
         [&](IPrompts& p) {
             RestoreByDate(kRun1, {{"Word(*.doc)", true}}, Db(), p);
         }},
        {"restore selected", PromptAnswer::No, [&](IPrompts& p) { RestoreSelected(selected, Db(), p); }},
        {"delete", PromptAnswer::No, [&](IPrompts& p) { DeleteSelected(selected, Db(), p); }},
        {"delete, box closed", PromptAnswer::Cancel, [&](IPrompts& p) { DeleteSelected(selected, Db(), p); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScriptedPrompts prompts;
        prompts.Answer(c.answer);
        c.act(prompts);
        EXPECT_EQ(prompts.Texts().size(), 1u);
        EXPECT_EQ(ReadFile(Path("a.doc")), "current");
        EXPECT_EQ(CatalogueIds(Db()), std::vector<std::int64_t>{1});
    }
}

}  // namespace
}  // namespace restoretest
