// What a copy holds: the source's holes kept, a source that changes while it is copied never taken
// as its copy, and a replacing copy whose data could not reach the disk never put in place.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/FileOps.h"
#include "platform/StagedCopy.h"
#include "tests/support/LoopMount.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

namespace {

using Extents = std::vector<std::pair<off_t, off_t>>;  // [begin, end) of each data extent

Extents DataExtents(const std::string& path) {
    Extents extents;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) return extents;
    for (off_t data = 0; (data = lseek(fd, data, SEEK_DATA)) >= 0 && data < st.st_size;) {
        const off_t hole = std::min<off_t>(lseek(fd, data, SEEK_HOLE), st.st_size);
        extents.emplace_back(data, hole);
        data = hole;
    }
    close(fd);
    return extents;
}

std::string ReadRange(const std::string& path, off_t begin, off_t end) {
    std::string bytes(static_cast<std::size_t>(end - begin), '\0');
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t n = fd >= 0 ? pread(fd, bytes.data(), bytes.size(), begin) : -1;
    if (fd >= 0) close(fd);
    bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return bytes;
}

struct stat Stat(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st;
}

// A file of `size` bytes that holds data only in a few 4 KiB blocks.
void MakeSparse(const std::string& path, off_t size) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'd');
    for (const off_t at : {off_t{0}, off_t{1} << 30, (off_t{3} << 30) + 12288, size - 4096})
        ASSERT_EQ(pwrite(fd, block.data(), block.size(), at), 4096);
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
}

class SparseCopyTest : public testing::TestWithParam<bool> {};

// A file of several GiB that holds 16 KiB costs about 16 KiB as a copy, with the same bytes.
TEST_P(SparseCopyTest, HolesStayHoles) {
    std::unique_ptr<TmpfsMount> tmpfs;
    TempDir plain;
    std::string dir = plain.path();
    if (GetParam()) {
        tmpfs = std::make_unique<TmpfsMount>("64m");
        if (!tmpfs->ok()) GTEST_SKIP() << "cannot mount a tmpfs here";
        dir = tmpfs->path();
    }
    const off_t size = off_t{6} << 30;
    MakeSparse(dir + "/src.img", size);
    const Extents source = DataExtents(dir + "/src.img");
    if (source.size() < 2) GTEST_SKIP() << "this file system keeps no holes";

    for (const auto copy : {&CopyFileNoReplace, &CopyFileReplace}) {
        SCOPED_TRACE(copy == &CopyFileReplace ? "replace" : "no replace");
        const std::string target = dir + "/copy.img";
        unlink(target.c_str());
        const CopyResult r = copy(dir + "/src.img", target);
        ASSERT_TRUE(r.ok()) << r.error;
        EXPECT_EQ(Stat(target).st_size, size);
        EXPECT_LE(Stat(target).st_blocks, Stat(dir + "/src.img").st_blocks + 64);
        // Equal bytes wherever either file holds data; everywhere else both read as zeros.
        Extents both = source;
        const Extents copied = DataExtents(target);
        both.insert(both.end(), copied.begin(), copied.end());
        for (const auto& [begin, end] : both)
            EXPECT_EQ(ReadRange(target, begin, end), ReadRange(dir + "/src.img", begin, end)) << begin;
    }
}

INSTANTIATE_TEST_SUITE_P(FileSystems, SparseCopyTest, testing::Bool(),
                         [](const auto& param) { return std::string(param.param ? "Tmpfs" : "TestFolder"); });

// Runs `change` on a file the moment anyone first reads it, before that read gets a byte: a
// fanotify permission event holds the reader until the change is done. So a copy of the file always
// begins on one version and finds another, with no timing involved.
class CChangeOnFirstRead {
public:
    CChangeOnFirstRead(const std::string& path, std::function<void()> change) : m_change(std::move(change)) {
        m_fan = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE);
        if (m_fan < 0) return;
        if (fanotify_mark(m_fan, FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD, path.c_str()) != 0 ||
            pipe2(m_stop, O_CLOEXEC) != 0) {
            close(m_fan);
            m_fan = -1;
            return;
        }
        m_thread = std::thread([this] { Answer(); });
    }
    ~CChangeOnFirstRead() {
        if (m_fan < 0) return;
        close(m_stop[1]);
        m_thread.join();
        close(m_stop[0]);
        close(m_fan);  // any read still held is let through
    }
    bool ok() const { return m_fan >= 0; }
    bool changed() const { return m_changed; }

