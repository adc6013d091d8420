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

}  // namespace
