#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "engine/run/FreeNames.h"

namespace {

// Which names of one pair may have their manifest line written before they are named: a name that
// another copy of the run could take first must wait for its turn.
TEST(FreeNamesTest, OnlyNamesNoOtherCopyCanTakeAreSureToBeFree) {
    const std::string folder = "/b/2008-06-02 07-37-18/DOC";
    struct CCase {
        std::string name;
        bool free;
    };
    const std::vector<CCase> cases = {
        {"unique.doc", true},    {"twice.doc", false},
        {"twice.doc", false},    {"Case.doc", false},  // one name on a file system that ignores case
        {"CASE.DOC", false},     {"report.doc", true},
        {"report.doc1", false},                       // what a second report.doc would be called
        {"report.doc12", false}, {"song.mp3", true},  // ends in a digit, but no "song.mp" is among the names
        {"earlier.doc", false},                       // a copy of an earlier pair has it
        {"earlier.doc7", false}, {std::string(245, 'l') + ".doc", false},  // numbered by cutting its stem
    };
    CFileRecordArray records;
    std::vector<std::string> names;
    for (const CCase& c : cases) {
        names.push_back(c.name);
        CFileRecord record;
        record.m_strPath = "/src/" + names.back();
        records.AddSorted(record, 0);
    }
    const std::unordered_set<std::string> taken = {NameKey(folder, "EARLIER.doc")};

    const std::vector<char> free = NamesSureToBeFree(records, folder, taken);

    ASSERT_EQ(free.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(free[i] != 0, cases[i].free) << names[i];
}

}  // namespace
