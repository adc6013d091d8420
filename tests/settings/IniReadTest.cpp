/*
 * Checks the reading side of the INI code against one shared text that holds well-formed, odd and
 * broken lines. A table of queries runs over that text once per line-end style, and each query is
 * answered twice, from a file on disk and from the same bytes in memory, so the two ways in must
 * agree. Separate tests cover paths that cannot be read, the byte order mark, binary garbage and
 * large input. A failed read has no signal of its own here: the caller's default comes back.
 */
#include <gtest/gtest.h>

#include <string>

#include "settings/IniFile.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

namespace {

// One file with every shape of line a hand-edited file may hold; "\n" is replaced by the line end
// under test.
const std::string kFile =
    "; comment=x\n"
    "orphan=before any section\n"
    "[ section1 ]\n"
    " k = v \n"
    "name2=\"val2\"\n"
    "name3\n"
    "empty=\n"
    "=emptyname\n"
    "q1='single'\n"
    "q2=\"unmatched\n"
    "q3=\"mixed'\n"
    "q4=\"\n"
    "inner=a \"b\" c\n"
    "Dup=first\n"
    "dup=second\n"
    ";commented=yes\n"
    "eq=a=b\n"
    "[Other]\n"
    "x=1\n"
    "[SECTION1]\n"
    "late=second section\n"
    "dup=third\n";

struct ReadCase {
    const char* name;
    const char* section;
    const char* key;
    const char* def;
    // Counts a closing zero byte, so at most buffer - 1 characters come back: "val2" needs 5, 4
    // gives "val", and both 1 and 0 give an empty string.
    std::size_t buffer;
    const char* expected;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

// Rows that expect "D" prove a miss, because no value in the shared text is that letter. The key
// "late" is one: it stands under the second section1 header, and names match without regard to
// case, so the search has already ended with the first section.
const ReadCase kReadCases[] = {
    {"TrimmedKeyAndValue", "section1", "k", "D", 100, "v"},
    {"NamesIgnoreCase", "SECTION1", "K", "D", 100, "v"},
    {"QueryNamesTrimmed", " section1 ", " k ", "D", 100, "v"},
    {"QuotesRemoved", "section1", "name2", "D", 100, "val2"},
    {"SingleQuotesRemoved", "section1", "q1", "D", 100, "single"},
    {"UnmatchedQuoteStays", "section1", "q2", "D", 100, "\"unmatched"},
    {"MixedQuotesStay", "section1", "q3", "D", 100, "\"mixed'"},
    {"LoneQuoteStays", "section1", "q4", "D", 100, "\""},
    {"InnerQuotesStay", "section1", "inner", "D", 100, "a \"b\" c"},
    {"LineWithoutEqualsIsNoKey", "section1", "name3", "D", 100, "D"},
    {"EmptyValueIsNotDefault", "section1", "empty", "D", 100, ""},
    {"EmptyKeyNameGivesDefault", "section1", "", "D", 100, "D"},
    {"FirstKeyWins", "section1", "dup", "D", 100, "first"},
    {"OnlyFirstSectionSearched", "section1", "late", "D", 100, "D"},
    {"CommentIsNoKey", "section1", ";commented", "D", 100, "D"},
    {"ValueKeepsLaterEquals", "section1", "eq", "D", 100, "a=b"},
    {"KeyBeforeSectionsNeverFound", "", "orphan", "D", 100, "D"},
    {"OtherSection", "other", "x", "D", 100, "1"},
    {"MissingSectionTrailingSpacesCut", "nosuch", "k", "default  ", 100, "default"},
    {"InnerSpacesOfDefaultStay", "nosuch", "k", "one two  ", 100, "one two"},
    {"MissingKey", "section1", "nosuch", "", 100, ""},
    {"ValueFitsBuffer", "section1", "name2", "D", 5, "val2"},
    {"ValueCutToBufferLessOne", "section1", "name2", "D", 4, "val"},
    {"BufferOfOneGivesEmpty", "section1", "name2", "D", 1, ""},
    {"BufferOfZeroGivesEmpty", "section1", "name2", "D", 0, ""},
    {"DefaultCutToBuffer", "nosuch", "k", "abcdef", 4, "abc"},
};

class IniReadTest : public ::testing::TestWithParam<std::tuple<ReadCase, const char*>> {};

TEST_P(IniReadTest, ReadsAsTheProfileFunctions) {
    const auto& [c, lineEnd] = GetParam();
    std::string bytes;
    for (const char ch : kFile) {
        if (ch == '\n') {
            // With "\r" the whole text has no LF left, so lines must be split at a CR alone as
            // well.
            bytes += lineEnd;
        } else {
            bytes += ch;
        }
    }
    TempDir dir;
    WriteFile(dir / "Support.ini", bytes);
    EXPECT_EQ(ReadIniString(dir / "Support.ini", c.section, c.key, c.def, c.buffer), c.expected);
    // The same from bytes loaded once, as the type list reads them.
    EXPECT_EQ(ReadIniText(bytes, c.section, c.key, c.def, c.buffer), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Rules, IniReadTest,
                         ::testing::Combine(::testing::ValuesIn(kReadCases),
                                            ::testing::Values("\n", "\r\n", "\r")),
                         [](const auto& p) {
                             // Copied into a string so that == compares the characters; on the
                             // plain pointers it would compare addresses.
                             const std::string end = std::get<1>(p.param);
                             return std::string(std::get<0>(p.param).name) + (end == "\n"     ? "_LF"
                                                                              : end == "\r\n" ? "_CRLF"
                                                                                              : "_CR");
                         });

TEST(IniRead, MissingFileOrUnreadablePathGivesDefault) {
    TempDir dir;
    // Trailing spaces are cut from the default here too, just as when a section is missing from a
    // file that exists.
    EXPECT_EQ(ReadIniString(dir / "none.ini", "s", "k", "def ", 100), "def");
    WriteFile(dir / "file", "x");
    EXPECT_EQ(ReadIniString(dir / "file/Support.ini", "s", "k", "def", 100), "def");
    EXPECT_EQ(ReadIniString(dir.path(), "s", "k", "def", 100), "def");  // a folder is no file
}

// With the mark on the second line, the header there no longer starts with a bracket, so no
// section s exists and k=v counts as a key before any section.
TEST(IniRead, ByteOrderMarkSkipped) {
    EXPECT_EQ(ReadIniText("\xEF\xBB\xBF[s]\nk=v\n", "s", "k", "D", 100), "v");
    // A mark anywhere else is part of the line.
    EXPECT_EQ(ReadIniText("\n\xEF\xBB\xBF[s]\nk=v\n", "s", "k", "D", 100), "D");
}

TEST(IniRead, BadInputGivesClearResults) {
    // Binary garbage around a valid section, with zero bytes and stray brackets and quotes.
    std::string garbage;
    // 131 is odd, so 256 steps run through every byte value once; the garbage therefore holds LF,
    // CR, zero bytes, brackets and quotes, 16 times each.
    for (int i = 0; i < 4096; ++i) garbage += static_cast<char>((i * 131 + 7) % 256);
    // The explicit length 38 is needed because of the zero byte in the last header: without it the
    // string would end after 35 bytes. It must be counted again when the text changes.
    const std::string bytes =
        garbage + std::string("\n[Support]\nSupport1=Text (*.txt)\n[\xff\x00]\n", 38) + garbage;
    EXPECT_EQ(ReadIniText(bytes, "Support", "Support1", "", 100), "Text (*.txt)");
    EXPECT_EQ(ReadIniText(bytes, "Support", "Support2", "none", 100), "none");

    // A key of 5,000 characters is found and its value read.
    const std::string longKey(5000, 'k');
    EXPECT_EQ(ReadIniText("[s]\n" + longKey + "=v\n", "s", longKey, "D", 100), "v");

    // A 10 MB file: the key after all of it is still found.
    std::string big = "[Support]\n";
    while (big.size() < 10 * 1024 * 1024) big += "filler=" + std::string(100, 'f') + "\n";
    big += "wanted=yes\n";
    TempDir dir;
    WriteFile(dir / "Support.ini", big);
    EXPECT_EQ(ReadIniString(dir / "Support.ini", "Support", "wanted", "", 100), "yes");
}

}  // namespace
