#include <gtest/gtest.h>

#include <string>

#include "platform/Wildcard.h"

namespace {

struct WildcardCase {
    const char* pattern;
    std::string name;
    bool matches;
};

const WildcardCase kCases[] = {
    // "*" takes any run, the empty one included.
    {"*.doc", "report.doc", true},
    {"*.doc", ".doc", true},
    {"*.doc", "report.docx", false},
    {"*.doc", "report.doc.bak", false},
    {"a*b*c", "abc", true},
    {"a*b*c", "aXXbYYc", true},
    {"a*b*c", "aXXcYYb", false},
    {"*", "anything", true},
    {"**", "x", true},
    // "*.*" is every name, with or without a dot; other star-dot patterns keep their dot.
    {"*.*", "Makefile", true},
    {"*.*", "a.b", true},
    {"*.", "Makefile", false},
    {"x*.*", "xyz", false},
    // "?" is exactly one character.
    {"?.txt", "a.txt", true},
    {"?.txt", ".txt", false},
    {"?.txt", "ab.txt", false},
    {"file??", "file12", true},
    // Letters without regard to case, in ASCII and beyond it.
    {"*.DOC", "Report.doc", true},
    {"readme", "README", true},
    {"[a]", "[A]", true},
    {"@", "`", false},  // 0x40 and 0x60 differ only by the case bit but are not letters
    {"*.PDF", "x.pdf", true},
    {"\xC3\x84rger.txt", "\xC3\xA4RGER.TXT", true},    // Ärger / äRGER
    {"*\xD0\x96*", "\xD0\xB6\xD1\x83\xD0\xBA", true},  // Ж in жук
    {"\xCE\xA3", "\xCF\x83", true},                    // Σ / σ
    {"\xC3\xA4", "a", false},
    // "?" is one code point of valid UTF-8, one byte elsewhere.
    {"?.txt", "\xC3\xA4.txt", true},
    {"??.txt", "\xC3\xA4.txt", false},
    {"?.txt", "\xE2\x82\xAC.txt", true},  // €
    {"?.txt", "\xFF.txt", true},
    {"??.txt", "\xC3\x28.txt", true},  // a lead byte without its continuation is a byte of its own
    // Bytes that are not UTF-8 compare as themselves.
    {"*\xFF*",
     "a\xFF"
     "b",
     true},
    {"*\xFF*",
     "a\xFE"
     "b",
     false},
    {"\xC3", "\xC3", true},
    // An empty pattern matches nothing.
    {"", "", false},
    {"", "a", false},
    {"*", "", true},
};

TEST(WildcardTest, MatchesTheTable) {
    for (const WildcardCase& c : kCases) {
        EXPECT_EQ(MatchWildcard(c.pattern, c.name), c.matches)
            << "pattern '" << c.pattern << "' name '" << c.name << "'";
    }
}

TEST(WildcardTest, PathologicalPatternFinishes) {
    // Backtracking to every star would take astronomically long here; the matcher must not.
    const std::string name(20000, 'a');
    EXPECT_FALSE(MatchWildcard("*a*a*a*a*a*a*a*a*a*a*a*a*b", name));
    EXPECT_TRUE(MatchWildcard("*a*a*a*a*a*a*a*a*a*a*a*a*", name));
    EXPECT_TRUE(MatchWildcard("*a*a*a*a*a*a*a*a*a*a*a*a*b", name + "b"));
}

}  // namespace
