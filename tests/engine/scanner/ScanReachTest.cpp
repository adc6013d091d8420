// What the scan reaches and what it says it could not reach: the excluded folder by any spelling,
// paths longer than PATH_MAX, trees deeper than the descriptor limit, folders it may not read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/scanner/FileRecord.h"
#include "platform/DirListing.h"
#include "tests/engine/scanner/Unprivileged.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::MakeDirs;
using testsupport::MakeFolderChain;
using testsupport::TempDir;
using testsupport::WriteFile;
using Paths = std::vector<std::string>;

// The outcome of one scan. ScanAll sorts paths, while unread keeps the order in which the scan
// reported its folders.
struct Scan {
    Paths paths;
    std::vector<CUnreadFolder> unread;
};

// The sort makes the result independent of the order in which the file system lists entries, so
// callers can compare it with a fixed list. The check of the returned count against the array's
// size runs for each caller too.
Scan ScanAll(const std::string& folder, const FileId* exclude = nullptr) {
    CFileRecordArray array;
    Scan scan;
    const int count =
        array.FindFiles(folder, "*.doc", true, 0, false, nullptr, nullptr, exclude, &scan.unread);
    EXPECT_EQ(count, static_cast<int>(array.GetSize()));
    for (std::size_t i = 0; i < array.GetSize(); ++i) scan.paths.push_back(array[i].m_strPath);
    std::sort(scan.paths.begin(), scan.paths.end());
    return scan;
}

class ScanReachTest : public testing::Test {
protected:
    // Ends in a slash because callers append relative names directly and the recorded paths are
    // compared with strings built this way.
    std::string Root() const { return m_tmp.path() + "/root/"; }
    // Makes the parent folders first, so a test can name a file at any depth without preparing the
    // tree.
    void File(const std::string& relative) {
        MakeDirs(std::filesystem::path(Root() + relative).parent_path().string());
        WriteFile(Root() + relative, "x");
    }
    TempDir m_tmp;
};

TEST_F(ScanReachTest, ExcludedFolderIsRecognisedByAnySpelling) {
    File("keep/a.doc");
    // This name matches the pattern as well, so only the exclusion can keep it out of the result.
    File("backup/2024-01-01 10-00-00/DOC/a.doc");
    File("c.doc");
    // The link lies beside root, not in it, so the scan does not meet it; it only serves as
    // another way to name the same folders.
    std::filesystem::create_symlink(Root(), m_tmp / "link");
    const std::string spellings[] = {
        Root() + "backup",   Root() + "/backup/",       m_tmp.path() + "/root//backup",
        Root() + "./backup", Root() + "keep/../backup", m_tmp / "link/backup",
    };
    for (const std::string& spelling : spellings) {
        FileId exclude;
        ASSERT_TRUE(IdOfPath(spelling, exclude)) << spelling;
        EXPECT_EQ(ScanAll(Root(), &exclude).paths, (Paths{Root() + "c.doc", Root() + "keep/a.doc"}))
            << spelling;
        // Here the folder goes in as text instead of as an id. The same two files must remain,
        // c.doc and keep/a.doc.
        CFileRecordArray array;
        array.FindFiles(Root(), "*.doc", true, 0, false, nullptr, nullptr, spelling);
        EXPECT_EQ(array.GetSize(), 2u) << spelling;
    }
    // The scanned folder itself, by another spelling, gives nothing.
    FileId self;
    // This passes only if IdOfPath follows the link: the id must be that of root, not of the link
    // itself.
    ASSERT_TRUE(IdOfPath(m_tmp / "link", self));
    EXPECT_TRUE(ScanAll(Root(), &self).paths.empty());
}

TEST_F(ScanReachTest, PathsLongerThanPathMax) {
    File("short.doc");
    // 25 folders of 200 characters, each with its slash, make 25 * 201 = 5025 bytes, above Linux's
    // PATH_MAX of 4096, while each single name stays below the usual limit of 255.
    const std::string deep =
        MakeFolderChain(m_tmp.path() + "/root", std::string(200, 'n'), 25, "deep.doc") + "/deep.doc";
    ASSERT_GT(deep.size(), static_cast<std::size_t>(PATH_MAX));
    const Scan scan = ScanAll(Root());
    EXPECT_EQ(scan.paths, (Paths{deep, Root() + "short.doc"}));
    EXPECT_TRUE(scan.unread.empty());
    // What the scan found can be opened by the path it recorded.
    for (const std::string& path : scan.paths) {
        // A plain open() refuses a path this long with ENAMETOOLONG, so the recorded path is of
        // use only with a function that can work through it in pieces.
        const int fd = OpenAnyLength(path, O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0) << path.size() << " bytes: " << std::strerror(errno);
        if (fd >= 0) ::close(fd);
    }
    // The missing name sits at the very bottom. ENOENT rather than ENAMETOOLONG shows that the
    // lookup got as far as the last folder.
    EXPECT_LT(OpenAnyLength(deep + "x", O_RDONLY | O_CLOEXEC), 0);
    EXPECT_EQ(errno, ENOENT);
    testsupport::RemoveDeepTree(m_tmp.path() + "/root");
}

