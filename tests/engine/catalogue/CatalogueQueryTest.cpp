/*
 * Stores eight fixed rows and runs a table of filters over them, on each of the two database
 * engines. Each case names the IDs it expects in the order they must come back, so the matching
 * and the sorting are checked together. The IDs follow from the order of insertion, which makes
 * the position of a row in the table part of the expected results.
 */
#include <gtest/gtest.h>

#include "engine/catalogue/Catalogue.h"
#include "tests/engine/catalogue/CatalogueTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace cataloguetest;

namespace {

struct Stored {
    const char* name;
    const char* type;
    const char* stamp;
};

// Inserted out of date order, so the ordering is the query's own.
constexpr Stored kRows[] = {
    {"report.doc", "DOC", "2008-06-02 18-05-00"},       // 1
    {"notes.txt", "TXT", "2008-06-01 23-59-59"},        // 2
    {"myreport.doc", "DOC", "2008-06-03 00-00-00"},     // 3
    {"100%.txt", "TXT", "2008-06-02 00-00-00"},         // 4
    {"1000.txt", "TXT", "2008-06-02 23-59-59"},         // 5
    {"report_old.doc", "DOC", "2008-06-02 00-00-00"},   // 6
    {"reportxold.doc", "DOCX", "2008-06-01 23-59-59"},  // 7
    {"final report", "DOC", "2008-06-02 23-59-59"},     // 8
};

struct QueryCase {
    const char* what;
    CQueryFilter filter;
    std::vector<std::int64_t> ids;  // in the order returned
};

// Both days belong to the range, from the first second of the start to the last second of the end.
// The flag must be set too, or the days have no effect.
CQueryFilter Dates(const char* start, const char* end) {
    CQueryFilter f;
    f.byDate = true;
    f.startDay = start;
    f.endDay = end;
    return f;
}
CQueryFilter Type(const char* type) {
    CQueryFilter f;
    f.fileType = type;
    return f;
}
CQueryFilter Name(const char* part) {
    CQueryFilter f;
    f.namePart = part;
    return f;
}

}  // namespace

class CatalogueQuery : public CEngineTest {};
INSTANTIATE_ON_BOTH_ENGINES(CatalogueQuery);

TEST_P(CatalogueQuery, ConditionsCombineAndRowsComeOldestStampFirst) {
    auto catalogue = MustOpen(Location());
    ASSERT_NE(catalogue, nullptr);
    for (const auto& row : kRows)
        ASSERT_TRUE(catalogue->InsertBackupRow(MakeRow(row.name, row.type, row.stamp)));

    // No row has a stamp in 2030, so a query that used these days in spite of the cleared flag
    // would return nothing instead of everything.
    CQueryFilter datesIgnored = Dates("2030-01-01", "2030-01-01");
    datesIgnored.byDate = false;
    CQueryFilter allThree = Dates("2008-06-02", "2008-06-02");
    allThree.fileType = "DOC";
    allThree.namePart = "report";

    // Sorted by stamp, with equal stamps in order of ID: 2 and 7 share 2008-06-01 23-59-59, 4 and
    // 6 share the next midnight, then come 1 at 18-05-00, 5 and 8 at 23-59-59, and 3 on the day
    // after.
    const std::vector<std::int64_t> all = {2, 7, 4, 6, 1, 5, 8, 3};
    // The rows are chosen as near misses. "port_o" would also find row 7, reportxold.doc, if the
    // underscore stood for any character, and a lone "%" would find every row instead of just
    // 100%.txt. Type DOC must leave out row 7, whose type is DOCX.
    const QueryCase cases[] = {
        {"no condition", {}, all},
        {"pickers ignored without the date box", datesIgnored, all},
        {"one whole day, first to last second", Dates("2008-06-02", "2008-06-02"), {4, 6, 1, 5, 8}},
        {"start after end", Dates("2008-06-03", "2008-06-02"), {}},
        {"range of days", Dates("2008-06-01", "2008-06-03"), all},
        {"type exact", Type("DOC"), {6, 1, 8, 3}},
        {"every type", Type("*.*"), all},
        {"name at start", Name("notes"), {2}},
        {"name in the middle", Name("port_o"), {6}},
        {"name at end", Name(".txt"), {2, 4, 5}},
        {"name anywhere", Name("report"), {7, 6, 1, 8, 3}},
        {"name without regard to case", Name("REPORT"), {7, 6, 1, 8, 3}},
        {"typed percent is itself", Name("%"), {4}},
        {"typed underscore is itself", Name("_"), {6}},
        {"typed text with underscore", Name("report_old"), {6}},
        {"all three together", allThree, {6, 1, 8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::int64_t> ids;
        for (const auto& row : QueryAll(*catalogue, c.filter)) ids.push_back(row.id);
        EXPECT_EQ(ids, c.ids);
    }

    // The row's cells are the stored values.
    const auto rows = QueryAll(*catalogue, Name("myreport"));
    // Guards rows[0] and shows that the longer name does not also bring in report.doc.
    ASSERT_EQ(rows.size(), 1u);
    const CBackupRow stored = MakeRow("myreport.doc", "DOC", "2008-06-03 00-00-00");
    EXPECT_EQ(rows[0].fileType, stored.fileType);
    EXPECT_EQ(rows[0].filePath, stored.filePath);
    EXPECT_EQ(rows[0].backupPath, stored.backupPath);
    EXPECT_EQ(rows[0].backupDate, stored.backupDate);
}
