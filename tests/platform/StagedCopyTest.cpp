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

// Descriptors open on files inside `folder`.
int OpenInside(const std::string& folder) {
    int open = 0;
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr) return -1;
    while (const dirent* entry = readdir(fds)) {
        char target[4096];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<std::size_t>(n)).starts_with(folder + "/")) ++open;
    }
    closedir(fds);
    return open;
}

// Copies whose closing is left to the next copies staged: never more than a few wait, all are
// closed when asked or when the folder goes, and closing at once again is what follows.
TEST_P(StagedCopyTest, NamedCopiesClosedLaterAreAllClosedInTheEnd) {
    TempDir dir;
    MakeDirs(dir / "out");
    WriteFile(dir / "src", "later");
    const auto stageAndName = [&](const CTargetFolder& folder, const std::string& name) {
        CStagedCopy copy;
        ASSERT_TRUE(copy.Stage(dir / "src", folder, true, name, GetParam()).ok());
        ASSERT_TRUE(copy.LinkAs(name).ok());
    };
    {
        const CTargetFolder folder(dir / "out");
        folder.CloseNamedCopiesLater();
        for (int i = 0; i < 20; ++i) stageAndName(folder, "copy" + std::to_string(i));
        const int waiting = OpenInside(dir / "out");
        EXPECT_GT(waiting, 0);
        EXPECT_LE(waiting, 8);
        folder.CloseNamedCopies();
        EXPECT_EQ(OpenInside(dir / "out"), 0);
        stageAndName(folder, "after");
        EXPECT_EQ(OpenInside(dir / "out"), 0);

        folder.CloseNamedCopiesLater();
        stageAndName(folder, "last");
        EXPECT_EQ(OpenInside(dir / "out"), 1);
    }
    EXPECT_EQ(OpenInside(dir / "out"), 0) << "the folder closes what waits when it goes";
    for (int i = 0; i < 20; ++i) EXPECT_EQ(ReadFile(dir / ("out/copy" + std::to_string(i))), "later");
}

INSTANTIATE_TEST_SUITE_P(Both, StagedCopyTest, testing::Bool(), [](const auto& param) {
    return std::string(param.param ? "Unnamed" : "HiddenName");
});

}  // namespace
