#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>

#include "platform/StagedCopy.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

namespace {

// Unnamed files, and the hidden-name fallback of file systems without them.
class StagedCopyTest : public testing::TestWithParam<bool> {};

// A taken name leaves the copy staged, so the next name can be tried without copying again; a
// copy never named leaves nothing behind.
TEST_P(StagedCopyTest, TakenNameKeepsTheCopyForTheNextNameAndDiscardLeavesNothing) {
    TempDir dir;
    MakeDirs(dir / "out");
    WriteFile(dir / "src.doc", "contents");
    SetMtime(dir / "src.doc", 1200000000);
    WriteFile(dir / "out/src.doc", "older");
    const CTargetFolder folder(dir / "out");
    ASSERT_TRUE(folder.ok());
    {
        CStagedCopy copy;
        ASSERT_TRUE(copy.Stage(dir / "src.doc", folder, true, "src.doc", GetParam()).ok());
        const CopyResult taken = copy.LinkAs("src.doc");
        EXPECT_EQ(taken.status, CopyStatus::TargetExists);
        EXPECT_TRUE(copy.staged());
        EXPECT_EQ(ReadFile(dir / "out/src.doc"), "older");
        ASSERT_TRUE(copy.LinkAs("src.doc1").ok());
        EXPECT_FALSE(copy.staged());
        EXPECT_EQ(copy.LinkAs("src.doc2").status, CopyStatus::Failed) << "a named copy is not named twice";

        CStagedCopy discarded;
        ASSERT_TRUE(discarded.Stage(dir / "src.doc", folder, true, "src.doc", GetParam()).ok());
        CStagedCopy moved = std::move(discarded);
        EXPECT_TRUE(moved.staged());
    }
    EXPECT_EQ(ReadFile(dir / "out/src.doc1"), "contents");
    EXPECT_EQ(Mtime(dir / "out/src.doc1"), 1200000000);
    EXPECT_EQ(FolderNames(dir / "out"), (std::set<std::string>{"src.doc", "src.doc1"}));
}

// The presence test and the copy share one open: an unreadable or non-regular source is reported
// as such, ahead of a target folder that cannot be opened.
TEST_P(StagedCopyTest, SourceIsJudgedBeforeTheFolder) {
    TempDir dir;
    MakeDirs(dir / "folder");
    WriteFile(dir / "src", "x");
    const CTargetFolder missing(dir / "missing");
    EXPECT_FALSE(missing.ok());
    for (const std::string& source : {dir / "folder", dir / "gone", std::string()}) {
        CStagedCopy copy;
        EXPECT_EQ(copy.Stage(source, missing, true, "x", GetParam()).status, CopyStatus::SourceUnreadable)
            << source;
    }
    CStagedCopy copy;
    const CopyResult r = copy.Stage(dir / "src", missing, true, "x", GetParam());
    EXPECT_EQ(r.status, CopyStatus::Failed);
    EXPECT_EQ(r.error, ENOENT);
}

// A name at the length limit still gets a hidden temporary name that the file system takes, for
// a new copy and for one that replaces a file.
TEST_P(StagedCopyTest, LongestNameCanBeStagedAndNamed) {
    TempDir dir;
    MakeDirs(dir / "out");
    const std::string name(255, 'n');
    WriteFile(dir / "src", "long");
    const CTargetFolder folder(dir / "out");
    CStagedCopy copy;
    ASSERT_TRUE(copy.Stage(dir / "src", folder, false, name, GetParam()).ok());
    ASSERT_TRUE(copy.LinkAs(name).ok());
    // Replacing goes through a hidden name too (a restore over an existing copy).
    WriteFile(dir / "src", "longer");
    ASSERT_TRUE(copy.Stage(dir / "src", folder, false, name, GetParam()).ok());
    ASSERT_TRUE(copy.ReplaceAs(name).ok());
    EXPECT_EQ(ReadFile(dir / "out/" + name), "longer");
    EXPECT_EQ(FolderNames(dir / "out"), (std::set<std::string>{name}));
}

// A process out of descriptors cannot open the source, but the source is not to blame: the copy
// failed, and the user is not told that the file cannot be read.
TEST_P(StagedCopyTest, OutOfDescriptorsIsAFailedCopyNotAnUnreadableSource) {
    TempDir dir;
    MakeDirs(dir / "out");
    WriteFile(dir / "src", "x");
    const CTargetFolder folder(dir / "out");
    ASSERT_TRUE(folder.ok());
    CStagedCopy copy;
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    // The lowest free descriptor becomes the limit, so the next open finds none.
    const int lowest = dup(0);
    ASSERT_GE(lowest, 0);
    close(lowest);
    rlimit lowered = old;
    lowered.rlim_cur = static_cast<rlim_t>(lowest);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const CopyResult r = copy.Stage(dir / "src", folder, true, "src", GetParam());
    setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_EQ(r.status, CopyStatus::Failed);
    EXPECT_EQ(r.error, EMFILE);
}

INSTANTIATE_TEST_SUITE_P(Both, StagedCopyTest, testing::Bool(), [](const auto& param) {
    return std::string(param.param ? "Unnamed" : "HiddenName");
});

}  // namespace
