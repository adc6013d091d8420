/*
 * Tests the file-based registry by writing and reading values through the hive and looking at the
 * files beneath it. A value is a folder named after it that holds one file, "@", with the text and
 * a closing zero byte. Writes that fail return false, add a report and must leave the old value
 * readable; reads answer with an empty string instead and report nothing. The last test stands
 * apart and checks how the default root is derived from the environment.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "settings/Registry.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

namespace {

class HiveTest : public ::testing::Test {
protected:
    // Uses m_root as it is at the time of the call, so a test that moves the root must do so
    // first. The callback writes into the fixture, which is why m_reports is mutable and the hive
    // must not outlive the test.
    CRegistryHive Hive() const {
        return CRegistryHive(m_root, [this](const std::string& message) { m_reports.push_back(message); });
    }
    std::string ValueFile(const std::string& name) const {
        return m_root + "/" + kConfigKey + "/" + name + "/@";
    }

    TempDir m_dir;
    // Depends on m_dir being declared before it. Nothing creates these folders in advance, so the
    // first write has to make them.
    std::string m_root = m_dir / "config/Quillarc/registry";
    mutable std::vector<std::string> m_reports;
};

TEST_F(HiveTest, ValueIsTextAndZeroByteInAtFile) {
    const CRegistryHive hive = Hive();
    ASSERT_TRUE(hive.WriteRegString(kConfigKey, "BackupTimes", "2"));
    // The length is given because a plain literal would end at the zero byte and compare as one
    // character.
    EXPECT_EQ(ReadFile(ValueFile("BackupTimes")), std::string("2\0", 2));
    EXPECT_EQ(hive.ReadRegString(kConfigKey, "BackupTimes"), "2");

    ASSERT_TRUE(hive.WriteRegString(kConfigKey, "BackupTimes", "-1"));
    EXPECT_EQ(hive.ReadRegString(kConfigKey, "BackupTimes"), "-1");
    ASSERT_TRUE(hive.WriteRegString(kConfigKey, "BackupTimes", ""));
    EXPECT_EQ(ReadFile(ValueFile("BackupTimes")), std::string("\0", 1));
    EXPECT_TRUE(m_reports.empty());

    // Private folders, one per level, and no temporary file left beside the value.
    struct stat st {};
    ASSERT_EQ(stat((m_root + "/SOFTWARE").c_str(), &st), 0);
    // No permission bit may be set for group or others.
    EXPECT_EQ(st.st_mode & 0077, 0u);
    DIR* folder = opendir((m_root + "/" + kConfigKey + "/BackupTimes").c_str());
    ASSERT_NE(folder, nullptr);
    int entries = 0;
    while (readdir(folder) != nullptr) ++entries;
    closedir(folder);
    EXPECT_EQ(entries, 3);  // ".", ".." and "@"
}

// Reading creates the folder of the key but not that of the value, so an absent value can still be
// told from an empty one on disk.
TEST_F(HiveTest, ReadOfAbsentKeyLeavesTheEmptyKey) {
    const CRegistryHive hive = Hive();
    EXPECT_EQ(hive.ReadRegString(kConfigKey, "BackupTimes"), "");
    EXPECT_TRUE(Exists(m_root + "/" + kConfigKey + "/."));
    EXPECT_FALSE(Exists(m_root + "/" + kConfigKey + "/BackupTimes"));
    EXPECT_TRUE(m_reports.empty());
}

TEST_F(HiveTest, ValueFilesAsFoundOnDisk) {
    // The limit counts the text without its zero byte: 249 characters are read with or without
    // one, while 250 give an empty string rather than a shortened value. Bytes after the first
    // zero are ignored.
    const struct {
        const char* name;
        std::string bytes;
        std::string expected;
    } cases[] = {
        {"WithoutZeroByte", "abc", "abc"},
        {"Empty", "", ""},
        {"StopsAtZeroByte", std::string("abc\0junk", 8), "abc"},
        {"Longest", std::string(249, 'a') + '\0', std::string(249, 'a')},
        {"LongestWithoutZero", std::string(249, 'a'), std::string(249, 'a')},
        {"OneTooLong", std::string(250, 'a') + '\0', ""},
        {"Huge", std::string(100000, 'a'), ""},
    };
    const CRegistryHive hive = Hive();
    for (const auto& c : cases) {
        MakeDirs(m_root + "/" + kConfigKey + "/" + c.name);
        WriteFile(ValueFile(c.name), c.bytes);
        EXPECT_EQ(hive.ReadRegString(kConfigKey, c.name), c.expected) << c.name;
    }
    // A folder or a FIFO where the value file should be reads as empty and does not block.
    MakeDirs(ValueFile("Folder"));
    EXPECT_EQ(hive.ReadRegString(kConfigKey, "Folder"), "");
    MakeDirs(m_root + "/" + kConfigKey + "/Fifo");
    // Nobody writes to this FIFO, so an ordinary blocking open for reading would hang the test
    // here.
    ASSERT_EQ(mkfifo(ValueFile("Fifo").c_str(), 0600), 0);
    EXPECT_EQ(hive.ReadRegString(kConfigKey, "Fifo"), "");
}

TEST_F(HiveTest, TooLongValueRefusedAndOldValueKept) {
    const CRegistryHive hive = Hive();
    const std::string longest(kRegValueMaxChars, 'p');
    ASSERT_TRUE(hive.WriteRegString(kConfigKey, "AppPath", longest));
    EXPECT_EQ(hive.ReadRegString(kConfigKey, "AppPath"), longest);

    // One character over the limit. The write must be refused as a whole, since a shortened path
    // would name another place.
    EXPECT_FALSE(hive.WriteRegString(kConfigKey, "AppPath", longest + "/"));
    EXPECT_EQ(m_reports, std::vector<std::string>{"RegCreateKey Error"});
    EXPECT_EQ(hive.ReadRegString(kConfigKey, "AppPath"), longest);

    // A zero byte inside would cut the value just the same.
    EXPECT_FALSE(hive.WriteRegString(kConfigKey, "AppPath", std::string("/a\0b", 4)));
    EXPECT_EQ(hive.ReadRegString(kConfigKey, "AppPath"), longest);
}

TEST_F(HiveTest, RootThatCannotBeCreated) {
    // A regular file takes the place of a folder above the root, so the folders below it cannot be
    // made.
    WriteFile(m_dir / "config", "a regular file");
    const CRegistryHive hive = Hive();
    EXPECT_FALSE(hive.WriteRegString(kConfigKey, "BackupTimes", "1"));
    EXPECT_EQ(m_reports, std::vector<std::string>{"RegCreateKey Error"});
    EXPECT_EQ(hive.ReadRegString(kConfigKey, "BackupTimes"), "");
    EXPECT_EQ(m_reports.size(), 1u);  // reads report nothing
    EXPECT_EQ(ReadFile(m_dir / "config"), "a regular file");
}

TEST_F(HiveTest, FullDiskKeepsTheOldValue) {
    TmpfsMount disk("64k");
    if (!disk.ok()) GTEST_SKIP() << "cannot mount a tmpfs here";
    // Must come before Hive(), or the values would land in the ordinary temporary folder, which is
    // not full.
    m_root = disk.path() + "/registry";
    const CRegistryHive hive = Hive();
    ASSERT_TRUE(hive.WriteRegString(kConfigKey, "BackupFolder", "/old"));
    // From here on new data has no room. A write that emptied the existing file first would lose
    // the old value.
    disk.Fill();
    EXPECT_FALSE(hive.WriteRegString(kConfigKey, "BackupFolder", std::string(200, 'n')));
    EXPECT_EQ(m_reports, std::vector<std::string>{"RegCreateKey Error"});
    EXPECT_EQ(hive.ReadRegString(kConfigKey, "BackupFolder"), "/old");
}

TEST_F(HiveTest, KeysCannotLeadOutOfTheHive) {
    const CRegistryHive hive = Hive();
    EXPECT_FALSE(hive.WriteRegString("SOFTWARE/../..", "x", "v"));
    EXPECT_FALSE(hive.WriteRegString(kConfigKey, "..", "v"));
    EXPECT_EQ(hive.ReadRegString(kConfigKey, "../../x"), "");
    // The two refused writes account for both reports; the refused read adds none.
    EXPECT_EQ(m_reports.size(), 2u);
    // This is where the first write would have landed: one step up leaves SOFTWARE, the second
    // leaves the root.
    EXPECT_FALSE(Exists(m_dir / "config/Quillarc/x"));
    // Backslashes separate levels as "/" does, so the familiar spelling names the same key.
    ASSERT_TRUE(hive.WriteRegString("SOFTWARE\\Quillarc\\Config\\Backup", "BackupTime", "12:00:00"));
    EXPECT_EQ(hive.ReadRegString(kConfigKey, "BackupTime"), "12:00:00");
}

TEST(HiveRoot, DefaultRootFollowsXdgConfigHome) {
    const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
    const char* oldHome = std::getenv("HOME");
    // Copied before the variables change, as the pointers from getenv may not survive setenv.
    // Later they serve only to tell a variable that was unset from one that was empty.
    const std::string savedXdg = oldXdg ? oldXdg : "", savedHome = oldHome ? oldHome : "";

    setenv("HOME", "/home/u", 1);
    setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_EQ(CRegistryHive::DefaultRoot(), "/cfg/Quillarc/registry");
    setenv("XDG_CONFIG_HOME", "relative/cfg", 1);  // ignored, as the base-directory rules say
    EXPECT_EQ(CRegistryHive::DefaultRoot(), "/home/u/.config/Quillarc/registry");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(CRegistryHive::DefaultRoot(), "/home/u/.config/Quillarc/registry");

    // Reached even when a check above fails, because EXPECT lets the test go on.
    oldXdg ? setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1) : unsetenv("XDG_CONFIG_HOME");
    oldHome ? setenv("HOME", savedHome.c_str(), 1) : unsetenv("HOME");
}

}  // namespace
