// Copies onto a real exFAT file system, mounted through exfat-fuse as a desktop mounts a backup
// stick: no unnamed files, no hard links, no no-replace rename, names that ignore case.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "platform/FileCopyFallback.h"
#include "platform/FileOps.h"
#include "platform/StagedCopy.h"
#include "tests/support/LoopMount.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

namespace {

class ExfatCopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!stick.ok()) GTEST_SKIP() << "no exFAT file system here: " << stick.why();
        MakeDirs(stick.path() + "/DOC");
    }
    std::string On(const std::string& name) const { return stick.path() + "/DOC/" + name; }
    std::set<std::string> Names() const { return FolderNames(stick.path() + "/DOC"); }

    TempDir src;
    CLoopMount stick{CLoopMount::Kind::Exfat, 48 << 20};
};

TEST_F(ExfatCopyTest, CopiesNameAndReplaceWithoutLeavingHiddenFiles) {
    WriteFile(src / "a.doc", std::string(300000, 'a'));
    SetMtime(src / "a.doc", 1200000000);
    WriteFile(On("old.doc"), "old contents");

    ASSERT_TRUE(CopyFileNoReplace(src / "a.doc", On("a.doc")).ok());
    EXPECT_EQ(ReadFile(On("a.doc")), std::string(300000, 'a'));
    EXPECT_EQ(Mtime(On("a.doc")), 1200000000) << "the stick keeps modification times";
    const CopyResult replaced = CopyFileReplace(src / "a.doc", On("old.doc"));
    ASSERT_TRUE(replaced.ok()) << replaced.error;
    EXPECT_EQ(ReadFile(On("old.doc")), std::string(300000, 'a'));
    EXPECT_EQ(Names(), (std::set<std::string>{"a.doc", "old.doc"}));
}

// A taken name, also one that differs only in case, is refused and left as it was; the staged copy
// then takes the next name.
TEST_F(ExfatCopyTest, TakenNamesAreNeverReplacedWhateverTheirCase) {
    WriteFile(src / "Report.doc", "new");
    WriteFile(On("report.doc"), "first");
    const CTargetFolder folder(stick.path() + "/DOC");
    CStagedCopy copy;
    ASSERT_TRUE(copy.Stage(src / "Report.doc", folder, true, "Report.doc").ok());
    for (const std::string name : {"report.doc", "Report.doc", "REPORT.DOC"}) {
        EXPECT_EQ(copy.LinkAs(name).status, CopyStatus::TargetExists) << name;
        EXPECT_EQ(CopyFileNoReplace(src / "Report.doc", On(name)).status, CopyStatus::TargetExists) << name;
    }
    ASSERT_TRUE(copy.LinkAs("Report.doc1").ok());
    EXPECT_EQ(ReadFile(On("report.doc")), "first");
    EXPECT_EQ(ReadFile(On("Report.doc1")), "new");
    EXPECT_EQ(Names(), (std::set<std::string>{"report.doc", "Report.doc1"}));
}

// A copy that fails (the stick is full) or that is staged and dropped leaves no hidden file.
TEST_F(ExfatCopyTest, FailedAndDiscardedCopiesLeaveNothing) {
    WriteFile(src / "huge.doc", std::string(64 << 20, 'h'));
    WriteFile(src / "small.doc", "s");
    EXPECT_EQ(CopyFileNoReplace(src / "huge.doc", On("huge.doc")).status, CopyStatus::Failed);
    EXPECT_EQ(CopyFileReplaceViaHiddenName(src / "huge.doc", On("huge.doc")).status, CopyStatus::Failed);
    {
        const CTargetFolder folder(stick.path() + "/DOC");
        CStagedCopy dropped;
        ASSERT_TRUE(dropped.Stage(src / "small.doc", folder, true, "small.doc").ok());
    }
    EXPECT_EQ(Names(), std::set<std::string>{});
}

// The stick has no holes: a sparse source is written out in full, with the same bytes.
TEST_F(ExfatCopyTest, SparseSourceIsCopiedWithItsBytes) {
    const std::string path = src / "sparse.doc";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "head", 4, 0), 4);
    ASSERT_EQ(pwrite(fd, "middle", 6, 5 << 20), 6);
    ASSERT_EQ(ftruncate(fd, 12 << 20), 0);
    close(fd);
    ASSERT_TRUE(CopyFileNoReplace(path, On("sparse.doc")).ok());
    EXPECT_EQ(ReadFile(On("sparse.doc")), ReadFile(path));
}

}  // namespace
