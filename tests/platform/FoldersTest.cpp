/*
 * Builds folder paths on disk and checks that each missing level is made and that failures come
 * back as errno values. The first test runs its table in one temporary folder, so later rows meet
 * what earlier ones made. The second goes through a symbolic link and reuses one descriptor and
 * one flag across calls.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/Folders.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::TempDir;
using testsupport::WriteFile;

// A failed stat gives 0, so a missing level fails the comparison with 0750.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

struct MakeCase {
    const char* name;
    std::string path;  // below the test's folder
    int expected;
};

TEST(FoldersTest, MakesEveryMissingLevelWithTheMode) {
    TempDir tmp;
    // The mask is process-wide, so it is pinned here and put back below; 022 takes no bit from
    // 0750, whereas 077 would leave 0700.
    const mode_t old = umask(022);
    WriteFile(tmp / "file", "x");
    const MakeCase cases[] = {
        {"three levels", "a/b/c", 0},
        {"again: all there", "a/b/c", 0},
        {"doubled slashes and a trailing one", "d//e///f/", 0},
        {"a file in the way", "file/sub", ENOTDIR},
        {"the path is a file", "file", ENOTDIR},
    };
    for (const MakeCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MakeFolders(tmp / c.path, 0750), c.expected);
    }
    EXPECT_EQ(MakeFolders("", 0750), ENOENT);
    umask(old);
    for (const char* level : {"a", "a/b", "a/b/c", "d/e/f"}) EXPECT_EQ(ModeOf(tmp / level), 0750u) << level;
}

TEST(FoldersTest, OpensLevelByLevelAndTellsWhetherItMadeOne) {
    TempDir tmp;
    ASSERT_EQ(mkdir((tmp / "real").c_str(), 0777), 0);
    ASSERT_EQ(symlink((tmp / "real").c_str(), (tmp / "link").c_str()), 0);
    int fd = -1;
    bool made = false;
    ASSERT_EQ(OpenFoldersNoFollow(tmp / "link/new/deeper", 0777, fd, made), 0);
    EXPECT_TRUE(made);
    close(fd);
    EXPECT_TRUE(testsupport::Exists(tmp / "real/new/deeper"));
    ASSERT_EQ(OpenFoldersNoFollow(tmp / "link/new", 0777, fd, made), 0);
    EXPECT_FALSE(made);
    close(fd);
    WriteFile(tmp / "file", "x");
    EXPECT_EQ(OpenFoldersNoFollow(tmp / "file/sub", 0777, fd, made), ENOTDIR);
    // The variable still held the closed descriptor's number, so -1 shows that the failed call
    // resets it.
    EXPECT_EQ(fd, -1);
}

}  // namespace
