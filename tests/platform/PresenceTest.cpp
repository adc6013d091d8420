#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "platform/FileOps.h"
#include "platform/Signals.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

namespace {

TEST(PresenceTest, OnlyReadableRegularFilesArePresent) {
    TempDir dir;
    WriteFile(dir / "file.doc", "data");
    WriteFile(dir / "empty", "");
    WriteFile(dir / "bad\xFF.doc", "data");
    MakeDirs(dir / "folder");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("file.doc", (dir / "link-to-file").c_str()), 0);
    ASSERT_EQ(symlink("folder", (dir / "link-to-folder").c_str()), 0);
    ASSERT_EQ(symlink("missing", (dir / "dangling").c_str()), 0);

    // A bound socket leaves a socket file behind.
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sockPath = dir / "sock";
    ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, sockPath.c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    const struct {
        std::string path;
        bool present;
    } cases[] = {
        {dir / "file.doc", true},
        {dir / "empty", true},
        {dir / "bad\xFF.doc", true},
        // The scanner takes a link to a file as the file, so the test follows it too.
        {dir / "link-to-file", true},
        {dir / "folder", false},
        {dir / "link-to-folder", false},
        {dir / "dangling", false},
        {dir / "missing", false},
        {dir / "file.doc/below", false},
        {dir / "fifo", false},  // and it must not block on the missing writer
        {sockPath, false},
        {"/dev/null", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsFilePresent(c.path), c.present) << c.path;
    close(sock);
}

// A second process that opens `path` for writing and keeps it open until told to close it.
class CWriterProcess {
public:
    explicit CWriterProcess(const std::string& path) {
        int ready[2];
        int release[2];
        if (pipe(ready) != 0 || pipe(release) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            close(ready[0]);
            close(release[1]);
            const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
            const char status = fd >= 0 ? 'y' : 'n';
            if (write(ready[1], &status, 1) != 1) _exit(2);
            char c;
            while (read(release[0], &c, 1) < 0) {
            }
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        m_release = release[1];
        char status = 0;
        m_open = read(ready[0], &status, 1) == 1 && status == 'y';
        close(ready[0]);
    }
    ~CWriterProcess() { Close(); }
    bool isOpen() const { return m_open; }
    // Tells the writer to end and waits until it has.
    void Close() {
        if (m_pid <= 0) return;
        const char c = 'x';
        if (write(m_release, &c, 1) != 1) kill(m_pid, SIGKILL);
        close(m_release);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    int m_release = -1;
    bool m_open = false;
};

TEST(PresenceTest, FileOpenForWritingElsewhereIsAbsentUntilClosed) {
    TempDir dir;
    WriteFile(dir / "busy.doc", "data");
    ASSERT_TRUE(IsFilePresent(dir / "busy.doc"));
    {
        CWriterProcess writer(dir / "busy.doc");
        ASSERT_TRUE(writer.isOpen());
        EXPECT_FALSE(IsFilePresent(dir / "busy.doc"));
        EXPECT_FALSE(IsFilePresent(dir / "busy.doc")) << "asking twice changes nothing";
        writer.Close();
    }
    EXPECT_TRUE(IsFilePresent(dir / "busy.doc"));
}

// The presence test as a process without CAP_LEASE sees it: 1 present, 0 absent, -1 when the
// capability cannot be dropped here.
int PresenceWithoutLease(const std::string& path) {
    const pid_t child = fork();
    if (child == 0) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (syscall(SYS_capget, &header, data) != 0) _exit(10);
        data[CAP_LEASE / 32].effective &= ~(1u << (CAP_LEASE % 32));
        if (syscall(SYS_capset, &header, data) != 0) _exit(10);
        _exit(IsFilePresent(path) ? 1 : 0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status) == 10 ? -1 : WEXITSTATUS(status);
}

// A file we do not own gets no lease; the test then falls back to asking for the write lock.
TEST(PresenceTest, WithoutALeaseAWriteLockedFileIsAbsent) {
    TempDir dir;
    const std::string path = dir / "theirs.doc";
    WriteFile(path, "data");
    ASSERT_EQ(chown(path.c_str(), 4242, 4242), 0);
    const int writer = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);

    const int unlocked = PresenceWithoutLease(path);
    if (unlocked < 0) GTEST_SKIP() << "capabilities cannot be changed here";
    EXPECT_EQ(unlocked, 1) << "open for writing but not locked: the fallback cannot see it";

    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(writer, F_OFD_SETLK, &lock), 0);
    EXPECT_EQ(PresenceWithoutLease(path), 0);

    lock.l_type = F_RDLCK;
    ASSERT_EQ(fcntl(writer, F_OFD_SETLK, &lock), 0);
    EXPECT_EQ(PresenceWithoutLease(path), 1) << "a read lock lets readers share";
    close(writer);
}

// Presence tests in one process while another opens the file for writing over and over: a lease
// that a writer breaks in the instant it is held must not end the process that asked.
TEST(PresenceTest, WriterOpeningDuringTheTestDoesNotEndTheAskingProcess) {
    TempDir dir;
    const std::string path = dir / "contended.doc";
    WriteFile(path, "data");
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        for (;;) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd >= 0) close(fd);
        }
    }
    const pid_t asker = fork();
    if (asker == 0) {
        for (int i = 0; i < 200000; ++i) (void)IsFilePresent(path);
        _exit(0);
    }
    int status = 0;
    const bool reaped = asker > 0 && waitpid(asker, &status, 0) == asker;
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    ASSERT_TRUE(reaped);
    EXPECT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

volatile sig_atomic_t g_handled = 0;

// A program that handles these signals itself keeps its handlers: the platform only replaces the
// default action.
TEST(PresenceTest, HandlersTheProgramInstalledAreKept) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct sigaction action {};
        action.sa_handler = [](int) { g_handled = g_handled + 1; };
        sigemptyset(&action.sa_mask);
        for (int signal : {SIGIO, SIGPIPE, SIGXFSZ}) sigaction(signal, &action, nullptr);
        TempDir dir;
        WriteFile(dir / "f", "x");
        (void)IsFilePresent(dir / "f");
        KeepFileSignalsHarmless();
        for (int signal : {SIGIO, SIGPIPE, SIGXFSZ}) raise(signal);
        _exit(g_handled == 3 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The scanner finds files deeper than PATH_MAX; the test must see them as it sees any other file.
TEST(PresenceTest, FileDeeperThanPathMaxIsPresent) {
    TempDir tmp;
    const std::string folder = MakeDeepFolder(tmp.path(), PATH_MAX, "deep.doc", "x");
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(IsFilePresent(folder + "/deep.doc"));
    EXPECT_FALSE(IsFilePresent(folder + "/missing.doc"));
    EXPECT_FALSE(IsFilePresent(folder));  // a folder
    RemoveDeepTree(tmp.path() + "/" + folder.substr(tmp.path().size() + 1, 200));
}

}  // namespace
