#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "engine/run/FreeNames.h"
#include "platform/CaseFold.h"

namespace {

// Which names of one pair may have their manifest line written before they are named: a name that
// another copy of the run could take first must wait for its turn.
TEST(FreeNamesTest, OnlyNamesNoOtherCopyCanTakeAreSureToBeFree) {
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
    const std::unordered_set<std::string> taken = {NameKey("EARLIER.doc")};

    const std::vector<char> free = NamesSureToBeFree(records, taken);

    ASSERT_EQ(free.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(free[i] != 0, cases[i].free) << names[i];
}

// A name's key follows the one case rule of the file system's names, ASCII or not.
TEST(FreeNamesTest, ANamesKeyIsItsUpperCaseAsTheCaseRuleHasIt) {
    std::vector<std::string> names = {"report.doc", "R\xC3\xA9sum\xC3\xA9.doc",
                                      "stra\xC3\x9F"
                                      "e.doc",
                                      "\xE2\x84\xAA.doc",  // the Kelvin sign, one with "k"
                                      "bad\xFF.doc"};      // no UTF-8
    for (int b = 1; b < 0x80; ++b) names.push_back(std::string("a") + static_cast<char>(b) + "z");
    for (const std::string& name : names) EXPECT_EQ(NameKey(name), UpperCaseUtf8(name)) << name;
    EXPECT_EQ(NameKey("Case.doc"), NameKey("CASE.DOC"));
}

}  // namespace
