/*
 * Checks how file type entries travel between Support.ini, the ticked list in memory and the
 * stored string of patterns. ReadTypeEntries turns the [Support] section into entry texts,
 * ExtractTypePattern takes the pattern out of an entry, and FileTypeOfPattern makes an upper-case
 * type of a pattern. BuildServiceSupport joins the patterns of ticked entries with semicolons;
 * SplitServiceSupport and ApplyServiceSupport lead from that string back to ticks. The table tests
 * print the case's name or input on failure.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "settings/TypeEntries.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

namespace {

using Strings = std::vector<std::string>;

TEST(ReadTypeEntries, ListEndsAtFirstAbsentOrEmptyEntry) {
    // 6 + 110 + 6 = 122 bytes, so the cut to 99 leaves "Long (" and 93 of the x's, without the
    // closing parenthesis.
    const std::string entry120 = "Long (" + std::string(110, 'x') + "*.abc)";
    // Entries are read from Support1 upwards up to the first gap: in GapAtThree the empty Support3
    // hides Support4 and Support5, and in MissingFirst nothing is read although Support2 is there.
    // The cut to 99 counts bytes but does not split a character: after 98 x's a two-byte character
    // would end at byte 100, so it is dropped whole and 98 bytes remain.
    const struct {
        const char* name;
        std::string file;  // empty: no Support.ini
        Strings expected;
    } cases[] = {
        {"NoFile", "", {}},
        {"NoSection", "[Other]\nSupport1=A (*.a)\n", {}},
        {"GapAtThree",
         "[Support]\nSupport1=A (*.a)\nSupport2=B (*.b)\nSupport3=\nSupport4=D (*.d)\nSupport5=E (*.e)\n",
         {"A (*.a)", "B (*.b)"}},
        {"MissingFirst", "[Support]\nSupport2=B (*.b)\n", {}},
        {"CrlfAndSpacesAndCase",
         "[ support ]\r\n  support1 =  A (*.a)  \r\nSUPPORT2=B (*.b)\r\n",
         {"A (*.a)", "B (*.b)"}},
        {"LeadingZeroIsAnotherKey", "[Support]\nSupport01=A (*.a)\n", {}},
        {"CutTo99", "[Support]\nSupport1=" + entry120 + "\n", {entry120.substr(0, 99)}},
        {"CutKeepsWholeCharacters",
         "[Support]\nSupport1=" + std::string(98, 'x') + "\xc3\xa9)\n",
         {std::string(98, 'x')}},
        {"OtherKeysBetween",
         "[Support]\nBackupFolder=/b\nSupport1=A (*.a)\nServiceSupport=*.a;\nSupport2=B (*.b)\n",
         {"A (*.a)", "B (*.b)"}},
    };
    for (const auto& c : cases) {
        // A fresh folder for each case keeps one case's Support.ini out of the next.
        TempDir dir;
        if (!c.file.empty()) WriteFile(dir / "Support.ini", c.file);
        EXPECT_EQ(ReadTypeEntries(dir.path() + "/"), c.expected) << c.name;
    }
    // The cut entry's pattern comes from its first 99 characters.
    EXPECT_EQ(ExtractTypePattern(entry120.substr(0, 99)), std::string(92, 'x'));
}

TEST(ReadTypeEntries, BadFilesGiveAClearList) {
    TempDir dir;
    std::string garbage;
    // 131 is odd, so each run of 256 steps yields every byte value once, NUL and line breaks
    // included: 7, 138, 13 and so on.
    for (int i = 0; i < 1 << 20; ++i) garbage += static_cast<char>((i * 131 + 7) % 256);
    WriteFile(dir / "Support.ini", garbage);
    EXPECT_EQ(ReadTypeEntries(dir.path() + "/"), Strings{});

    // 10 MB of lines, the entries at the end, the same section twice: the first one counts.
    std::string big = "[Support]\n";
    while (big.size() < 10 * 1024 * 1024) big += "noise line without equals " + std::string(80, 'n') + "\n";
    // Support2 would continue the list if the two sections were merged, so its absence from the
    // result shows that they are not.
    big += "Support1=A (*.a)\n[Support]\nSupport2=B (*.b)\n";
    WriteFile(dir / "Support.ini", big);
    EXPECT_EQ(ReadTypeEntries(dir.path()), Strings{"A (*.a)"});  // a folder without "/" works too
}

TEST(ReadTypeEntries, DefaultListParses) {
    const Strings entries = ReadTypeEntries(QUILLARC_DEFAULT_RES_DIR);
    // ASSERT rather than EXPECT: with an empty list the loop below would pass without checking
    // anything.
    ASSERT_GE(entries.size(), 6u);
    ASSERT_LE(entries.size(), 8u);
    for (const std::string& entry : entries) {
        // back() needs a non-empty string, which holds because the list ends at the first empty
        // entry.
        EXPECT_EQ(entry.back(), ')') << entry;
        EXPECT_EQ(ExtractTypePattern(entry).substr(0, 2), "*.") << entry;
    }
}

// The pattern is what follows the first "(", or the whole text when there is none, less its last
// character whatever that is. For "Label (*.doc) x" the rest is "*.doc) x", and dropping the x
// leaves the parenthesis and the space in place. When nothing remains to drop, the pattern is
// empty.
TEST(ExtractTypePattern, Table) {
    const struct {
        const char* text;
        const char* pattern;
    } cases[] = {
        {"Word documents (*.doc)", "*.doc"},
        {"*.doc)", "*.doc"},  // no "(": the text less its last character
        {"no parenthesis", "no parenthesi"},
        {"Label (", ""},                 // "(" last
        {"Label (*.doc) x", "*.doc) "},  // text after ")": all but the last character
        {"A (b) (*.c)", "b) (*.c"},      // the first "(" counts
        {"(", ""},
        {"x", ""},
        {"", ""},
        {"()", ""},
        {"Label (*.jp\xc3\xa9", "*.jp"},  // the last character is taken whole
        {"Label (*.jp\xff", "*.jp"},      // a stray byte is one character
    };
    for (const auto& c : cases) EXPECT_EQ(ExtractTypePattern(c.text), c.pattern) << c.text;
}

TEST(FileTypeOfPattern, UpperCasesTheTextAfterTheFirstDot) {
    // The rows with non-ASCII letters need a UTF-8 locale; setlocale returns null where the system
    // has no C.UTF-8, and the test ends here then.
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    const struct {
        std::string pattern;
        std::string type;
    } cases[] = {
        {"*.doc", "DOC"},
        {"*.tar.gz", "TAR.GZ"},
        {"README", "README"},
        {"*.", ""},
        {"", ""},
        {"*.Md", "MD"},
        {"*.été", "ÉTÉ"},
        {"*.αβγ", "ΑΒΓ"},
        {"*.ı", "I"},                          // shorter in UTF-8 once upper-cased
        {"*.a\xff\xc3", "A\xff\xc3"},          // bytes that are not UTF-8 stay
        {"*.\xc0\xafx", "\xc0\xafX"},          // an overlong "/" is not decoded
        {"*.\xed\xa0\x80y", "\xed\xa0\x80Y"},  // nor is a surrogate
        {"*.1_2-3", "1_2-3"},
    };
    for (const auto& c : cases) EXPECT_EQ(FileTypeOfPattern(c.pattern), c.type) << c.pattern;
    // The locale belongs to the whole process, so later tests would otherwise run under C.UTF-8.
    std::setlocale(LC_ALL, "C");
}

TEST(ServiceSupport, BuildTakesTickedNonEmptyEntriesInOrder) {
    // B is left out because it is not ticked, the third entry because its text is empty. "(" is
    // not an empty text, though its pattern is, so it adds a bare ";" after "*.a;*.c;".
    const std::vector<CTypeEntry> entries = {
        {"A (*.a)", true}, {"B (*.b)", false}, {"", true}, {"C (*.c)", true}, {"(", true},
    };
    EXPECT_EQ(BuildServiceSupport(entries), "*.a;*.c;;");
    EXPECT_EQ(BuildServiceSupport({{"A (*.a)", false}}), "");
    EXPECT_EQ(BuildServiceSupport({}), "");
}

TEST(ServiceSupport, SplitAndApply) {
    const Strings texts = {"Word (*.doc)", "Word new (*.docx)", "Text (*.txt)", "Pictures (*.jpg)"};
    // A piece ticks the first entry that contains it: "*.doc" is also part of "*.docx", yet only
    // the earlier entry gets the tick, while "*.docx" fits the second alone. Applying adds ticks
    // and clears none, so those in `before` are still there in `after`.
    const struct {
        const char* name;
        const char* value;
        std::vector<bool> before;
        Strings pieces;
        std::vector<bool> after;
    } cases[] = {
        // A hand edit may leave the last piece without its ";": it still counts.
        {"LastPieceWithoutSemicolon",
         "*.txt;*.jpg;*.doc",
         {0, 0, 0, 0},
         {"*.txt", "*.jpg", "*.doc"},
         {1, 0, 1, 1}},
        {"OnePieceWithoutSemicolon", "*.jpg", {0, 0, 0, 0}, {"*.jpg"}, {0, 0, 0, 1}},
        {"SamePieceTwice", "*.txt;*.txt;", {0, 0, 0, 0}, {"*.txt", "*.txt"}, {0, 0, 1, 0}},
        {"FirstContainingEntryWins", "*.doc;", {0, 0, 0, 0}, {"*.doc"}, {1, 0, 0, 0}},
        {"PieceInsideLongerEntry", "*.docx;", {0, 0, 0, 0}, {"*.docx"}, {0, 1, 0, 0}},
        {"NeverUnticks", "*.jpg;", {1, 1, 0, 0}, {"*.jpg"}, {1, 1, 0, 1}},
        {"EmptyPiecesSkipped", ";;*.jpg;;", {0, 0, 0, 0}, {"*.jpg"}, {0, 0, 0, 1}},
        {"CaseSensitive", "*.TXT;", {0, 0, 0, 0}, {"*.TXT"}, {0, 0, 0, 0}},
        {"Unmatched", "*.zip;", {0, 0, 0, 0}, {"*.zip"}, {0, 0, 0, 0}},
        {"Empty", "", {0, 0, 0, 0}, {}, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        std::vector<CTypeEntry> entries;
        // `before` needs one value per text, as the index is not bounds-checked.
        for (std::size_t i = 0; i < texts.size(); ++i) entries.push_back({texts[i], c.before[i]});
        EXPECT_EQ(SplitServiceSupport(c.value), c.pieces) << c.name;
        ApplyServiceSupport(entries, c.value);
        std::vector<bool> ticks;
        for (const CTypeEntry& entry : entries) ticks.push_back(entry.checked);
        EXPECT_EQ(ticks, c.after) << c.name;
    }
}

TEST(ServiceSupport, RoundTripThroughBuildAndApply) {
    std::vector<CTypeEntry> entries = {{"A (*.a)", false}, {"B (*.b)", true}, {"C (*.c)", true}};
    const std::string stored = BuildServiceSupport(entries);
    EXPECT_EQ(stored, "*.b;*.c;");
    // Applying does not untick, so without this reset B and C would pass even if the stored string
    // had no effect.
    for (CTypeEntry& entry : entries) entry.checked = false;
    ApplyServiceSupport(entries, stored);
    EXPECT_FALSE(entries[0].checked);
    EXPECT_TRUE(entries[1].checked);
    EXPECT_TRUE(entries[2].checked);
}

}  // namespace
