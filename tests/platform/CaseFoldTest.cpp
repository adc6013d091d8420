#include <gtest/gtest.h>
#include <locale.h>
#include <wctype.h>

#include <string>

#include "platform/CaseFold.h"
#include "platform/Utf8.h"

namespace {

// The table gives Unicode's simple mappings for the blocks it names; the C library's C.UTF-8
// locale is a second reading of the same data for those blocks.
TEST(CaseFoldTest, TableAgreesWithTheCLibrarysUnicodeData) {
    const locale_t c = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (c == static_cast<locale_t>(0)) GTEST_SKIP() << "no C.UTF-8 locale";
    const char32_t blocks[][2] = {
        {0x0000, 0x017F}, {0x01C4, 0x01DC}, {0x01DE, 0x01F5}, {0x01F8, 0x021F}, {0x0222, 0x0233},
        {0x0246, 0x024F}, {0x0370, 0x052F}, {0x0531, 0x0587}, {0x1E00, 0x1EFF},
    };
    int differences = 0;
    for (const auto& block : blocks) {
        for (char32_t cp = block[0]; cp <= block[1]; ++cp) {
            const auto upper = static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), c));
            const auto lower = static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), c));
            if (UpperCaseOf(cp) != upper || LowerCaseOf(cp) != lower) {
                if (++differences <= 10)
                    ADD_FAILURE() << std::hex << "U+" << static_cast<unsigned>(cp) << ": upper "
                                  << static_cast<unsigned>(UpperCaseOf(cp)) << " not "
                                  << static_cast<unsigned>(upper) << ", lower "
                                  << static_cast<unsigned>(LowerCaseOf(cp)) << " not "
                                  << static_cast<unsigned>(lower);
            }
        }
    }
    EXPECT_EQ(differences, 0);
    freelocale(c);
}

TEST(Utf8Test, CutsNeverSplitACharacter) {
    const struct {
        std::string text;
        std::size_t maxBytes;
        std::size_t cut;
    } cases[] = {
        {"abc", 5, 3},
        {"abc", 2, 2},
        {"a\xc3\xa9", 2, 1},                 // é would be split
        {"a\xc3\xa9", 3, 3},                 // whole
        {"\xe2\x82\xac\xe2\x82\xac", 5, 3},  // €€
        {"\xf0\x9f\x98\x80x", 3, 0},         // a four-byte character
        {"a\xff\xfe", 2, 2},                 // bytes that are not UTF-8 are units of one
        {"\xe2\x82", 1, 1},                  // a cut sequence too
        {"", 0, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(Utf8CutLength(c.text, c.maxBytes), c.cut) << c.text;
}

TEST(Utf8Test, LastUnitAndValidity) {
    const struct {
        std::string text;
        std::size_t last;
        bool valid;
    } cases[] = {
        {"", 0, true},
        {"ab", 1, true},
        {"a\xc3\xa9", 2, true},
        {"\xe2\x82\xac", 3, true},
        {"\xf0\x9f\x98\x80", 4, true},
        {"a\xa9", 1, false},             // a lone continuation byte
        {"\xc0\xaf", 1, false},          // overlong "/"
        {"\xed\xa0\x80", 1, false},      // a surrogate
        {"\xf4\x90\x80\x80", 1, false},  // past U+10FFFF
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LastUtf8UnitLength(c.text), c.last) << c.text;
        EXPECT_EQ(IsValidUtf8(c.text), c.valid) << c.text;
    }
}

}  // namespace
