#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include "service/LockFile.h"
#include "tests/service/ServiceTestSupport.h"
#include "tests/support/TestSupport.h"

using servicetest::ReceiveByte;
using servicetest::SendByte;
using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// The GUI's probe in this process and a holder in another never hold the lock at the same time, in
// either direction: the child takes it, the parent must fail; the parent takes it, the child must fail.
TEST(LockFile, HolderInAnotherProcessAndProbeNeverOverlap) {
    TempDir dir;
    const std::string path = dir / "Arkelle.lock";
    constexpr int kRounds = 300;
    int toChild[2];
    int fromChild[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(fromChild), 0);
    // Each side creates its CLockFile after the fork. The lock belongs to the open file, so a
    // descriptor inherited from the parent would share it and the two would not compete.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Closing the unused ends lets a read finish once the other process is gone, instead of
        // waiting for good.
        close(toChild[1]);
        close(fromChild[0]);
        CLockFile lock(path);
        // One round: the child takes the lock and sends H, the parent tries and answers r, the
        // child lets go and sends R, the parent takes it and sends t, the child tries and sends K
        // or X, the parent lets go and sends n.
        for (int i = 0; i < kRounds; ++i) {
            SendByte(fromChild[1], lock.TryAcquire() ? 'H' : 'F');
            // An unexpected byte means the two sides are out of step; status 2 carries that to the
            // parent's check of the exit status.
            if (ReceiveByte(toChild[0]) != 'r') _exit(2);
            lock.Release();
            SendByte(fromChild[1], 'R');
            if (ReceiveByte(toChild[0]) != 't') _exit(2);  // the parent holds it now
            // Either sign is an overlap: the probe calls the lock free, or taking it succeeds
            // while the parent has it.
            const bool overlap = !lock.IsHeldElsewhere() || lock.TryAcquire();
            // Drops a lock taken by mistake, so one bad round does not spoil the next.
            lock.Release();
            SendByte(fromChild[1], overlap ? 'X' : 'K');
            if (ReceiveByte(toChild[0]) != 'n') _exit(2);  // the parent let go
        }
        // _exit skips destructors and exit handlers, so objects copied from the parent, such as
        // dir, are not cleaned up twice and the child runs no further tests.
        _exit(0);
    }
    close(toChild[0]);
    close(fromChild[1]);

    CLockFile probe(path);
    // Counting instead of asserting in each round lets a failure show how many of the 300 rounds
    // went wrong.
    int childHeld = 0, probeRefused = 0, parentTook = 0, childRefused = 0;
    for (int i = 0; i < kRounds; ++i) {
        if (ReceiveByte(fromChild[0]) == 'H') ++childHeld;
        if (probe.IsHeldElsewhere() && !probe.TryAcquire()) ++probeRefused;
        probe.Release();
        SendByte(toChild[1], 'r');
        // Without waiting for R the parent could try before the child has let go and be refused
        // for the wrong reason.
        ASSERT_EQ(ReceiveByte(fromChild[0]), 'R');
        if (probe.TryAcquire()) ++parentTook;
        SendByte(toChild[1], 't');
        if (ReceiveByte(fromChild[0]) == 'K') ++childRefused;
        probe.Release();
        SendByte(toChild[1], 'n');
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(toChild[1]);
    close(fromChild[0]);
    // The exit status means something only after a normal exit, so WIFEXITED is tested first.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(childHeld, kRounds);
    EXPECT_EQ(probeRefused, kRounds);
    EXPECT_EQ(parentTook, kRounds);
    EXPECT_EQ(childRefused, kRounds);
}

