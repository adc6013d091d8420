/*
 * Checks that writing a key changes no more of an INI file than the line or section it needs. The
 * table test writes, compares the whole file, reads the value back through ReadIniString and
 * counts the folder's entries, so that a leftover temporary file shows up. The other tests cover
 * values that need quoting, texts that must be refused, links and mode bits, and places where
 * writing fails. In the full-disk and read-only tests the old content has to be written before the
 * disk is changed, and must still be there after the call returns false.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "settings/IniFile.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

namespace {

struct WriteCase {
    const char* name;
    std::optional<std::string> before;  // nullopt: no file
    const char* section;
    const char* key;
    std::string value;
    std::string after;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.name;
}

// A replaced line keeps its own line end, while an added one ends in LF even in a CRLF or CR file.
// A new key goes below the section's last line that has a key, not at the section's end: in
// OtherLinesByteForByte k=v lands after "  a = 1  " and before "nokey". Values with spaces or
// quotes at both ends gain a pair of double quotes, since reading takes one pair off.
const WriteCase kWriteCases[] = {
    {"MissingFileCreated", std::nullopt, "Support", "k", "v", "[Support]\nk=v\n"},
    {"ExistingKeyReplaced", "[S]\nk=old\nz=1\n", "S", "k", "v", "[S]\nk=v\nz=1\n"},
    {"ReplacedLineKeepsCrlf", "[S]\r\nk=old\r\nz=1\r\n", "S", "k", "v", "[S]\r\nk=v\r\nz=1\r\n"},
    {"ReplacedKeyKeepsFileSpelling", "[support]\n  KEY = old  \n", "Support", "key", "v",
     "[support]\nKEY=v\n"},
    {"NewKeyAfterLastKeyLine", "[S]\na=1\nb=2\n\n[T]\nc=3\n", "S", "k", "v",
     "[S]\na=1\nb=2\nk=v\n\n[T]\nc=3\n"},
    {"NewKeyInEmptySection", "[S]\n; note\n[T]\n", "S", "k", "v", "[S]\nk=v\n; note\n[T]\n"},
    {"MissingSectionAppended", "[T]\nc=3\n", "S", "k", "v", "[T]\nc=3\n[S]\nk=v\n"},
    {"LineEndAddedBeforeNewSection", "[T]\nc=3", "S", "k", "v", "[T]\nc=3\n[S]\nk=v\n"},
    {"LineEndAddedBeforeNewKey", "[S]\na=1", "S", "k", "v", "[S]\na=1\nk=v\n"},
    {"LineEndAddedAfterBareHeader", "[S]", "S", "k", "v", "[S]\nk=v\n"},
    {"OtherLinesByteForByte", "junk line\r\n  ; c\r\n[S]\r\n  a = 1  \r\nnokey\r\n", "S", "k", "v",
     "junk line\r\n  ; c\r\n[S]\r\n  a = 1  \r\nk=v\nnokey\r\n"},
    {"CrOnlyFile", "[S]\ra=1\r", "S", "k", "v", "[S]\ra=1\rk=v\n"},
    {"ByteOrderMarkKept", "\xEF\xBB\xBF[S]\na=1\n", "S", "k", "v", "\xEF\xBB\xBF[S]\na=1\nk=v\n"},
    {"ByteOrderMarkOnly", "\xEF\xBB\xBF", "S", "k", "v", "\xEF\xBB\xBF[S]\nk=v\n"},
    {"FirstOfTwoSectionsWritten", "[S]\na=1\n[T]\n[S]\nk=old\n", "S", "k", "v",
     "[S]\na=1\nk=v\n[T]\n[S]\nk=old\n"},
    {"KeyBeforeSectionsUntouched", "k=orphan\n[S]\n", "S", "k", "v", "k=orphan\n[S]\nk=v\n"},
    {"FirstOfDuplicateKeysReplaced", "[S]\nk=1\nk=2\n", "S", "k", "v", "[S]\nk=v\nk=2\n"},
    {"EmptyValue", "[S]\nk=old\n", "S", "k", "", "[S]\nk=\n"},
    {"SpacesAtEndsQuoted", "", "S", "k", " v ", "[S]\nk=\" v \"\n"},
    {"QuotedValueQuotedAgain", "", "S", "k", "'v'", "[S]\nk=\"'v'\"\n"},
};

class IniWriteTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(IniWriteTest, WritesAsTheProfileFunctions) {
    const WriteCase& c = GetParam();
    TempDir dir;
    const std::string file = dir / "Support.ini";
    // An empty string still makes a file, of zero bytes; nullopt alone leaves the folder empty.
    if (c.before) WriteFile(file, *c.before);
    ASSERT_TRUE(WriteIniString(file, c.section, c.key, c.value));
    EXPECT_EQ(ReadFile(file), c.after);
    EXPECT_EQ(ReadIniString(file, c.section, c.key, "absent", 100000), c.value);
    EXPECT_EQ(FolderNames(dir.path()).size(), 1u) << "a temporary file was left behind";
}

INSTANTIATE_TEST_SUITE_P(Rules, IniWriteTest, ::testing::ValuesIn(kWriteCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(IniWrite, ValuesReadBackUnchanged) {
    const std::string values[] = {
        "",
        " lead",
        "trail ",
        "\t",
        "\"q\"",
        "'q'",
        "\"",
        "\"open",
        "a=b",
        "; not a comment",
        "[not a section]",
        "\xff\xfe\x80 bytes",
        std::string(65000, 'x'),
    };
    TempDir dir;
    const std::string file = dir / "Support.ini";
    for (const std::string& value : values) {
        ASSERT_TRUE(WriteIniString(file, "Support", "k", value));
        EXPECT_EQ(ReadIniString(file, "Support", "k", "absent", 70000), value);
    }
    // Relies on the loop's last value, 65,000 characters, still being stored; a buffer of 999
    // leaves room for 998 of them.
    EXPECT_EQ(ReadIniString(file, "Support", "k", "", 999), std::string(998, 'x'));
}

TEST(IniWrite, TextsThatWouldBreakTheFileAreRefused) {
    struct Refused {
        const char* section;
        std::string key;
        std::string value;
    };
    // A line end in a value would start a new line when read back, and a CR alone is enough:
    // "a\r[Other]" would open a section. A key that is empty, holds "=" or starts with "[" or ";"
    // would not be found again as that key, and a "]" or line end would break the section header.
    const Refused cases[] = {
        {"S", "k", "a\nb"}, {"S", "k", "a\r[Other]"}, {"S", "k", std::string("a\0b", 3)},
        {"S", "", "v"},     {"S", "a=b", "v"},        {"S", "[k", "v"},
        {"S", ";k", "v"},   {"S]x", "k", "v"},        {"S\n", "k", "v"},
    };
    TempDir dir;
    const std::string file = dir / "Support.ini";
    const std::string before = "[S]\nk=old\n";
    WriteFile(file, before);
    for (const Refused& c : cases) {
        EXPECT_FALSE(WriteIniString(file, c.section, c.key, c.value)) << c.key << "=" << c.value;
        EXPECT_EQ(ReadFile(file), before);
    }
}

TEST(IniWrite, KeepsModeBitsAndFollowsLinks) {
    TempDir dir;
    const std::string target = dir / "real.ini";
    WriteFile(target, "[S]\nk=1\n");
    chmod(target.c_str(), 0640);
    // The link's text is relative, so it resolves from the folder that holds the link, not from
    // the working directory.
    ASSERT_EQ(symlink("real.ini", (dir / "Support.ini").c_str()), 0);

    ASSERT_TRUE(WriteIniString(dir / "Support.ini", "S", "k", "2"));
    struct stat st {};
    // lstat looks at the link itself, while stat below follows it to the target. A write that put
    // a new file over the link's name would fail the next check.
    ASSERT_EQ(lstat((dir / "Support.ini").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadFile(target), "[S]\nk=2\n");
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(IniWrite, UnwritablePlacesFailAndLoseNothing) {
    TempDir dir;
    // The folder is a regular file: nothing can be created under it.
    WriteFile(dir / "notafolder", "x");
    EXPECT_FALSE(WriteIniString(dir / "notafolder/Support.ini", "S", "k", "v"));
    EXPECT_EQ(ReadFile(dir / "notafolder"), "x");
    // A folder in the file's place is not replaced.
    MakeDirs(dir / "Support.ini");
    EXPECT_FALSE(WriteIniString(dir / "Support.ini", "S", "k", "v"));
    // The trailing "/." resolves for a folder alone, so a regular file put in its place would not
    // pass.
    EXPECT_TRUE(Exists(dir / "Support.ini/."));
}

TEST(IniWrite, FullDiskKeepsTheOldFile) {
    TmpfsMount disk("64k");
    if (!disk.ok()) GTEST_SKIP() << "cannot mount a tmpfs here";
    const std::string file = disk.path() + "/Support.ini";
    const std::string before = "[Support]\nBackupFolder=/old\n";
    WriteFile(file, before);
    // Filling comes after the old file is written, so there is no room left for the 65,000-byte
    // value and the write has to fail.
    disk.Fill();
    EXPECT_FALSE(WriteIniString(file, "Support", "BackupFolder", std::string(65000, 'n')));
    EXPECT_EQ(ReadFile(file), before);
    EXPECT_EQ(FolderNames(disk.path()).size(), 2u) << "a temporary file was left behind";
}

TEST(IniWrite, ReadOnlyFileSystemKeepsTheOldFile) {
    TmpfsMount disk("64k");
    if (!disk.ok()) GTEST_SKIP() << "cannot mount a tmpfs here";
    const std::string file = disk.path() + "/Support.ini";
    WriteFile(file, "[S]\nk=old\n");
    // Remounting keeps the file written above, which could not be created once the mount is
    // read-only.
    if (mount("tmpfs", disk.path().c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        GTEST_SKIP() << "cannot remount read-only";
    }
    EXPECT_FALSE(WriteIniString(file, "S", "k", "new"));
    EXPECT_EQ(ReadFile(file), "[S]\nk=old\n");
}

TEST(IniWrite, BadInputKeepsEveryOtherByte) {
    // Garbage with zero bytes, stray brackets, lines without "=" and a second "Support" section.
    std::string garbage;
    for (int i = 0; i < 20000; ++i) garbage += static_cast<char>((i * 131 + 7) % 256);
    const std::string longKey(5000, 'k');
    const std::string before =
        garbage + "\n[Support]\r\n" + longKey + "=1\r\nname3\r\n[Support]\r\nk=2\r\n" + garbage;
    TempDir dir;
    const std::string file = dir / "Support.ini";
    WriteFile(file, before);

    ASSERT_TRUE(WriteIniString(file, "Support", longKey, "long"));
    // The second section's k=2 does not count as a match, so this adds a line to the first
    // section. That line goes below the long key's, the last one with a key there, because name3
    // has no "=".
    ASSERT_TRUE(WriteIniString(file, "Support", "k", "first"));
    EXPECT_EQ(ReadIniString(file, "Support", longKey, "", 100), "long");
    EXPECT_EQ(ReadIniString(file, "Support", "k", "", 100), "first");
    // The long key's line replaced in place; "k" put after it, in the first section, with an LF.
    const std::string expected =
        garbage + "\n[Support]\r\n" + longKey + "=long\r\nk=first\nname3\r\n[Support]\r\nk=2\r\n" + garbage;
    // A plain == keeps both texts, over 45,000 raw bytes each, out of the failure message, where
    // EXPECT_EQ would print them.
    EXPECT_TRUE(ReadFile(file) == expected);
}

}  // namespace
