// A copy opened from the restore window may be shared by several sets (a hard link per set). The
// default program gets a private, read-only copy of its own, so an editor that saves writes into
// no set; a restore writes a new file at the target, never a link into the backup.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/restore/PrivateCopy.h"
#include "engine/restore/Restore.h"
#include "tests/engine/restore/RestoreFixture.h"
#include "tests/engine/scanner/Unprivileged.h"
#include "tests/support/TestSupport.h"

namespace {

struct stat Stat(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

// An open descriptor of one file, closed at the end of the scope.
class ScopedFd {
public:
    explicit ScopedFd(const std::string& path) : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~ScopedFd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// The runtime folder the private folder goes into, by what stands where.
TEST(PrivateOpenFolder, LiesInAFolderOfTheUsersOwn) {
    testsupport::TempDir tmp;
    const uid_t me = ::geteuid();
    const std::string runUser = tmp / "run-user";
    const std::string mine = runUser + "/" + std::to_string(me);
    const std::string xdg = tmp / "xdg";
    const std::string others = tmp / "others";
    const std::string gone = tmp / "gone";
    testsupport::MakeDirs(xdg);
    testsupport::MakeDirs(others);
    ASSERT_EQ(::chown(others.c_str(), me + 1, static_cast<gid_t>(-1)), 0);
    const std::string fallback = tmp / ("quillarc-open-" + std::to_string(me));
    const struct {
        const char* name;
        const char* xdg;
        bool runUserMine;
        std::string folder;
    } cases[] = {
        {"xdg of ours", xdg.c_str(), false, xdg + "/quillarc-open"},
        {"xdg before /run/user", xdg.c_str(), true, xdg + "/quillarc-open"},
        {"relative xdg", "xdg", true, mine + "/quillarc-open"},
        {"xdg of another user", others.c_str(), true, mine + "/quillarc-open"},
        {"no xdg", nullptr, true, mine + "/quillarc-open"},
        {"neither", nullptr, false, fallback},
        {"missing xdg", gone.c_str(), false, fallback},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(runUser);
        if (c.runUserMine) testsupport::MakeDirs(mine);
        EXPECT_EQ(PrivateOpenFolder(c.xdg, me, runUser, tmp.path()), c.folder);
    }
    // /run/user/<uid> of someone else is no folder of ours.
    testsupport::MakeDirs(mine);
    ASSERT_EQ(::chown(mine.c_str(), me + 1, static_cast<gid_t>(-1)), 0);
    EXPECT_EQ(PrivateOpenFolder(nullptr, me, runUser, tmp.path()), fallback);
}

class PrivateCopyTest : public ::testing::Test {
protected:
    PrivateCopyTest() {
        testsupport::MakeDirs(tmp / "backup");
        testsupport::WriteFile(copy, "the only copy");
        testsupport::SetMtime(copy, 1212392238);
    }
    testsupport::TempDir tmp;
    const std::string copy = tmp / "backup/a.doc1";
    const std::string folder = tmp / "runtime/quillarc-open";
};

TEST_F(PrivateCopyTest, IsAReadOnlyFileOfItsOwnUnderItsName) {
    testsupport::MakeDirs(tmp / "runtime");
    const ScopedFd source(copy);
    const std::string first = MakePrivateCopy(source.get(), "a.doc", folder);
    const std::string second = MakePrivateCopy(source.get(), "a.doc", folder);
    ASSERT_FALSE(first.empty()) << std::strerror(errno);
    ASSERT_FALSE(second.empty()) << std::strerror(errno);
    // Each in a fresh subfolder: a copy opened before, perhaps still open in its program, stays.
    EXPECT_NE(first, second);
    for (const std::string& path : {first, second}) {
        EXPECT_EQ(path.rfind(folder + "/", 0), 0u) << path;
        EXPECT_EQ(path.substr(path.rfind('/')), "/a.doc");
        EXPECT_EQ(testsupport::ReadFile(path), "the only copy");
        const struct stat st = Stat(path);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0400u);
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_NE(st.st_ino, Stat(copy).st_ino);
        EXPECT_EQ(testsupport::Mtime(path), 1212392238);
    }
    EXPECT_EQ(Stat(folder).st_mode & 07777, 0700u);
    EXPECT_EQ(Stat(copy).st_nlink, 1u);
}

// What stands where the private folder goes: only a folder of ours, no link, is used; ours with
// rights for others is narrowed first.
TEST_F(PrivateCopyTest, GoesOnlyIntoAFolderNobodyElseCanReach) {
    const std::string elsewhere = tmp / "elsewhere";
    const struct {
        const char* name;
        std::function<void()> plant;
        bool made;
    } cases[] = {
        {"missing", [] {}, true},
        {"ours, open to all",
         [&] {
             testsupport::MakeDirs(folder);
             ::chmod(folder.c_str(), 0777);
         },
         true},
        {"a link to a folder", [&] { ASSERT_EQ(::symlink(elsewhere.c_str(), folder.c_str()), 0); }, false},
        {"another user's",
         [&] {
             testsupport::MakeDirs(folder);
             ASSERT_EQ(::chown(folder.c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)), 0);
         },
         false},
        {"a file", [&] { testsupport::WriteFile(folder, ""); }, false},
    };
    const ScopedFd source(copy);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(tmp / "runtime");
        std::filesystem::remove_all(elsewhere);
        testsupport::MakeDirs(tmp / "runtime");
        testsupport::MakeDirs(elsewhere);
        c.plant();
        const std::string path = MakePrivateCopy(source.get(), "a.doc", folder);
        EXPECT_EQ(!path.empty(), c.made) << path;
        if (c.made) {
            EXPECT_EQ(Stat(folder).st_mode & 07777, 0700u);
        }
        EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    }
}