// A lock file left behind by a holder that ended is no lock; taking and giving it back leaves it.
TEST(LockFile, StaleFileIsFreeAndStaysOnDisk) {
    TempDir dir;
    const std::string path = dir / "Arkelle.lock";
    // Neither the file's existence nor its text marks the lock as held; only a living holder does.
    WriteFile(path, "left by a run that ended");
    {
        CLockFile first(path);
        EXPECT_FALSE(first.IsHeldElsewhere());
        ASSERT_TRUE(first.TryAcquire());
        EXPECT_TRUE(first.IsHeld());
        EXPECT_TRUE(first.TryAcquire()) << "a holder asking again still holds it";

        CLockFile second(path);  // a second descriptor in the same process is another holder
        EXPECT_TRUE(second.IsHeldElsewhere());
        EXPECT_EQ(second.Acquire(), ELockStatus::HeldElsewhere);
        first.Release();
        EXPECT_FALSE(first.IsHeld());
        EXPECT_TRUE(second.TryAcquire());
    }  // destruction releases
    CLockFile third(path);
    EXPECT_TRUE(third.TryAcquire());
    // Giving the lock back must not unlink the file: one process could then hold the deleted file
    // while another locks a new one at the same path. The unchanged text shows that opening it
    // does not truncate.
    EXPECT_TRUE(Exists(path));
    EXPECT_EQ(ReadFile(path), "left by a run that ended");
}

