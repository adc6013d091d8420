/*
 * Checks that rows, source folders, stamps and run notes come back from the catalogue as they were
 * put in, on a file database and on a server database alike. The fixture opens one catalogue for
 * each test, and the tests write through it and then read back through queries and callback
 * readers. Steps build on each other within a test, since later counts include what earlier steps
 * left behind. Where a result is sorted before it is compared, its order is not part of the check;
 * where it is compared as read, the order is checked too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "engine/catalogue/Catalogue.h"
#include "tests/engine/catalogue/CatalogueTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace cataloguetest;

namespace {

class CatalogueRows : public CEngineTest {
protected:
    void SetUp() override {
        CEngineTest::SetUp();
        // An ASSERT that fails in the base SetUp leaves only that function, so this check is
        // needed to stop before a location is asked of a database that was not set up.
        if (HasFatalFailure()) return;
        m_catalogue = MustOpen(Location());
        // MustOpen only records the failure and hands back null. The fatal ASSERT is what keeps
        // the test body from running and using the null pointer.
        ASSERT_NE(m_catalogue, nullptr);
    }
    // The IDs keep the order in which the query hands over its rows. With no argument the default
    // filter is used.
    std::vector<std::int64_t> Ids(const CQueryFilter& filter = {}) {
        std::vector<std::int64_t> ids;
        for (const auto& row : QueryAll(*m_catalogue, filter)) ids.push_back(row.id);
        return ids;
    }

    std::unique_ptr<CCatalogue> m_catalogue;
};

}  // namespace

INSTANTIATE_ON_BOTH_ENGINES(CatalogueRows);

TEST_P(CatalogueRows, AwkwardNamesGoThroughInsertQueryRestoreAndDeleteUnchanged) {
    const std::string longName = std::string(4000, 'n') + ".doc";
    // Taken as a LIKE pattern, "100%.doc" would also match "1000.doc" and "a_b.doc" would match
    // "axb.doc". Dropping the bytes that are not valid UTF-8 would turn the sixth name into
    // "bad.doc". The long name is 4004 bytes and has no decoy.
    const std::vector<std::string> names = {"it's.doc",       "100%.doc",        "a_b.doc",
                                            "say \"hi\".doc", "back\\slash.doc", "bad\xff\xfe\x80.doc",
                                            longName};
    // Each name differs from one of these only where a wildcard or escape would blur them.
    const std::vector<std::string> decoys = {"its.doc",    "1000.doc",      "axb.doc",
                                             "say hi.doc", "backslash.doc", "bad.doc"};
    const std::string stamp = "2008-06-02 09-37-18";
    for (const auto& name : decoys) ASSERT_TRUE(m_catalogue->InsertBackupRow(MakeRow(name, "DOC", stamp)));
    for (const auto& name : names) ASSERT_TRUE(m_catalogue->InsertBackupRow(MakeRow(name, "DOC", stamp)));

    std::vector<std::pair<std::string, std::string>> restored;
    ASSERT_TRUE(m_catalogue->ReadRestoreRows(
        "DOC", stamp,
        [&](const std::string& from, const std::string& to) { restored.emplace_back(from, to); }));
    // All rows share one type and stamp, so the 7 names and 6 decoys must give 13 pairs.
    ASSERT_EQ(restored.size(), names.size() + decoys.size());

    for (const auto& name : names) {
        // Forty bytes are enough to tell the names apart and keep the long one from flooding the
        // failure message.
        SCOPED_TRACE(name.substr(0, 40));
        const CBackupRow expected = MakeRow(name, "DOC", stamp);
        EXPECT_NE(std::find(restored.begin(), restored.end(),
                            std::make_pair(expected.filePath, expected.backupPath)),
                  restored.end());

        CQueryFilter byName;
        byName.namePart = name;
        const auto rows = QueryAll(*m_catalogue, byName);
        // Exactly one row means that the decoy was not matched as well. The ID used for the delete
        // below comes from this row.
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].filePath, expected.filePath);
        EXPECT_EQ(rows[0].backupPath, expected.backupPath);
        EXPECT_EQ(rows[0].fileType, "DOC");
        EXPECT_EQ(rows[0].backupDate, stamp);

        ASSERT_TRUE(m_catalogue->DeleteRow(rows[0].id));
        EXPECT_TRUE(QueryAll(*m_catalogue, byName).empty());
    }
    // Only the decoys are left.
    EXPECT_EQ(QueryAll(*m_catalogue, {}).size(), decoys.size());
}

// Empties the table before the next insert, because that is where an ID worked out from the rows
// still present would start again from the beginning.
TEST_P(CatalogueRows, IdsAreNeverReusedAfterDeletes) {
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(
            m_catalogue->InsertBackupRow(MakeRow("f" + std::to_string(i), "DOC", "2008-06-02 09-37-18")));
    const auto first = Ids();
    ASSERT_EQ(first.size(), 3u);
    for (auto id : first) ASSERT_TRUE(m_catalogue->DeleteRow(id));
    EXPECT_TRUE(Ids().empty());

    // A fresh connection, as the next operation would have.
    m_catalogue = MustOpen(Location());
    ASSERT_TRUE(m_catalogue->InsertBackupRow(MakeRow("new", "DOC", "2008-06-02 09-37-18")));
    const auto after = Ids();
    ASSERT_EQ(after.size(), 1u);
    // The largest old ID is looked for instead of taking the last one, so the check does not rest
    // on the order of the query.
    EXPECT_GT(after[0], *std::max_element(first.begin(), first.end()));

    // Deleting an ID that is not there is not an error; it changes nothing.
    EXPECT_TRUE(m_catalogue->DeleteRow(after[0] + 100));
    EXPECT_EQ(Ids(), after);
}

// The look-up answers with an optional, so comparing with a filled optional tells "not there" from
// a look-up that gave no answer: an empty optional equals neither true nor false.
TEST_P(CatalogueRows, SourceFoldersAreLookedUpReadDistinctAndDeletedByExactText) {
    const std::string odd = "/home/o'brien/100%_\xff";
    EXPECT_EQ(m_catalogue->SourceFolderExists(odd), std::optional<bool>(false));
    ASSERT_TRUE(m_catalogue->InsertSourceFolder(odd));
    ASSERT_TRUE(m_catalogue->InsertSourceFolder("/home/user/Docs"));
    // Written twice by someone who did not look first: still read once.
    ASSERT_TRUE(m_catalogue->InsertSourceFolder("/home/user/Docs"));

    EXPECT_EQ(m_catalogue->SourceFolderExists(odd), std::optional<bool>(true));
    // Folder names on this system differ by case; the look-up must too.
    EXPECT_EQ(m_catalogue->SourceFolderExists("/home/user/docs"), std::optional<bool>(false));
    // The same text without its last byte 0xff. A look-up that cut the text at the invalid byte
    // would find it.
    EXPECT_EQ(m_catalogue->SourceFolderExists("/home/o'brien/100%_"), std::optional<bool>(false));

    auto folders = ReadAll(*m_catalogue, &CCatalogue::ReadSourceFolders);
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(folders, (std::vector<std::string>{odd, "/home/user/Docs"}));

    // The folder was inserted twice, so this one delete must leave nothing of it, while the other
    // folder stays.
    ASSERT_TRUE(m_catalogue->DeleteSourceFolder("/home/user/Docs"));
    EXPECT_EQ(ReadAll(*m_catalogue, &CCatalogue::ReadSourceFolders), std::vector<std::string>{odd});
    ASSERT_TRUE(m_catalogue->DeleteSourceFolder(odd));
    EXPECT_TRUE(ReadAll(*m_catalogue, &CCatalogue::ReadSourceFolders).empty());
}

// The four rows share a stamp once and a type once, which makes three distinct values of each.
TEST_P(CatalogueRows, StampsNewestFirstAndTypesDistinct) {
    const std::pair<const char*, const char*> rows[] = {{"DOC", "2008-06-02 09-37-18"},
                                                        {"TXT", "2008-06-02 09-37-18"},
                                                        {"DOC", "2008-06-03 10-00-00"},
                                                        {"JPG", "2008-06-01 08-00-00"}};
    for (const auto& [type, stamp] : rows)
        ASSERT_TRUE(m_catalogue->InsertBackupRow(MakeRow("f", type, stamp)));

    // Compared without sorting, so newest first is checked as well as distinctness.
    EXPECT_EQ(
        ReadAll(*m_catalogue, &CCatalogue::ReadBackupDates),
        (std::vector<std::string>{"2008-06-03 10-00-00", "2008-06-02 09-37-18", "2008-06-01 08-00-00"}));
    auto types = ReadAll(*m_catalogue, &CCatalogue::ReadFileTypes);
    std::sort(types.begin(), types.end());
    EXPECT_EQ(types, (std::vector<std::string>{"DOC", "JPG", "TXT"}));

    // Only one row fits both conditions: the TXT row shares the stamp and the later DOC row shares
    // the type, and neither may be handed over.
    int restoreRows = 0;
    ASSERT_TRUE(m_catalogue->ReadRestoreRows("DOC", "2008-06-02 09-37-18",
                                             [&](const std::string&, const std::string&) { ++restoreRows; }));
    EXPECT_EQ(restoreRows, 1);
}

// The stamps get 3, 2 and 1 rows, so a count given to the wrong stamp shows. The file names repeat
// from stamp to stamp, and only the stamp tells such rows apart.
TEST_P(CatalogueRows, AStampsRowsAreCountedAndDeletedTogetherAndOnlyThoseWithTheirNotes) {
    const std::pair<const char*, int> sets[] = {
        {"2008-06-01 08-00-00", 3}, {"2008-06-02 09-37-18", 2}, {"2008-06-03 10-00-00", 1}};
    for (const auto& [stamp, count] : sets)
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE(m_catalogue->InsertBackupRow(MakeRow("f" + std::to_string(i), "DOC", stamp)));
    // One stamp is noted under two origins, so the second note must not replace the first.
    ASSERT_TRUE(m_catalogue->RecordRun("2008-06-02 09-37-18", ERunOrigin::Kept));
    ASSERT_TRUE(m_catalogue->RecordRun("2008-06-02 09-37-18", ERunOrigin::Deleting));

    auto counts = [&] {
        std::vector<std::pair<std::string, std::int64_t>> seen;
        // EXPECT is used because a fatal ASSERT cannot stand in a function that returns a value.
        // The pairs are kept as they arrive, so the comparisons below also check oldest first.
        EXPECT_TRUE(m_catalogue->CountRowsByStamp(
            [&](const std::string& stamp, std::int64_t rows) { seen.emplace_back(stamp, rows); }));
        return seen;
    };
    using Counts = std::vector<std::pair<std::string, std::int64_t>>;
    EXPECT_EQ(counts(),
              (Counts{{"2008-06-01 08-00-00", 3}, {"2008-06-02 09-37-18", 2}, {"2008-06-03 10-00-00", 1}}));

    ASSERT_TRUE(m_catalogue->DeleteRowsOfStamp("2008-06-01 08-00-00"));
    EXPECT_EQ(counts(), (Counts{{"2008-06-02 09-37-18", 2}, {"2008-06-03 10-00-00", 1}}));
    // The notes of the kept and half-deleted stamp are each read back under their own origin.
    for (const ERunOrigin origin : {ERunOrigin::Kept, ERunOrigin::Deleting}) {
        std::vector<std::string> stamps;
        ASSERT_TRUE(m_catalogue->ReadRunStamps(origin, [&](const std::string& s) { stamps.push_back(s); }));
        EXPECT_EQ(stamps, std::vector<std::string>{"2008-06-02 09-37-18"});
    }
}

// Rows handed over together go in many to a statement: each keeps its own values in their own
// columns, and the IDs follow the order they were handed over in, whatever the count (below, at and
// either side of a statement's worth, and several statements with some left over).
TEST_P(CatalogueRows, RowsHandedOverTogetherKeepTheirOrderAndTheirValues) {
    for (const std::size_t count : {1u, 31u, 32u, 33u, 100u}) {
        SCOPED_TRACE(count);
        // Each round needs a day of its own, because the query below selects by day. Counts 1, 31,
        // 32, 33 and 100 give days 11, 21, 22, 23 and 10.
        const std::string stamp = "2008-06-" + std::to_string(10 + count % 20) + " 09-37-18";
        std::vector<CBackupRow> rows;
        for (std::size_t i = 0; i < count; ++i) {
            // Awkward bytes in some names, so every value goes through with its exact length.
            const std::string name = "n" + std::to_string(i) + (i % 7 == 3 ? "it's\xff%_.doc" : ".doc");
            // The values differ from column to column within a row, so a value bound to its
            // neighbour's column is caught by the comparisons below.
            rows.push_back(CBackupRow{name, "b" + std::to_string(i), "T" + std::to_string(i % 3),
                                      "/src/" + std::to_string(count) + "/" + name,
                                      "/backup/" + std::to_string(i) + "/" + name, stamp,
                                      "2008-05-30 17-02-" + std::to_string(i % 60)});
        }
        // Rows of earlier rounds stay in the catalogue, so the total is checked as growth: the
        // round of 31 starts with 1 row, the round of 32 with 32.
        const auto before = QueryAll(*m_catalogue, {}).size();
        ASSERT_TRUE(m_catalogue->BeginGroup());
        EXPECT_EQ(m_catalogue->InsertBackupRows(rows.data(), rows.size()), count);
        ASSERT_TRUE(m_catalogue->CommitGroup());

        CQueryFilter ofStamp;
        ofStamp.byDate = true;
        // Start and end are the same day, the first ten characters of the stamp, so only this
        // round's rows are selected.
        ofStamp.startDay = ofStamp.endDay = stamp.substr(0, 10);
        const auto got = QueryAll(*m_catalogue, ofStamp);
        ASSERT_EQ(got.size(), count);
        EXPECT_EQ(QueryAll(*m_catalogue, {}).size(), before + count);
        for (std::size_t i = 0; i < count; ++i) {
            SCOPED_TRACE(i);
            if (i > 0) {
                // Strictly rising IDs, together with the comparison of got[i] with rows[i], show
                // that the IDs follow the order of the array.
                EXPECT_GT(got[i].id, got[i - 1].id);
            }
            EXPECT_EQ(got[i].fileType, rows[i].fileType);
            EXPECT_EQ(got[i].filePath, rows[i].filePath);
            EXPECT_EQ(got[i].backupPath, rows[i].backupPath);
            EXPECT_EQ(got[i].backupDate, stamp);
        }
        // The names went into their own column: the last row's name finds exactly that row.
        CQueryFilter byName = ofStamp;
        // In the round of 32 the last index is 31, and 31 % 7 is 3, so this search also runs with
        // a quote, a raw byte and wildcards in the name.
        byName.namePart = rows.back().fileName;
        const auto named = QueryAll(*m_catalogue, byName);
        ASSERT_EQ(named.size(), 1u);
        EXPECT_EQ(named[0].filePath, rows.back().filePath);
    }
}
