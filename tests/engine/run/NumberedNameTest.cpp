// The clash name: the number follows the whole name, and a name at the length limit gives up the
// end of its stem (never half a UTF-8 character) so that the number fits.
#include <gtest/gtest.h>

#include "engine/run/BackupRun.h"

namespace {

struct NameCase {
    const char* what;
    std::string name;
    std::uint64_t n;
    std::size_t maxBytes;
    std::string expected;
};

class NumberedNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(NumberedNameTest, GivesTheExpectedName) {
    const NameCase& c = GetParam();
    const std::string got = NumberedName(c.name, c.n, c.maxBytes);
    EXPECT_EQ(got, c.expected) << c.what;
    EXPECT_LE(got.size(), c.maxBytes) << c.what;
}

const std::string kE = "\xC3\xA9";  // é, two bytes

INSTANTIATE_TEST_SUITE_P(
    Cases, NumberedNameTest,
    ::testing::Values(NameCase{"short name", "report.doc", 1, 255, "report.doc1"},
                      NameCase{"no dot, fits", "README", 12, 255, "README12"},
                      NameCase{"exactly at the limit", "abcdef.doc", 1, 11, "abcdef.doc1"},
                      NameCase{"stem gives up one byte", "abcdef.doc", 1, 10, "abcde.doc1"},
                      NameCase{"two-digit number", "abcdef.doc", 10, 10, "abcd.doc10"},
                      NameCase{"last dot counts", "a.b.tar.gz", 3, 10, "a.b.ta.gz3"},
                      NameCase{"no dot: the name is cut", "abcdefghij", 7, 10, "abcdefghi7"},
                      NameCase{"UTF-8 not cut inside a character", "ab" + kE + ".doc", 1, 8, "ab.doc1"},
                      NameCase{"UTF-8 character kept when it fits", "ab" + kE + ".doc", 1, 9,
                               "ab" + kE + ".doc1"},
                      NameCase{"invalid UTF-8 cut by bytes", "ab\xC3\xC3.doc", 1, 8, "ab\xC3.doc1"},
                      NameCase{"stem too short: whole name cut", "a.document", 1, 10, "a.documen1"},
                      NameCase{"dot first: whole name cut", ".bashrc", 1, 7, ".bashr1"}),
    [](const ::testing::TestParamInfo<NameCase>& param) { return "case" + std::to_string(param.index); });

}  // namespace