TEST(LockFile, MissingFileIsCreatedPrivate) {
    TempDir dir;
    const std::string path = dir / "Arkelle.lock";
    // With an empty umask the file gets exactly the mode the lock asks for. The old mask returns
    // before the assertion, so a failure does not leak umask 0 into later tests.
    const mode_t old = umask(0);
    CLockFile lock(path);
    const bool taken = lock.TryAcquire();
    umask(old);
    ASSERT_TRUE(taken);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask 07777 also covers the setuid, setgid and sticky bits, so none of them may be set
    // either.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Whatever is planted at the lock's path that is not our own regular file is refused, never followed,
// and nothing the lock would point at is created or truncated.
struct PlantedCase {
    const char* name;
    const char* reason;  // what the refusal says
    // Puts the obstacle at path. An ASSERT that fails inside returns from this function only, and
    // the test body goes on.
    std::function<void(const TempDir&, const std::string& path)> plant;
};
void PrintTo(const PlantedCase& c, std::ostream* os) {
    *os << c.name;
}

class LockFilePlanted : public ::testing::TestWithParam<PlantedCase> {};

TEST_P(LockFilePlanted, IsRefusedNotFollowed) {
    TempDir dir;
    const std::string path = dir / "Arkelle.lock";
    GetParam().plant(dir, path);
    CLockFile lock(path);
    EXPECT_EQ(lock.Probe(), ELockStatus::Unusable);
    // Unusable counts as held, so a caller asking only this yes-or-no question does not go ahead
    // without a lock.
    EXPECT_TRUE(lock.IsHeldElsewhere());
    EXPECT_FALSE(lock.TryAcquire());
    EXPECT_EQ(lock.Acquire(), ELockStatus::Unusable);
    EXPECT_EQ(lock.UnusableReason(), GetParam().reason);
    EXPECT_FALSE(lock.IsHeld());
    // Only the LinkToFile case creates target; its text would change if the lock wrote through the
    // link.
    if (Exists(dir / "target")) {
        EXPECT_EQ(ReadFile(dir / "target"), "precious");
    }
    // Opening a dangling link with the create flag would normally make the file it names, so this
    // has to stay absent.
    EXPECT_FALSE(Exists(dir / "missing-target"));
}

// The FIFO matters for another reason too: a blocking open of one can wait for a peer without end.
INSTANTIATE_TEST_SUITE_P(
    Cases, LockFilePlanted,
    ::testing::Values(
        PlantedCase{"LinkToFile", "a symbolic link stands at its path",
                    [](const TempDir& d, const std::string& p) {
                        WriteFile(d / "target", "precious");
                        ASSERT_EQ(symlink((d / "target").c_str(), p.c_str()), 0);
                    }},
        PlantedCase{"DanglingLink", "a symbolic link stands at its path",
                    [](const TempDir& d, const std::string& p) {
                        ASSERT_EQ(symlink((d / "missing-target").c_str(), p.c_str()), 0);
                    }},
        PlantedCase{"Fifo", "it is not a regular file",
                    [](const TempDir&, const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
        PlantedCase{"Folder", "a folder stands at its path",
                    [](const TempDir&, const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); }},
        PlantedCase{"OtherUsersFile", "it belongs to another user",
                    [](const TempDir&, const std::string& p) {
                        WriteFile(p, "theirs");
                        // Giving a file away takes root's rights on Linux. The id need not belong
                        // to an existing user; it just has to differ from ours.
                        ASSERT_EQ(chown(p.c_str(), geteuid() + 4242, getegid()), 0);
                    }}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(LockFile, ParentIsRegularFileOrNoPathIsUnusable) {
    TempDir dir;
    WriteFile(dir / "file", "x");
    // The first path runs through a regular file as if it were a folder, the second is empty;
    // neither can be opened.
    for (const std::string& path : {dir / "file/Arkelle.lock", std::string()}) {
        CLockFile lock(path);
        EXPECT_EQ(lock.Acquire(), ELockStatus::Unusable) << path;
        EXPECT_TRUE(lock.IsHeldElsewhere()) << path;
    }
}

TEST(LockFilePath, RuntimeDirectoryWhenSet) {
    TempDir dir;
    // DefaultLockFilePath reads the process environment itself, whereas LocateLockFile below is
    // handed the value.
    servicetest::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().c_str());
    EXPECT_EQ(DefaultLockFilePath(), dir / "Arkelle.lock");
}

// Every environment a process of the user may have finds the same lock: the session's runtime folder
// whether or not XDG_RUNTIME_DIR says so, and the private /tmp folder only where no runtime folder exists.
struct LocationCase {
    const char* name;
    const char* xdg;  // "RUN": <run>/<uid>; "OTHER": a folder of ours elsewhere; nullptr: unset
    bool runUserExists;
    const char* expected;  // "RUN", "OTHER" or "TMP": the folder of the lock file
};
void PrintTo(const LocationCase& c, std::ostream* os) {
    *os << c.name;
}

class LockFileLocation : public ::testing::TestWithParam<LocationCase> {};

// A usable folder in the variable wins, then the run folder of this uid, then the private one
// under tmp. So "relative/dir" is passed over: the result is the run folder if it exists,
// otherwise tmp/Arkelle-<uid>.
TEST_P(LockFileLocation, EveryEnvironmentFindsTheSameLock) {
    const LocationCase& c = GetParam();
    TempDir dir;
    const uid_t uid = geteuid();
    const std::string runBase = dir / "run-user";
    const std::string tmpBase = dir / "tmp";
    const std::string runUser = runBase + "/" + std::to_string(uid);
    const std::string other = dir / "other";
    testsupport::MakeDirs(tmpBase);
    testsupport::MakeDirs(other);
    if (c.runUserExists) testsupport::MakeDirs(runUser);
    std::string xdg;
    // Text other than the two keywords is passed on as it stands, which is how the empty, relative
    // and missing folders reach the function.
    if (c.xdg) xdg = std::string(c.xdg) == "RUN" ? runUser : std::string(c.xdg) == "OTHER" ? other : c.xdg;

    // An unset variable arrives as nullptr, apart from one that is set but empty.
    const CLockFileLocation found = LocateLockFile(c.xdg ? xdg.c_str() : nullptr, uid, runBase, tmpBase);
    const std::string expected = std::string(c.expected) == "RUN" ? runUser
                                 : std::string(c.expected) == "OTHER"
                                     ? other
                                     : tmpBase + "/Arkelle-" + std::to_string(uid);
    EXPECT_EQ(found.path, expected + "/Arkelle.lock");
    EXPECT_TRUE(found.ok()) << found.problem;
}

INSTANTIATE_TEST_SUITE_P(Cases, LockFileLocation,
                         ::testing::Values(LocationCase{"SessionSetAndRunUser", "RUN", true, "RUN"},
                                           LocationCase{"UnsetWithRunUser", nullptr, true, "RUN"},
                                           LocationCase{"EmptyWithRunUser", "", true, "RUN"},
                                           LocationCase{"RelativeWithRunUser", "relative/dir", true, "RUN"},
                                           LocationCase{"MissingFolderWithRunUser", "/nonexistent/runtime",
                                                        true, "RUN"},
                                           LocationCase{"ChosenFolderWithRunUser", "OTHER", true, "OTHER"},
                                           LocationCase{"ChosenFolderAlone", "OTHER", false, "OTHER"},
                                           LocationCase{"UnsetAlone", nullptr, false, "TMP"},
                                           LocationCase{"RelativeAlone", "relative/dir", false, "TMP"}),
                         [](const auto& p) { return std::string(p.param.name); });

// A cron job (no XDG_RUNTIME_DIR) and a desktop process (XDG_RUNTIME_DIR set) lock one file: while the
// first holds it, the second is refused.
TEST(LockFilePath, ProcessesWithDifferentEnvironmentsContendForOneLock) {
    TempDir dir;
    const uid_t uid = geteuid();
    const std::string runBase = dir / "run-user";
    const std::string runUser = runBase + "/" + std::to_string(uid);
    testsupport::MakeDirs(runUser);
    testsupport::MakeDirs(dir / "tmp");

    int fromChild[2];
    int toChild[2];
    ASSERT_EQ(pipe(fromChild), 0);
    ASSERT_EQ(pipe(toChild), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Changes the child's copy of the environment only.
        unsetenv("XDG_RUNTIME_DIR");
        const CLockFileLocation where =
            LocateLockFile(std::getenv("XDG_RUNTIME_DIR"), uid, runBase, dir / "tmp");
        CLockFile lock(where.path);
        SendByte(fromChild[1], where.ok() && lock.TryAcquire() ? 'H' : 'F');
        // Keeps the lock held until the parent has made its attempt. The child then exits without
        // releasing, and the kernel drops the lock as it closes the descriptors.
        ReceiveByte(toChild[0]);
        _exit(0);
    }
    ASSERT_EQ(ReceiveByte(fromChild[0]), 'H');
    servicetest::ScopedEnv session("XDG_RUNTIME_DIR", runUser.c_str());
    const CLockFileLocation where = LocateLockFile(std::getenv("XDG_RUNTIME_DIR"), uid, runBase, dir / "tmp");
    CLockFile lock(where.path);
    // This also proves that both found the same file: on two different paths the parent would have
    // got its lock.
    EXPECT_EQ(lock.Acquire(), ELockStatus::HeldElsewhere) << where.path;
    SendByte(toChild[1], 'q');
    int status = 0;
    // The child must be gone before the next attempt, or it might still hold the lock.
    waitpid(pid, &status, 0);
    EXPECT_EQ(lock.Acquire(), ELockStatus::Acquired);
    for (int fd : {fromChild[0], fromChild[1], toChild[0], toChild[1]}) close(fd);
}

// A folder someone else made (or a link) where the lock belongs is reported, never used.
TEST(LockFilePath, FolderOfAnotherUserOrALinkIsRefused) {
    TempDir dir;
    const uid_t uid = geteuid();
    const std::string id = std::to_string(uid);
    struct Case {
        const char* name;
        std::string runBase;  // holds <uid> or not
        std::string folder;   // what is planted: <runBase>/<uid> or <tmp>/Arkelle-<uid>
        bool link;
        // Only a part of the message; the check searches for it within the reported problem.
        const char* problem;
    };
    testsupport::MakeDirs(dir / "tmp");
    testsupport::MakeDirs(dir / "elsewhere");
    const Case cases[] = {
        {"tmp folder of another user", dir / "none", dir / "tmp/Arkelle-" + id, false,
         "belongs to another user"},
        {"run folder of another user", dir / "run", dir / "run/" + id, false, "belongs to another user"},
        {"tmp folder is a link", dir / "none", dir / "tmp/Arkelle-" + id, true, "is a symbolic link"},
        {"run folder is a link", dir / "run", dir / "run/" + id, true, "is a symbolic link"},
    };
    for (const Case& c : cases) {
        // Clears what the previous case planted. remove_all deletes a link itself and does not
        // follow it, so elsewhere survives.
        std::filesystem::remove_all(dir / "tmp");
        std::filesystem::remove_all(dir / "run");
        testsupport::MakeDirs(dir / "tmp");
        testsupport::MakeDirs(dir / "run");
        if (c.link) {
            // The link leads to a folder of our own, so the refusal must come from the link and
            // not from the owner.
            ASSERT_EQ(symlink((dir / "elsewhere").c_str(), c.folder.c_str()), 0) << c.name;
        } else {
            ASSERT_EQ(mkdir(c.folder.c_str(), 0700), 0) << c.name;
            ASSERT_EQ(chown(c.folder.c_str(), uid + 4242, getegid()), 0) << c.name;
        }
        // Each folder is reached both by fallback, with the variable unset, and by being named in
        // the variable; neither way may skip the check. The cast gives both list elements the same
        // type.
        for (const char* xdg : {static_cast<const char*>(nullptr), c.folder.c_str()}) {
            const CLockFileLocation found = LocateLockFile(xdg, uid, c.runBase, dir / "tmp");
            EXPECT_FALSE(found.ok()) << c.name;
            // The path is filled in even when the folder is refused, so a caller has to look at
            // ok() before using it.
            EXPECT_EQ(found.path, c.folder + "/Arkelle.lock") << c.name;
            EXPECT_NE(found.problem.find(c.problem), std::string::npos) << c.name << ": " << found.problem;
        }
    }
    EXPECT_FALSE(testsupport::Exists(dir / "elsewhere/Arkelle.lock"));
}

TEST(LockFilePath, PrivateFolderIsCreatedAndChecked) {
    TempDir dir;
    const mode_t old = umask(0);
    // The path comes back only for an accepted folder; a refusal is an empty string.
    const std::string fresh = LockFilePathInPrivateFolder(dir / "fresh");
    umask(old);
    EXPECT_EQ(fresh, dir / "fresh/Arkelle.lock");
    struct stat st {};
    // lstat looks at the entry itself, so a link in its place would not pass for the folder.
    ASSERT_EQ(lstat((dir / "fresh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // Our own folder with wider rights is narrowed and used.
    ASSERT_EQ(mkdir((dir / "wide").c_str(), 0700), 0);
    // A separate chmod is needed because the umask would trim a mode given to mkdir.
    ASSERT_EQ(chmod((dir / "wide").c_str(), 0777), 0);
    EXPECT_EQ(LockFilePathInPrivateFolder(dir / "wide"), dir / "wide/Arkelle.lock");
    ASSERT_EQ(lstat((dir / "wide").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // Refused: a link to a folder, another user's folder, a regular file, a parent that is a file.
    ASSERT_EQ(symlink((dir / "fresh").c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(mkdir((dir / "theirs").c_str(), 0700), 0);
    ASSERT_EQ(chown((dir / "theirs").c_str(), geteuid() + 4242, getegid()), 0);
    WriteFile(dir / "file", "x");
    // The link leads to fresh, which was accepted under its own name above, so here it is the link
    // that is refused.
    for (const std::string& folder : {dir / "link", dir / "theirs", dir / "file", dir / "file/sub"})
        EXPECT_EQ(LockFilePathInPrivateFolder(folder), "") << folder;
}

}  // namespace