// Root writes whatever the mode says; the user's own editor cannot write into the private copy.
TEST_F(PrivateCopyTest, TheUsersProgramsCannotWriteIntoIt) {
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod((tmp / "backup").c_str(), 0755), 0);
    ASSERT_EQ(::chmod(copy.c_str(), 0644), 0);
    testsupport::MakeDirs(tmp / "runtime");
    ASSERT_EQ(::chown((tmp / "runtime").c_str(), 65534, 65534), 0);
    const std::optional<std::string> out = testsupport::RunUnprivileged([&]() -> std::string {
        const ScopedFd source(copy);
        if (source.get() < 0) return testsupport::kUnreachable;
        const std::string path = MakePrivateCopy(source.get(), "a.doc", folder);
        if (path.empty()) return std::string("not made: ") + std::strerror(errno);
        for (const int flags : {O_WRONLY, O_RDWR | O_TRUNC, O_WRONLY | O_APPEND}) {
            const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
            if (fd >= 0) return "opened for writing";
            if (errno != EACCES) return std::strerror(errno);
        }
        return "refused";
    });
    ASSERT_TRUE(out) << "no unprivileged child";
    if (*out == testsupport::kUnreachable) GTEST_SKIP() << "the test's folder is out of the child's reach";
    EXPECT_EQ(*out, "refused");
    EXPECT_EQ(testsupport::ReadFile(copy), "the only copy");
}

TEST_F(PrivateCopyTest, TakesOnlyAPlainName) {
    const ScopedFd source(copy);
    for (const std::string& name : {std::string(), std::string("."), std::string(".."),
                                    std::string("../a.doc"), std::string("sub/a.doc")}) {
        EXPECT_EQ(MakePrivateCopy(source.get(), name, folder), "") << name;
        EXPECT_EQ(errno, EINVAL) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(folder));
}

