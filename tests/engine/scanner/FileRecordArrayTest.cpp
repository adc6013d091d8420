/*
 * Checks the record a folder scan keeps for one entry, the growing array that holds such records,
 * and the path compare that ignores case. Record() builds the inputs, so a test names just the
 * path and size it needs. The sort modes are driven by a table of SortCase rows: a row's entries
 * go into a new array one by one, and both the index returned at each step and the final order
 * must fit. The compare is also tested alone, on pairs of raw byte strings taken in both
 * directions.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "engine/scanner/FileRecord.h"
#include "platform/DirListing.h"

namespace {

CFileRecord Record(const std::string& path, std::uint64_t size = 0) {
    CFileRecord record;
    record.m_strPath = path;
    record.m_nSize = size;
    return record;
}

TEST(FileRecordTest, FreshRecordAndFillFromListingEntry) {
    const CFileRecord fresh;
    EXPECT_EQ(fresh.m_strPath, "");
    EXPECT_EQ(fresh.m_dwAttributes, 0xFFFFFFFFu);
    EXPECT_EQ(fresh.m_nSize, 0u);
    EXPECT_EQ(fresh.m_timeWritten, 0);

    FileInfo info;
    info.isRegular = true;
    info.mode = S_IFREG | 0644;
    info.size = 5'000'000'000ull;  // beyond 32 bits
    info.created = 100;
    info.accessed = 200;
    info.written = 4'102'444'800;  // 2100-01-01: no 2038 limit
    // The record starts with a longer path, so a fill that appended to it or kept its tail would
    // fail the path check below.
    CFileRecord record = Record("left over from an earlier entry, longer than the new one");
    record.SetFromFindData("report.doc", info, "/home/u/docs/");
    EXPECT_EQ(record.m_strPath, "/home/u/docs/report.doc");
    // The mode is kept whole, type bits included; IsFolder() and the regular-file checks of the
    // scan tests depend on that kind of information surviving the fill.
    EXPECT_EQ(record.m_dwAttributes, info.mode);
    EXPECT_EQ(record.m_nSize, 5'000'000'000ull);
    EXPECT_EQ(record.m_timeCreated, 100);
    EXPECT_EQ(record.m_timeAccessed, 200);
    EXPECT_EQ(record.m_timeWritten, 4'102'444'800);
    EXPECT_FALSE(record.IsFolder());

    // The size in info is still 5,000,000,000 here. The zero expected below therefore comes from
    // SetFromFindData, which gives a folder no size whatever the listing says.
    info.isDirectory = true;
    info.isRegular = false;
    info.mode = S_IFDIR | 0755;
    record.SetFromFindData("sub", info, "/home/u/");
    EXPECT_TRUE(record.IsFolder());
    EXPECT_EQ(record.m_nSize, 0u);
}

// The name is what follows the last "/": the whole text when there is none, and empty when the
// path ends in one.
TEST(FileRecordTest, GetFileNameIsTheLastComponent) {
    const struct {
        const char* path;
        const char* name;
    } cases[] = {
        {"/a/b/report.final.doc", "report.final.doc"},
        {"/a/README", "README"},
        {"plain.txt", "plain.txt"},
        {"/a/folder/", ""},
        {"/a/caf\xE9.doc", "caf\xE9.doc"},
    };
    for (const auto& c : cases) EXPECT_EQ(Record(c.path).GetFileName(), c.name) << c.path;
}

TEST(FileRecordArrayTest, FirstAdditionMakesRoomForOne) {
    CFileRecordArray array;
    EXPECT_EQ(array.GetCapacity(), 0u);
    array.AddSorted(Record("/first"), 0);
    EXPECT_EQ(array.GetCapacity(), 1u);
    array.AddSorted(Record("/second"), 0);
    // RemoveAll must give up the block as well as the records, so the next addition starts again
    // from a capacity of one.
    array.RemoveAll();
    EXPECT_EQ(array.GetSize(), 0u);
    EXPECT_EQ(array.GetCapacity(), 0u);
    array.AddSorted(Record("/again"), 4);
    EXPECT_EQ(array.GetCapacity(), 1u);
}

// Every growth moves every record: a scan of n files must grow the block only about log n times,
// or its cost rises with the square of n.
TEST(FileRecordArrayTest, GrowingToManyRecordsMovesThemRarely) {
    constexpr std::size_t kRecords = 100'000;
    CFileRecordArray array;
    std::size_t growths = 0;
    std::size_t capacity = 0;
    for (std::size_t i = 0; i < kRecords; ++i) {
        array.AddSorted(Record("/f" + std::to_string(i)), 0);
        if (array.GetCapacity() != capacity) ++growths, capacity = array.GetCapacity();
    }
    // Doubling from 1 reaches 131,072 at the 18th growth, and growing by half needs about 30, so
    // either passes. Adding 1,000 places at a time would take 100 growths and fail.
    EXPECT_LE(growths, 40u);
    ASSERT_EQ(array.GetSize(), kRecords);
    for (std::size_t i = 0; i < kRecords; i += 9'999) EXPECT_EQ(array[i].m_strPath, "/f" + std::to_string(i));
}

TEST(FileRecordArrayTest, AddingOneOfItsOwnRecordsWhileGrowing) {
    CFileRecordArray array;
    // The block is now full at capacity one, so the next addition has to grow it while its
    // argument still refers into the old block. Mode 2 with equal sizes puts the new record first,
    // hence index 0.
    array.AddSorted(Record("/only", 9), 0);
    // Growing moves the block the argument lives in.
    EXPECT_EQ(array.AddSorted(array[0], 2), 0u);
    ASSERT_EQ(array.GetSize(), 2u);
    EXPECT_EQ(array[1].m_strPath, "/only");
    EXPECT_EQ(array[0].m_strPath, "/only");
}

struct SortCase {
    const char* label;
    int mode;
    std::vector<std::pair<std::string, std::uint64_t>> added;  // path, size, in order of adding
    // Each index is the place at the moment of adding; a later addition may shift the record
    // further back.
    std::vector<std::size_t> expectedIndex;                    // AddSorted's answer for each
    std::vector<std::string> expectedOrder;                    // paths as the array holds them
};

// Test names and failure messages show the case's label, not its bytes.
void PrintTo(const SortCase& c, std::ostream* os) {
    *os << c.label;
}

class AddSortedTest : public testing::TestWithParam<SortCase> {};

TEST_P(AddSortedTest, KeepsOrderAndPutsNewBeforeEqual) {
    const SortCase& c = GetParam();
    CFileRecordArray array;
    std::vector<std::size_t> indexes;
    for (const auto& [path, size] : c.added) indexes.push_back(array.AddSorted(Record(path, size), c.mode));
    EXPECT_EQ(indexes, c.expectedIndex);
    std::vector<std::string> order;
    for (std::size_t i = 0; i < array.GetSize(); ++i) order.push_back(array[i].m_strPath);
    EXPECT_EQ(order, c.expectedOrder);
}

// Modes 2 and 3 sort by size, 4 and 5 by path, each pair ascending then descending; 0, 1 and 7
// append. In SizeAscending, "first5" goes to 0, "three" before it to 0, and "second5" to 1, ahead
// of its equal. The value 1 << 63 would be negative in a signed compare and wrongly come first.
INSTANTIATE_TEST_SUITE_P(
    Modes, AddSortedTest,
    testing::Values(
        SortCase{"SizeAscending",
                 2,
                 {{"first5", 5}, {"three", 3}, {"second5", 5}},
                 {0, 0, 1},
                 {"three", "second5", "first5"}},
        SortCase{"SizeAscendingUnsigned", 2, {{"huge", 1ull << 63}, {"small", 1}}, {0, 0}, {"small", "huge"}},
        SortCase{"SizeDescending",
                 3,
                 {{"first5", 5}, {"three", 3}, {"second5", 5}, {"seven", 7}},
                 {0, 1, 0, 0},
                 {"seven", "second5", "first5", "three"}},
        SortCase{"PathAscending", 4, {{"C:/b", 0}, {"C:/A", 0}}, {0, 0}, {"C:/A", "C:/b"}},
        SortCase{"PathAscendingEqualIgnoringCase",
                 4,
                 {{"/x/Doc", 1}, {"/x/b", 1}, {"/x/DOC", 2}},
                 {0, 0, 1},
                 {"/x/b", "/x/DOC", "/x/Doc"}},
        SortCase{"PathDescending",
                 5,
                 {{"/a", 0}, {"/C", 0}, {"/b", 0}, {"/B", 0}},
                 {0, 0, 1, 1},
                 {"/C", "/B", "/b", "/a"}},
        // Letters beyond ASCII: a byte-wise compare would put "Ä" (C3 84) before "ä" (C3 A4).
        SortCase{"PathAscendingUtf8",
                 4,
                 {{"/\xC3\x84rger", 0}, {"/\xC3\xA4pfel", 0}, {"/Zebra", 0}, {"/apfel", 0}},
                 {0, 0, 0, 0},
                 {"/apfel", "/Zebra", "/\xC3\xA4pfel", "/\xC3\x84rger"}},
        SortCase{"PathAscendingCyrillic",
                 4,
                 {{"/\xD0\x96\xD1\x83\xD0\xBA", 0}, {"/\xD0\xB6\xD0\xB0\xD0\xB1\xD0\xB0", 0}},
                 {0, 0},
                 {"/\xD0\xB6\xD0\xB0\xD0\xB1\xD0\xB0", "/\xD0\x96\xD1\x83\xD0\xBA"}},
        SortCase{"FoundOrder", 0, {{"/b", 9}, {"/a", 1}, {"/c", 5}}, {0, 1, 2}, {"/b", "/a", "/c"}},
        SortCase{"UnknownModeAppends", 7, {{"/b", 9}, {"/a", 1}}, {0, 1}, {"/b", "/a"}},
        SortCase{"ModeOneAppends", 1, {{"/b", 9}, {"/a", 1}}, {0, 1}, {"/b", "/a"}}),
    [](const testing::TestParamInfo<SortCase>& param) { return std::string(param.param.label); });

TEST(ComparePathsNoCaseTest, CaseFoldedCodePoints) {
    const struct {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"/Docs/Report", "/docs/report", 0},
        {"\xC3\x84\xC3\x96\xC3\x9C", "\xC3\xA4\xC3\xB6\xC3\xBC", 0},  // ÄÖÜ = äöü
        {"\xCE\xA3", "\xCF\x82", 0},                                  // Σ = final ς
        {"ab", "abc", -1},
        {"_", "A", -1},  // letters fold to lower case, as the platform's compare does
        {"z", "\xC3\xA4", -1},
        // A byte that is not UTF-8 is a unit of its own, never a letter.
        {"caf\xE9", "caf\xC3\xA9", 1},
        {"caf\xE9", "caf\xE9", 0},
        {"caf\xC9", "caf\xE9", -1},
        {"\xC3", "\xC3\xA4", 1},              // truncated sequence
        {"\xC0\xAF", "/", 1},                 // overlong "/" is not "/"
        {"\xED\xA0\x80", "\xED\xA0\x80", 0},  // encoded surrogate: three invalid units
    };
    // Only the sign of the result is part of the contract, so it is reduced to -1, 0 or 1. The
    // swapped call must give the opposite sign, since a sorted insert needs a consistent order.
    // For "_" (5F) against "A", folding to "a" (61) gives -1, where folding to upper case (41)
    // would give 1.
    for (const auto& c : cases) {
        const int result = ComparePathsNoCase(c.a, c.b);
        const int reverse = ComparePathsNoCase(c.b, c.a);
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " vs " << c.b;
        EXPECT_EQ((reverse > 0) - (reverse < 0), -c.sign) << c.b << " vs " << c.a;
    }
}

}  // namespace