private:
    void Answer() {
        for (;;) {
            pollfd fds[2] = {{m_fan, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents != 0) return;
            alignas(fanotify_event_metadata) char buffer[4096];
            const ssize_t n = read(m_fan, buffer, sizeof buffer);
            if (n <= 0) continue;
            auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
            for (ssize_t left = n; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
                if (!m_changed) {
                    m_change();
                    m_changed = true;
                }
                fanotify_response response{event->fd, FAN_ALLOW};
                (void)!write(m_fan, &response, sizeof response);
                if (event->fd >= 0) close(event->fd);
            }
        }
    }

    std::function<void()> m_change;
    int m_fan = -1;
    int m_stop[2] = {-1, -1};
    std::atomic<bool> m_changed{false};  // set by the answering thread before it lets the read go on
    std::thread m_thread;
};

void Rewrite(const std::string& path, off_t at, const std::string& bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

// A source cut short, rewritten in place with the same size, or grown during its copy gives no
// copy: neither under its name nor hidden, for a new copy, a replacing one and a staged one.
TEST(SourceChangeTest, SourceChangedDuringTheCopyIsReportedAndNothingIsKept) {
    constexpr std::size_t kSize = 6 << 20;
    const struct {
        const char* what;
        std::function<void(const std::string&)> change;
    } changes[] = {
        {"truncated", [](const std::string& p) { ASSERT_EQ(truncate(p.c_str(), 100), 0); }},
        {"rewritten in place", [](const std::string& p) { Rewrite(p, 0, std::string(kSize, 'n')); }},
        {"grown", [](const std::string& p) { Rewrite(p, kSize, "more"); }},
    };
    for (const auto& c : changes) {
        for (int how = 0; how < 3; ++how) {
            SCOPED_TRACE(std::string(c.what) + (how == 0   ? ", new copy"
                                                : how == 1 ? ", replacing"
                                                           : ", staged"));
            TempDir dir;
            MakeDirs(dir / "out");
            const std::string source = dir / "src.doc";
            WriteFile(source, std::string(kSize, 'o'));
            SetMtime(source, 1200000000);
            WriteFile(dir / "out/src.doc", "previous");
            CopyResult r;
            {
                CChangeOnFirstRead changer(source, [&] { c.change(source); });
                if (!changer.ok()) GTEST_SKIP() << "no fanotify permission events here";
                if (how == 0) {
                    r = CopyFileNoReplace(source, dir / "out/new.doc");
                } else if (how == 1) {
                    r = CopyFileReplace(source, dir / "out/src.doc");
                } else {
                    const CTargetFolder folder(dir / "out");
                    CStagedCopy copy;
                    r = copy.Stage(source, folder, true, "src.doc");
                    EXPECT_FALSE(copy.staged());
                }
                EXPECT_TRUE(changer.changed());
            }
            EXPECT_EQ(r.status, CopyStatus::SourceChanged);
            EXPECT_EQ(FolderNames(dir / "out"), std::set<std::string>{"src.doc"});
            EXPECT_EQ(ReadFile(dir / "out/src.doc"), "previous");
        }
    }
}

// A replacing copy whose data cannot be written to the disk is reported and leaves the user's file
// in place: here the disk is an ext4 image on a tmpfs too small to hold what is written to it.
TEST(ReplaceFlushTest, DataThatCannotReachTheDiskLeavesTheOldFile) {
    TmpfsMount backing("16m");
    if (!backing.ok()) GTEST_SKIP() << "cannot mount a tmpfs here";
    CLoopMount disk(CLoopMount::Kind::Ext4, 256 << 20, backing.path());
    if (!disk.ok()) GTEST_SKIP() << "no ext4 on a loop device here: " << disk.why();
    TempDir dir;
    WriteFile(dir / "restored.doc", std::string(48 << 20, 'r'));
    WriteFile(disk.path() + "/user.doc", "the user's file");
    sync();

    const CopyResult r = CopyFileReplace(dir / "restored.doc", disk.path() + "/user.doc");
    EXPECT_EQ(r.status, CopyStatus::Failed);
    EXPECT_NE(r.error, 0);
    EXPECT_EQ(ReadFile(disk.path() + "/user.doc"), "the user's file");
    EXPECT_EQ(FolderNames(disk.path()), (std::set<std::string>{"lost+found", "user.doc"}));
}

}  // namespace
