/*
 * Checks creating a folder, recognising one and syncing the file system that holds a path, each
 * against a temporary folder. MakeDirectory returns 0 or an errno value, which the tests compare
 * exactly; IsDirectory and SyncFileSystem answer only true or false, so a missing path and an
 * empty one look alike.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/FileOps.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

namespace {

TEST(DirOpsTest, MakeDirectoryCreatesOneLevel) {
    TempDir dir;
    WriteFile(dir / "file", "x");
    // The umask belongs to the whole process, so it is put back right after the call. 027 takes
    // write from the group and everything from others: 0777 becomes 0750.
    const mode_t old = umask(027);
    EXPECT_EQ(MakeDirectory(dir / "a"), 0);
    umask(old);
    struct stat st {};
    ASSERT_EQ(stat((dir / "a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u) << "the umask applies";

    const struct {
        std::string path;
        int error;
    } failures[] = {
        {dir / "a", EEXIST},       {dir / "file", EEXIST}, {dir / "missing/b", ENOENT},  // one level only
        {dir / "file/b", ENOTDIR}, {"", ENOENT},
    };
    for (const auto& f : failures) EXPECT_EQ(MakeDirectory(f.path), f.error) << f.path;
    EXPECT_FALSE(Exists(dir / "missing"));
}

TEST(DirOpsTest, IsDirectoryFollowsLinks) {
    TempDir dir;
    WriteFile(dir / "file", "x");
    MakeDirs(dir / "folder");
    ASSERT_EQ(symlink("folder", (dir / "link").c_str()), 0);
    EXPECT_TRUE(IsDirectory(dir.path()));
    EXPECT_TRUE(IsDirectory(dir / "folder"));
    EXPECT_TRUE(IsDirectory(dir / "link"));
    EXPECT_FALSE(IsDirectory(dir / "file"));
    EXPECT_FALSE(IsDirectory(dir / "missing"));
    EXPECT_FALSE(IsDirectory(""));
}

TEST(DirOpsTest, SyncFileSystemTakesFoldersAndFiles) {
    TempDir dir;
    WriteFile(dir / "file", "x");
    EXPECT_TRUE(SyncFileSystem(dir.path()));
    EXPECT_TRUE(SyncFileSystem(dir / "file"));
    EXPECT_FALSE(SyncFileSystem(dir / "missing"));
    EXPECT_FALSE(SyncFileSystem(""));
}

}  // namespace
