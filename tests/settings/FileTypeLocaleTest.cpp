#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "platform/CaseFold.h"
#include "platform/Wildcard.h"
#include "settings/TypeEntries.h"

namespace {

// The window and the service run under different locales; both must name the same type folder
// for one pattern, and match and order names by the same rule.
const char* const kLocales[] = {"C", "C.UTF-8", "en_US.UTF-8", "tr_TR.UTF-8"};

// A locale the test needs, made with localedef when the system lacks it (the tests run as root).
bool HaveLocale(const char* name) {
    if (std::setlocale(LC_ALL, name) != nullptr) return true;
    const std::string lang(name, std::string(name).find('.'));
    const std::string command = "localedef -i " + lang + " -f UTF-8 " + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0 && std::setlocale(LC_ALL, name) != nullptr;
}

class FileTypeLocaleTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (!HaveLocale(GetParam())) GTEST_SKIP() << GetParam() << " is not available";
    }
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_P(FileTypeLocaleTest, FileTypesAreTheSameUnderEveryLocale) {
    const struct {
        const char* pattern;
        const char* type;
    } cases[] = {
        {"*.gif", "GIF"},
        {"*.ini", "INI"},
        {"*.Pdf", "PDF"},
        {"*.tar.gz", "TAR.GZ"},
        {"*.1_2-3", "1_2-3"},
        {"*.été", "ÉTÉ"},
        {"*.ßx", "ßX"},  // no single upper-case letter
        {"*.straße", "STRAßE"},
        {"*.ı", "I"},
        {"*.i\xcc\x87", "I\xcc\x87"},  // i and a combining dot: the i alone is upper-cased
        {"*.İ", "I"},                  // one type folder with *.i
        {"*.ÿ", "Ÿ"},
        {"*.µ", "Μ"},
        {"*.αβγς", "ΑΒΓΣ"},
        {"*.документ", "ДОКУМЕНТ"},
        {"*.ёђ", "ЁЂ"},
        {"*.ǆ", "Ǆ"},
        {"*.ắ", "Ắ"},
        {"*.a\xff\xc3", "A\xff\xc3"},  // bytes that are not UTF-8 stay
    };
    for (const auto& c : cases) EXPECT_EQ(FileTypeOfPattern(c.pattern), c.type) << c.pattern;
}

TEST_P(FileTypeLocaleTest, MatchOrderAndTypeAgreeOnWhatIsTheSameLetter) {
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"gif", "GIF", true},       {"gif", "GİF", true},  // the dotted capital I lowers to i
        {"gıf", "GIF", true},                              // the dotless i uppers to I
        {"été", "ÉTÉ", true},       {"ſ", "s", true},      // long s
        {"σ", "ς", true},                                  // final sigma
        {"ǅ", "ǆ", true},           {"документ", "ДОКУМЕНТ", true},
        {"ß", "ss", false},         {"a", "b", false},
        {"caf\xe9", "café", false},  // a Latin-1 byte is no letter
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(MatchWildcard(c.a, c.b), c.same);
        EXPECT_EQ(MatchWildcard(c.b, c.a), c.same);
        EXPECT_EQ(CompareFoldedUtf8(c.a, c.b) == 0, c.same);
        EXPECT_EQ(FileTypeOfPattern(std::string("*.") + c.a) == FileTypeOfPattern(std::string("*.") + c.b),
                  c.same);
    }
}

INSTANTIATE_TEST_SUITE_P(Locales, FileTypeLocaleTest, ::testing::ValuesIn(kLocales),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                             std::string name = param.param;
                             for (char& c : name)
                                 if (c == '.' || c == '-') c = '_';
                             return name;
                         });

}  // namespace
