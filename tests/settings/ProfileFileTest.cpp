/*
 * Checks the settings object that reads and writes keys in one chosen section, and a parser for
 * the integer at the start of a text. The fixture gives each test its own folder and file path,
 * and Open returns an object with the section already set. IsMissing reports on the latest read,
 * so the tests ask it right after that read. Table rows write one raw line to disk and then read
 * it as text and as a number, which must agree on whether a value is there.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "settings/ProfileFile.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

namespace {

class ProfileFileTest : public ::testing::Test {
protected:
    CProfileFile Open() {
        CProfileFile profile(m_file);
        profile.SetSection("Support");
        return profile;
    }
    // Must stay above m_file, whose initialiser uses it: members are initialised in the order they
    // are declared.
    TempDir m_dir;
    std::string m_file = m_dir / "Support.ini";
};

TEST_F(ProfileFileTest, NoFileGivesDefaultsAndFirstWriteCreatesIt) {
    CProfileFile profile = Open();
    EXPECT_EQ(profile.ReadInt("ServiceInstalled", 0), 0);
    EXPECT_TRUE(profile.IsMissing());
    EXPECT_EQ(profile.ReadString("BackupFolder", ""), "");
    EXPECT_TRUE(profile.IsMissing());
    EXPECT_FALSE(Exists(m_file));

    ASSERT_TRUE(profile.WriteInt("ServiceInstalled", 1));
    EXPECT_EQ(ReadFile(m_file), "[Support]\nServiceInstalled=1\n");
    EXPECT_EQ(profile.ReadInt("ServiceInstalled", 0), 1);
    EXPECT_FALSE(profile.IsMissing());
}

struct StoredCase {
    const char* name;
    std::string line;  // the key's line in section Support; empty: no such line
    std::string text;  // ReadString("ServiceInstalled", "D")
    bool missing;
    std::int32_t number;  // ReadInt("ServiceInstalled", 7)
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const StoredCase& c, std::ostream* os) {
    *os << c.name;
}

// An empty or blank value counts as missing and gives the default, but letters are a stored value
// whose number is 0, not 7. Text is cut at 998 bytes without splitting a UTF-8 character: 997
// digits and a two-byte character make 999, and the cut would fall inside that character, so 997
// bytes remain.
const StoredCase kStoredCases[] = {
    {"Absent", "", "D", true, 7},
    {"EmptyValue", "ServiceInstalled=", "D", true, 7},
    {"SpacesOnly", "ServiceInstalled=   ", "D", true, 7},
    {"LettersAreStoredZero", "ServiceInstalled=abc", "abc", false, 0},
    {"DigitThenLetters", "ServiceInstalled=5abc", "5abc", false, 5},
    {"SignedAfterSpaces", "ServiceInstalled=  -12x", "-12x", false, -12},
    {"SentinelReadsAsAbsent", "ServiceInstalled=00019000*()*^654%", "D", true, 7},
    {"QuotedSentinelReadsAsAbsent", "ServiceInstalled=\"00019000*()*^654%\"", "D", true, 7},
    {"SentinelWithMoreIsStored", "ServiceInstalled=00019000*()*^654%x", "00019000*()*^654%x", false, 19000},
    {"CutTo998", "ServiceInstalled=" + std::string(1200, '9'), std::string(998, '9'), false, INT32_MAX},
    {"CutKeepsWholeCharacters", "ServiceInstalled=" + std::string(997, '1') + "\xc3\xa9",
     std::string(997, '1'), false, INT32_MAX},
};

class ProfileStoredTest : public ProfileFileTest, public ::testing::WithParamInterface<StoredCase> {};

TEST_P(ProfileStoredTest, ReadsStoredValue) {
    const StoredCase& c = GetParam();
    WriteFile(m_file, "[Support]\r\n" + c.line + "\r\n");
    CProfileFile profile = Open();
    EXPECT_EQ(profile.ReadString("ServiceInstalled", "D"), c.text);
    EXPECT_EQ(profile.IsMissing(), c.missing);
    EXPECT_EQ(profile.ReadInt("ServiceInstalled", 7), c.number);
    EXPECT_EQ(profile.IsMissing(), c.missing);
}

INSTANTIATE_TEST_SUITE_P(Values, ProfileStoredTest, ::testing::ValuesIn(kStoredCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(ProfileFileTest, WriteIntFormatsDecimal) {
    CProfileFile profile = Open();
    for (const std::int32_t value : {-42, 0, INT32_MIN, INT32_MAX}) {
        ASSERT_TRUE(profile.WriteInt("N", value));
        EXPECT_EQ(profile.ReadString("N", ""), std::to_string(value));
        // The default 1 is none of the values written, so a failed read cannot pass for a good
        // one.
        EXPECT_EQ(profile.ReadInt("N", 1), value);
    }
    // One line is left because each write replaced the one before; the loop's last value is
    // INT32_MAX.
    EXPECT_EQ(ReadFile(m_file), "[Support]\nN=2147483647\n");
}

TEST_F(ProfileFileTest, SectionStartsEmpty) {
    WriteFile(m_file, "[Support]\nk=v\n");
    CProfileFile profile(m_file);
    // Before SetSection the section name is empty, which matches nothing, although the file holds
    // the key.
    EXPECT_EQ(profile.ReadString("k", "D"), "D");
    profile.SetSection("support");
    EXPECT_EQ(profile.ReadString("K", "D"), "v");
}

TEST_F(ProfileFileTest, FailedWriteIsQuietAndKeepsTheFile) {
    WriteFile(m_dir / "file", "x");
    CProfileFile profile(m_dir / "file/Support.ini");
    profile.SetSection("Support");
    EXPECT_FALSE(profile.WriteString("BackupFolder", "/b"));
    EXPECT_EQ(profile.ReadString("BackupFolder", "D"), "D");
    EXPECT_EQ(ReadFile(m_dir / "file"), "x");
}

// Leading white space is skipped, one sign is taken, then digits up to the first other character:
// "12 34" gives 12, while "--5" and "- 5" give 0 because no digit follows the sign. Values past
// the 32-bit range stop at its limit instead of wrapping, so 2147483648 gives INT32_MAX.
TEST(LeadingInteger, Table) {
    const struct {
        const char* text;
        std::int32_t value;
    } cases[] = {
        {"", 0},
        {"abc", 0},
        {"-", 0},
        {"+", 0},
        {"42", 42},
        {"  42", 42},
        {"\t\n\v\f\r9", 9},
        {"+7", 7},
        {"-0", 0},
        {"-12abc", -12},
        {"12 34", 12},
        {"- 5", 0},
        {"--5", 0},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"2147483648", INT32_MAX},
        {"-2147483649", INT32_MIN},
        {"99999999999999999999999", INT32_MAX},
        {"-99999999999999999999999", INT32_MIN},
        {"0x1F", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(LeadingInteger(c.text), c.value) << '"' << c.text << '"';
}

}  // namespace