// Lowers the soft limit on open descriptors for the life of the object.
class ScopedDescriptorLimit {
public:
    explicit ScopedDescriptorLimit(rlim_t limit) {
        ::getrlimit(RLIMIT_NOFILE, &m_old);
        rlimit lowered = m_old;
        // Only the soft value changes. With the hard limit left alone, the destructor can raise
        // the soft one again without special rights.
        lowered.rlim_cur = limit;
        m_ok = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    // When lowering was refused, this just sets the values that are already in force.
    ~ScopedDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &m_old); }
    bool ok() const { return m_ok; }

private:
    rlimit m_old{};
    bool m_ok = false;
};

// Runs `work` on a thread with a small stack and waits for it.
void OnSmallStack(const std::function<void()>& work) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    // 256 KiB over the 1500 levels of the test below leaves about 174 bytes a level, too little
    // for a walk that calls itself once per folder.
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
    pthread_t thread;
    // pthread_create takes a plain void*, so const is cast away here and the thread casts back to
    // the same type. The function object is not copied.
    auto* arg = const_cast<std::function<void()>*>(&work);
    ASSERT_EQ(pthread_create(
                  &thread, &attr,
                  [](void* w) -> void* {
                      (*static_cast<std::function<void()>*>(w))();
                      return nullptr;
                  },
                  arg),
              0);
    // The thread uses the caller's function object and whatever it captured by reference, so this
    // must not return before the thread has ended.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

TEST_F(ScanReachTest, TreeDeeperThanTheDescriptorLimit) {
    File("top.doc");
    // 1500 levels of "/d" add only 3000 bytes, so this tree tests depth while the path, below a
    // short temporary folder, stays under PATH_MAX.
    const std::string deep = MakeFolderChain(m_tmp.path() + "/root", "d", 1500, "bottom.doc") + "/bottom.doc";
    {
        // A walk that kept one descriptor open per level would run out after fewer than 64
        // folders.
        ScopedDescriptorLimit limit(64);
        if (!limit.ok()) GTEST_SKIP() << "cannot lower the descriptor limit";
        // Neither descriptors nor stack grow with the depth.
        Scan scan;
        OnSmallStack([&] { scan = ScanAll(Root()); });
        EXPECT_EQ(scan.paths, (Paths{deep, Root() + "top.doc"}));
        EXPECT_TRUE(scan.unread.empty());
    }
    // Placed after the block, so the old descriptor limit is back before the tree is removed.
    testsupport::RemoveDeepTree(m_tmp.path() + "/root");
}

TEST_F(ScanReachTest, FoldersThatCannotBeReadAreReported) {
    // Another user needs search permission on the temporary folder itself before it can get to
    // root below it.
    ASSERT_EQ(::chmod(m_tmp.path().c_str(), 0755), 0);
    File("a.doc");
    File("open/b.doc");
    File("locked/hidden.doc");   // no access at all
    File("listonly/named.doc");  // may be listed but not entered
    File("open/inner/locked/x.doc");
    File("open/inner/c.doc");
    ASSERT_EQ(::chmod((Root() + "locked").c_str(), 0700), 0);
    ASSERT_EQ(::chmod((Root() + "listonly").c_str(), 0744), 0);
    ASSERT_EQ(::chmod((Root() + "open/inner/locked").c_str(), 0700), 0);
    // The work runs in a forked child, whose memory the parent does not see. The findings
    // therefore come back as text, one line per file or folder, with the sorted files first.
    const std::optional<std::string> out = testsupport::RunUnprivileged([&] {
        if (::access(Root().c_str(), R_OK | X_OK) != 0) return std::string(testsupport::kUnreachable);
        const Scan scan = ScanAll(Root());
        std::string text;
        for (const std::string& path : scan.paths) text += "found " + path + "\n";
        for (const CUnreadFolder& folder : scan.unread)
            text += "unread " + folder.path + " " + std::to_string(folder.error) + "\n";
        return text;
    });
    ASSERT_TRUE(out.has_value());
    if (*out == testsupport::kUnreachable)
        GTEST_SKIP() << "the temporary folder is out of an unprivileged user's reach";
    const std::string expected = "found " + Root() + "a.doc\n" + "found " + Root() + "open/b.doc\n" +
                                 "found " + Root() + "open/inner/c.doc\n";
    // Everything else is found; the folders left out are named, in the order the scan met them.
    EXPECT_EQ(out->substr(0, expected.size()), expected) << *out;
    // The order of these three depends on how the folders list their entries, so each line is
    // looked for by itself.
    for (const char* folder : {"locked/", "listonly/", "open/inner/locked/"})
        EXPECT_NE(out->find("unread " + Root() + folder + " " + std::to_string(EACCES) + "\n"),
                  std::string::npos)
            << folder << "\n"
            << *out;
    // Three files and three folders make six lines. A seventh would be a folder reported twice or
    // a file such as listonly/named.doc that should not be there.
    EXPECT_EQ(std::count(out->begin(), out->end(), '\n'), 6) << *out;
}