// One copy shared by two sets, as a run that links unchanged files leaves it: a hard link in the
// later set to the earlier set's copy, and a row for each.
class SharedCopyTest : public restoretest::RestoreTest {
protected:
    SharedCopyTest() {
        first = AddBackup("DOC", kRun1, target, "version one");
        testsupport::MakeDirs(Path(std::string("backup/") + kRun2 + "/DOC"));
        second = Path(std::string("backup/") + kRun2 + "/DOC/report.doc");
        EXPECT_EQ(::link(first.c_str(), second.c_str()), 0);
        AddRowOnly("DOC", kRun2, target, second);
    }

    // Both names still hold the one copy, unchanged.
    void ExpectCopyUntouched() {
        EXPECT_EQ(testsupport::ReadFile(first), "version one");
        EXPECT_EQ(Stat(first).st_ino, Stat(second).st_ino);
        EXPECT_EQ(Stat(first).st_nlink, 2u);
    }

    static constexpr const char* kRun1 = "2026-12-20 08-02-41";
    static constexpr const char* kRun2 = "2026-12-21 08-02-41";
    const std::string target = Path("docs/report.doc");
    std::string first, second;
};

// An editor saving in place into what it was handed changes no set.
TEST_F(SharedCopyTest, OpeningHandsOverAFileOfItsOwn) {
    OpenSelected({{0, {"2", "DOC", target, second, kRun2}}}, m_prompts, Path("open"));
    ASSERT_EQ(m_prompts.Opened().size(), 1u) << testing::PrintToString(m_prompts.Texts());
    const std::string opened = m_prompts.Opened()[0];
    EXPECT_EQ(opened.rfind(Path("open/"), 0), 0u) << opened;
    EXPECT_EQ(testsupport::ReadFile(opened), "version one");
    EXPECT_NE(Stat(opened).st_ino, Stat(second).st_ino);
    ::chmod(opened.c_str(), 0600);  // an editor may make it writable before it saves
    testsupport::WriteFile(opened, "edited");
    ExpectCopyUntouched();
}

// A restore writes a new file at the target, whatever stood there: writing to it afterwards changes
// no set. Deleting the rows leaves the copy to the other set.
TEST_F(SharedCopyTest, ARestoreWritesAFileOfItsOwn) {
    enum class Before { Nothing, AFile, ALinkToTheCopy };
    const struct {
        const char* name;
        Before before;
        bool byDate;
    } cases[] = {
        {"selected, no file there", Before::Nothing, false},
        {"selected over a file", Before::AFile, false},
        {"selected over a link to the copy", Before::ALinkToTheCopy, false},
        {"by date over a link to the copy", Before::ALinkToTheCopy, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(Path("docs"));
        testsupport::MakeDirs(Path("docs"));
        if (c.before == Before::AFile) testsupport::WriteFile(target, "the file now");
        if (c.before == Before::ALinkToTheCopy) {
            ASSERT_EQ(::link(second.c_str(), target.c_str()), 0);
        }
        testsupport::ScriptedPrompts prompts;
        prompts.Answer(PromptAnswer::Yes);
        const CRestoreReport report =
            c.byDate ? RestoreByDate(kRun2, {{"Word(*.doc)", true}}, Db(), prompts)
                     : RestoreSelected({{0, {"2", "DOC", target, second, kRun2}}}, Db(), prompts);
        EXPECT_TRUE(report.failedTargets.empty()) << testing::PrintToString(prompts.Texts());
        EXPECT_EQ(testsupport::ReadFile(target), "version one");
        EXPECT_NE(Stat(target).st_ino, Stat(second).st_ino);
        EXPECT_EQ(Stat(target).st_nlink, 1u);
        testsupport::WriteFile(target, "edited after the restore");
        ExpectCopyUntouched();
    }

    m_prompts.Answer(PromptAnswer::Yes);
    EXPECT_EQ(
        DeleteSelected({{0, {"2", "DOC", target, second, kRun2}}, {1, {"1", "DOC", target, first, kRun1}}},
                       Db(), m_prompts),
        (std::vector<int>{1, 0}));
    ExpectCopyUntouched();
}

}  // namespace
