#include "platform/Clock.h"
#include "tests/engine/restore/RestoreFixture.h"

namespace restoretest {
namespace {

using testsupport::WriteFile;

class WindowReadsTest : public RestoreTest {
protected:
    void SetUp() override {
        // IDs 1..8 in insert order; display order by stamp, newest first: 5 4 8 7 6 3 2 1.
        const struct {
            const char* type;
            const char* stamp;
            const char* name;
        } rows[] = {
            {"DOC", "2008-06-01 23-59-59", "report.doc"},
            {"DOC", "2008-06-02 00-00-00", "annual report.doc"},
            {"XLS", "2008-06-02 12-00-00", "budget.xls"},
            {"DOCX", "2008-06-02 23-59-59", "report final.docx"},
            {"DOC", "2008-06-03 00-00-00", "100%.doc"},
            {"DOC", "2008-06-02 13-00-00", "a_b.doc"},
            {"DOC", "2008-06-02 14-00-00", "axb.doc"},
            {"DOC", "2008-06-02 15-00-00", "notes.doc"},
        };
        for (const auto& r : rows)
            AddRowOnly(r.type, r.stamp, Path(std::string("src/") + r.name), Path("b/x"));
    }
    static TimeSeconds At(int day, int hour, int minute) {
        return FromLocal(LocalDateTime{2008, 6, day, hour, minute, 0, 0, -1}).value();
    }
    std::vector<std::int64_t> Ids(const CQueryFilter& filter) {
        std::vector<std::int64_t> ids;
        for (const CQueryRow& row : RunRestoreQuery(filter, Db(), m_prompts)) ids.push_back(row.id);
        return ids;
    }
    testsupport::ScopedTimeZone m_zone{"Europe/Berlin"};
};

TEST_F(WindowReadsTest, QueryConditionsAndDisplayOrder) {
    using Ids_ = std::vector<std::int64_t>;
    const struct {
        const char* name;
        CQueryFilter filter;
        Ids_ expected;
    } cases[] = {
        {"no condition: every row, newest first", MakeQueryFilter(false, At(2, 9, 0), At(2, 9, 0), "*.*", ""),
         Ids_{5, 4, 8, 7, 6, 3, 2, 1}},
        {"pickers ignored without the date box", MakeQueryFilter(false, At(3, 0, 0), At(3, 0, 0), "*.*", ""),
         Ids_{5, 4, 8, 7, 6, 3, 2, 1}},
        {"one whole day, whatever the pickers' times",
         MakeQueryFilter(true, At(2, 23, 30), At(2, 0, 10), "*.*", ""), Ids_{4, 8, 7, 6, 3, 2}},
        {"whole start and end days", MakeQueryFilter(true, At(1, 12, 0), At(2, 1, 0), "*.*", ""),
         Ids_{4, 8, 7, 6, 3, 2, 1}},
        {"start after end", MakeQueryFilter(true, At(3, 0, 0), At(2, 0, 0), "*.*", ""), Ids_{}},
        {"type exact", MakeQueryFilter(false, 0, 0, "DOC", ""), Ids_{5, 8, 7, 6, 2, 1}},
        {"name at the start and in the middle", MakeQueryFilter(false, 0, 0, "*.*", "repo"), Ids_{4, 2, 1}},
        {"name at the end", MakeQueryFilter(false, 0, 0, "*.*", ".xls"), Ids_{3}},
        {"typed % as itself", MakeQueryFilter(false, 0, 0, "*.*", "%"), Ids_{5}},
        {"typed _ as itself", MakeQueryFilter(false, 0, 0, "*.*", "_"), Ids_{6}},
        {"all three together", MakeQueryFilter(true, At(2, 8, 0), At(2, 8, 0), "DOC", "a"), Ids_{7, 6, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Ids(c.filter), c.expected);
    }
    EXPECT_TRUE(m_prompts.Texts().empty());
}

TEST_F(WindowReadsTest, QueryRowsBecomeCells) {
    const std::vector<CQueryRow> rows =
        RunRestoreQuery(MakeQueryFilter(false, 0, 0, "XLS", ""), Db(), m_prompts);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(CellsOfRow(rows[0]),
              (CResultCells{"3", "XLS", Path("src/budget.xls"), Path("b/x"), "2008-06-02 12-00-00"}));
}

TEST_F(WindowReadsTest, ChoicesNewestFirstAndTypesAfterAllTypes) {
    AddRowOnly("bmp", "2008-05-01 08-00-00", Path("src/p.bmp"), Path("b/y"));
    const CRestoreChoices choices = ReadRestoreChoices(Db(), m_prompts);
    EXPECT_EQ(choices.backupDates, (std::vector<std::string>{
                                       "2008-06-03 00-00-00", "2008-06-02 23-59-59", "2008-06-02 15-00-00",
                                       "2008-06-02 14-00-00", "2008-06-02 13-00-00", "2008-06-02 12-00-00",
                                       "2008-06-02 00-00-00", "2008-06-01 23-59-59", "2008-05-01 08-00-00"}));
    EXPECT_EQ(choices.fileTypes, (std::vector<std::string>{"*.*", "bmp", "DOC", "DOCX", "XLS"}));
    EXPECT_TRUE(m_prompts.Texts().empty());
}

TEST_F(RestoreTest, EmptyOrUnreadableCatalogue) {
    CRestoreChoices empty = ReadRestoreChoices(Db(), m_prompts);
    EXPECT_TRUE(empty.backupDates.empty());
    EXPECT_EQ(empty.fileTypes, std::vector<std::string>{kAllTypes});
    EXPECT_TRUE(RunRestoreQuery(MakeQueryFilter(false, 0, 0, "*.*", ""), Db(), m_prompts).empty());
    EXPECT_TRUE(m_prompts.Texts().empty());

    WriteFile(Path("plainfile"), "");
    const std::string broken = Path("plainfile/db.sqlite");
    CRestoreChoices failed = ReadRestoreChoices(broken, m_prompts);
    EXPECT_TRUE(failed.backupDates.empty());
    EXPECT_EQ(failed.fileTypes, std::vector<std::string>{kAllTypes});
    EXPECT_TRUE(RunRestoreQuery(MakeQueryFilter(false, 0, 0, "*.*", ""), broken, m_prompts).empty());
    EXPECT_EQ(m_prompts.Texts(), (std::vector<std::string>{kExceptionText, kExceptionText}));
}

TEST_F(RestoreTest, TypeTreeIsReadUnticked) {
    WriteFile(
        Path("Support.ini"),
        "[Support]\nServiceSupport=*.doc;\nSupport1=Word(*.doc)\nSupport2=Excel(*.xls)\nSupport4=Gap(*.x)\n");
    const std::vector<CTypeEntry> tree = ReadRestoreTypeTree(m_tmp.path() + "/");
    ASSERT_EQ(tree.size(), 2u);
    EXPECT_EQ(tree[0].text, "Word(*.doc)");
    EXPECT_EQ(tree[1].text, "Excel(*.xls)");
    EXPECT_FALSE(tree[0].checked || tree[1].checked);
}

}  // namespace
}  // namespace restoretest