TEST_F(ScanReachTest, MissingFolderOrFileInsteadOfAFolderIsReported) {
    File("plain.doc");
    const struct {
        std::string folder;
        int error;
    } cases[] = {{Root() + "missing/", ENOENT}, {Root() + "plain.doc/", ENOTDIR}};
    for (const auto& c : cases) {
        // plain.doc matches the pattern, yet given as the folder to scan it must not turn up as a
        // found file.
        const Scan scan = ScanAll(c.folder);
        EXPECT_TRUE(scan.paths.empty());
        ASSERT_EQ(scan.unread.size(), 1u) << c.folder;
        EXPECT_EQ(scan.unread[0].path, c.folder);
        EXPECT_EQ(scan.unread[0].error, c.error);
    }
}

// Runs `hook` once, when the record of the folder named `name` is added (just before it is walked).
class CHookedArray : public CFileRecordArray {
public:
    CHookedArray(std::string name, std::function<void()> hook)
        : m_name(std::move(name)), m_hook(std::move(hook)) {}
    // Depends on FindFiles adding its records through this virtual method, and on folders being
    // recorded at all.
    std::size_t AddSorted(const CFileRecord& record, int nSortMode) override {
        // std::exchange empties m_hook before the call, so the hook cannot run a second time, even
        // if it led back here.
        if (m_hook && record.IsFolder() && record.GetFileName() == m_name) std::exchange(m_hook, nullptr)();
        return CFileRecordArray::AddSorted(record, nSortMode);
    }

private:
    std::string m_name;
    std::function<void()> m_hook;
};

TEST_F(ScanReachTest, FolderMovedWhileItsSubfolderIsWalked) {
    const struct {
        const char* label;
        bool moveParentToo;
        Paths expected;  // files found, sorted
        Paths unread;
    } cases[] = {
        // The way back through ".." leads elsewhere; the folder is found again by its path.
        {"subfolder moved", false, {"a/1.doc", "a/sub/s.doc", "a/z.doc", "b/2.doc"}, {}},
        // Neither way finds it: what was read of it counts, the rest is reported, the scan goes on.
        {"subfolder and folder moved", true, {"a/sub/s.doc", "b/2.doc"}, {"a/"}},
    };
    for (const auto& c : cases) {
        // The hook of the previous case has moved parts of the tree, so each case builds it
        // afresh.
        std::filesystem::remove_all(Root());
        std::filesystem::remove_all(m_tmp / "elsewhere");
        for (const char* path : {"a/1.doc", "a/sub/s.doc", "a/z.doc", "b/2.doc"}) File(path);
        MakeDirs(m_tmp / "elsewhere");
        CHookedArray array("sub", [&] {
            // From now on ".." of sub is elsewhere, not a. This rename has to come first, because
            // a/sub has no such path once a itself is moved.
            std::filesystem::rename(Root() + "a/sub", m_tmp / "elsewhere/sub");
            if (c.moveParentToo) std::filesystem::rename(Root() + "a", m_tmp / "a2");
        });
        std::vector<CUnreadFolder> unread;
        // Unlike ScanAll, this passes true as the fifth argument to get folder records too. The
        // hook waits for one, and the loop below filters them out again.
        array.FindFiles(Root(), "*.doc", true, 0, true, nullptr, nullptr, nullptr, &unread);
        Paths found, unreadPaths;
        for (std::size_t i = 0; i < array.GetSize(); ++i)
            if (!array[i].IsFolder()) found.push_back(array[i].m_strPath.substr(Root().size()));
        for (const CUnreadFolder& folder : unread) unreadPaths.push_back(folder.path.substr(Root().size()));
        std::sort(found.begin(), found.end());
        // Listing order decides which of a's files came before "sub"; those are kept.
        if (c.moveParentToo) {
            // std::includes needs both lists sorted. If a/1.doc was listed before sub, found holds
            // it besides the two expected files, and that is accepted.
            EXPECT_TRUE(std::includes(found.begin(), found.end(), c.expected.begin(), c.expected.end()))
                << c.label;
        } else {
            EXPECT_EQ(found, c.expected) << c.label;
        }
        EXPECT_EQ(unreadPaths, c.unread) << c.label;
        std::filesystem::remove_all(m_tmp / "a2");
    }
}

}  // namespace
