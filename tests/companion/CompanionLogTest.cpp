/*
 * Runs EscapeLogLine over a table of lines and their expected forms. Line breaks, control
 * characters and bytes that are not valid UTF-8 must come out as visible escapes, so that text
 * from a file name cannot start a record of its own.
 */
#include <gtest/gtest.h>

#include <string>

#include "companion/CompanionHost.h"

namespace {

// std::string rather than a char pointer, so that a line can hold a NUL byte.
struct EscapeCase {
    std::string line;
    std::string escaped;
};

class EscapeLogLineTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeLogLineTest, WritesEveryLineAsOneReadableRecord) {
    EXPECT_EQ(EscapeLogLine(GetParam().line), GetParam().escaped);
}

// The NUL case passes its length, 12, because the string would otherwise end at the NUL. Literals
// are split after \x1b and \x9b since a hex escape would swallow the "de" or "2" that follows. A
// backslash is doubled to keep a literal \n apart from an escaped line break.
INSTANTIATE_TEST_SUITE_P(
    Cases, EscapeLogLineTest,
    ::testing::Values(EscapeCase{"/home/u/report.doc Copy OK", "/home/u/report.doc Copy OK"},
                      EscapeCase{"a\nBackup Complete\n.doc", "a\\nBackup Complete\\n.doc"},
                      EscapeCase{"tab\tcr\r", "tab\\tcr\\r"},
                      EscapeCase{std::string("nul\0esc\x1b"
                                             "del\x7f",
                                             12),
                                 "nul\\x00esc\\x1bdel\\x7f"},
                      EscapeCase{"C:\\n", "C:\\\\n"},
                      // Valid UTF-8 stays; a stray, cut, overlong or surrogate sequence does not.
                      EscapeCase{"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
                                 "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
                      EscapeCase{"\xff.doc", "\\xff.doc"}, EscapeCase{"cut\xc3", "cut\\xc3"},
                      EscapeCase{"\xc0\xaf", "\\xc0\\xaf"}, EscapeCase{"\xed\xa0\x80", "\\xed\\xa0\\x80"},
                      // A C1 control (here CSI) is a command to a terminal, valid UTF-8 or not.
                      EscapeCase{"csi\xc2\x9b"
                                 "2J",
                                 "csi\\xc2\\x9b2J"}));

}  // namespace
