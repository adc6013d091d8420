#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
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

// Links on the backup disk: a set folder, a type folder or a copy that is a link leads to a file
// elsewhere, perhaps a victim's secret. None of it is read, restored or opened; the user's own
// backup folder may be a link all the same.
TEST_F(RestoreLinkTest, LinksBelowTheBackupFolderAreNeverFollowed) {
    constexpr const char* kRun = "2008-06-02 09-37-18";
    testsupport::TempDir victim;
    testsupport::MakeDirs(victim / "DOC");
    testsupport::WriteFile(victim / "DOC/report.doc", "the victim's secret");
    testsupport::WriteFile(victim / "report.doc", "the victim's secret");
    const std::string set = Path(std::string("backup/") + kRun);
    const struct {
        const char* name;
        std::function<void()> plant;  // puts the copy's place on the disk
        bool followed;                // the copy is reached (only the backup folder is a link)
    } cases[] = {
        {"type folder is a link",
         [&] {
             testsupport::MakeDirs(set);
             ASSERT_EQ(symlink((victim / "DOC").c_str(), (set + "/DOC").c_str()), 0);
         },
         false},
        {"set folder is a link",
         [&] {
             testsupport::MakeDirs(Path("backup"));
             ASSERT_EQ(symlink(victim.path().c_str(), set.c_str()), 0);
         },
         false},
        {"copy is a link",
         [&] {
             testsupport::MakeDirs(set + "/DOC");
             ASSERT_EQ(symlink((victim / "report.doc").c_str(), (set + "/DOC/report.doc").c_str()), 0);
         },
         false},
        {"copy is a FIFO",
         [&] {
             testsupport::MakeDirs(set + "/DOC");
             ASSERT_EQ(mkfifo((set + "/DOC/report.doc").c_str(), 0600), 0);
         },
         false},
        {"backup folder is a link",
         [&] {
             testsupport::MakeDirs(Path(std::string("real/") + kRun + "/DOC"));
             testsupport::WriteFile(Path(std::string("real/") + kRun + "/DOC/report.doc"), "the backup");
             ASSERT_EQ(symlink(Path("real").c_str(), Path("backup").c_str()), 0);
         },
         true},
    };
    const std::string target = Path("docs/report.doc");
    const std::string copy = set + "/DOC/report.doc";
    const std::vector<CResultRow> selected = {{0, {"1", "DOC", target, copy, kRun}}};
    enum class Way { ByDate, Selected, Open };
    for (const auto& c : cases) {
        for (const Way way : {Way::ByDate, Way::Selected, Way::Open}) {
            SCOPED_TRACE(std::string(c.name) + (way == Way::ByDate     ? ", by date"
                                                : way == Way::Selected ? ", selected"
                                                                       : ", opened"));
            std::filesystem::remove_all(m_tmp.path());
            testsupport::MakeDirs(m_tmp.path());
            c.plant();
            AddRowOnly("DOC", kRun, target, copy);
            testsupport::ScriptedPrompts prompts;
            if (way != Way::Open) prompts.Answer(PromptAnswer::Yes);
            if (way == Way::ByDate) RestoreByDate(kRun, {{"Word(*.doc)", true}}, Db(), prompts);
            if (way == Way::Selected) RestoreSelected(selected, Db(), prompts);
            if (way == Way::Open) OpenSelected(selected, prompts, Path("open"));
            if (way == Way::Open) {
                // What is opened is a private copy of what the copy holds (OpenPrivateCopyTest).
                EXPECT_EQ(prompts.Opened().size(), c.followed ? 1u : 0u);
                if (c.followed && !prompts.Opened().empty()) {
                    EXPECT_EQ(ReadFile(prompts.Opened()[0]), "the backup");
                }
                if (!c.followed) {
                    EXPECT_EQ(prompts.Texts(),
                              std::vector<std::string>{std::string(kNotOpenedText) + "\n" + copy});
                }
                continue;
            }
            if (c.followed) {
                EXPECT_EQ(ReadFile(target), "the backup");
                EXPECT_EQ(prompts.Texts().back(), kRestoreCompleteText);
            } else {
                EXPECT_FALSE(Exists(target));
                EXPECT_EQ(prompts.Texts().back(), "1 of 1 files could not be restored:\n" + target);
            }
        }
    }
}

}  // namespace
}  // namespace restoretest
