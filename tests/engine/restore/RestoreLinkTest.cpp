#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "tests/engine/restore/RestoreFixture.h"

namespace restoretest {
namespace {

using testsupport::Exists;
using testsupport::ReadFile;

class RestoreLinkTest : public RestoreTest {};

// A folder that was already there is the user's own: a link there leads where it always led.
TEST_F(RestoreLinkTest, FollowsALinkTheUserAlreadyHad) {
    const std::string backup = AddBackup("DOC", "2008-06-02 09-37-18", Path("unused"), "copy");
    ASSERT_EQ(mkdir(Path("real").c_str(), 0777), 0);
    ASSERT_EQ(symlink(Path("real").c_str(), Path("linked").c_str()), 0);
    ASSERT_TRUE(RestoreFile(backup, Path("linked/new/report.doc")));
    EXPECT_EQ(ReadFile(Path("real/new/report.doc")), "copy");
}

// Another process keeps swapping a folder the restore has just made for a link to a folder
// elsewhere. The copy may fail, but must never land through the link.
TEST_F(RestoreLinkTest, NeverWritesThroughAFolderSwappedForALink) {
    const std::string backup = AddBackup("DOC", "2008-06-02 09-37-18", Path("unused"), "copy");
    const std::string made = Path("target/made");
    const std::string elsewhere = Path("elsewhere");
    ASSERT_EQ(mkdir(Path("target").c_str(), 0777), 0);
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0777), 0);
    std::atomic<bool> done{false};
    std::atomic<unsigned> swaps{0};
    std::mutex swapping;  // a swap is whole when the next try starts
    std::thread swapper([&] {
        while (!done.load()) {
            // Only an empty folder goes: one the restore has made, nothing below it yet.
            const std::lock_guard<std::mutex> lock(swapping);
            if (rmdir(made.c_str()) == 0 && symlink(elsewhere.c_str(), made.c_str()) == 0) ++swaps;
        }
    });
    for (int i = 0; i < 5000; ++i) {
        (void)RestoreFile(backup, made + "/sub/report.doc");
        // Gone for certain before the next try, so no link is there before the restore starts.
        const std::lock_guard<std::mutex> lock(swapping);
        struct stat st {};
        while (lstat(made.c_str(), &st) == 0) {
            std::error_code ignored;
            std::filesystem::remove(made, ignored);  // the link, if it is one
            std::filesystem::remove_all(made, ignored);
        }
        if (Exists(elsewhere + "/sub")) break;
    }
    done = true;
    swapper.join();
    EXPECT_FALSE(Exists(elsewhere + "/sub")) << "after " << swaps.load() << " swaps";
}

}  // namespace
}  // namespace restoretest
