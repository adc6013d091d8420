// Copies as an ordinary user makes them: without CAP_DAC_READ_SEARCH an unnamed file cannot be
// linked by its descriptor, and the copy goes through /proc/self/fd instead. The test binary runs
// this test again in a child whose user is nobody, over a folder that user owns.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>

#include "platform/FileOps.h"
#include "platform/Process.h"
#include "platform/StagedCopy.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

namespace {

constexpr const char* kChildFolder = "QUILLARC_UNPRIVILEGED_COPY_FOLDER";
constexpr uid_t kNobody = 65534;

// The child's part: new copies, a clash and a replacement, all through the /proc link.
void CopyAsOrdinaryUser(const std::string& dir) {
    ASSERT_NE(geteuid(), 0u);
    // Newer kernels let the user who opened an unnamed file link it by its descriptor, as long as
    // the process keeps the credentials it opened it with. New credentials (the keep-caps flag
    // commits a fresh set) make the first staged copy meet the refusal an older kernel gives every
    // ordinary user; from then on this thread names its copies through /proc, as on such a kernel.
    WriteFile(dir + "/first.doc", "first");
    {
        const CTargetFolder folder(dir + "/out");
        CStagedCopy first;
        ASSERT_TRUE(first.Stage(dir + "/first.doc", folder, true, "first.doc").ok());
        ASSERT_EQ(prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0), 0);
        ASSERT_TRUE(first.LinkAs("first.doc").ok());
    }
    WriteFile(dir + "/src.doc", "contents");
    WriteFile(dir + "/out/taken.doc", "older");
    SetMtime(dir + "/src.doc", 1200000000);
    ASSERT_TRUE(CopyFileNoReplace(dir + "/src.doc", dir + "/out/src.doc").ok());
    EXPECT_EQ(ReadFile(dir + "/out/src.doc"), "contents");
    EXPECT_EQ(Mtime(dir + "/out/src.doc"), 1200000000);
    EXPECT_EQ(CopyFileNoReplace(dir + "/src.doc", dir + "/out/taken.doc").status, CopyStatus::TargetExists);
    EXPECT_EQ(ReadFile(dir + "/out/taken.doc"), "older");

    const CTargetFolder folder(dir + "/out");
    CStagedCopy copy;
    ASSERT_TRUE(copy.Stage(dir + "/src.doc", folder, true, "taken.doc").ok());
    EXPECT_EQ(copy.LinkAs("taken.doc").status, CopyStatus::TargetExists);
    EXPECT_TRUE(copy.LinkAs("taken.doc1").ok());

    WriteFile(dir + "/newer.doc", "newer");
    ASSERT_TRUE(CopyFileReplace(dir + "/newer.doc", dir + "/out/taken.doc").ok());
    EXPECT_EQ(ReadFile(dir + "/out/taken.doc"), "newer");
    EXPECT_EQ(FolderNames(dir + "/out"),
              (std::set<std::string>{"first.doc", "src.doc", "taken.doc", "taken.doc1"}));
}

TEST(UnprivilegedCopyTest, CopiesClashesAndReplacesWithoutCapabilities) {
    if (const char* dir = std::getenv(kChildFolder)) {
        CopyAsOrdinaryUser(dir);
        return;
    }
    if (geteuid() != 0) GTEST_SKIP() << "needs root to start a child as another user";
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv here";
    TempDir tmp;
    const std::string dir = tmp / "nobody";
    MakeDirs(dir + "/out");
    for (const std::string& d : {dir, dir + "/out"}) ASSERT_EQ(chown(d.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chmod(tmp.path().c_str(), 0755), 0);
    const std::string output = tmp / "child.txt";

    const pid_t child = fork();
    if (child == 0) {
        setenv(kChildFolder, dir.c_str(), 1);
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(120);
        const std::string self = ExecutablePath();
        execl("/usr/bin/setpriv", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", self.c_str(),
              "--gtest_filter=UnprivilegedCopyTest.CopiesClashesAndReplacesWithoutCapabilities", nullptr);
        _exit(121);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const std::string text = Exists(output) ? ReadFile(output) : "";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    EXPECT_NE(text.find("[  PASSED  ] 1 test"), std::string::npos) << text;
}

}  // namespace
