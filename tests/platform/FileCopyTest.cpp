/*
 * Runs four copy functions with one signature through the same tests, then checks apart what a
 * no-replace copy and a replacing copy do with a name that is taken. The tests compare the status
 * and errno in CopyResult, the bytes that arrive and often the full set of names in the target
 * folder, where a forgotten temporary file would show. The ViaHiddenName functions are called
 * directly, not reached through the plain ones.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <set>
#include <string>

#include "platform/DirListing.h"
#include "platform/FileCopyFallback.h"
#include "platform/FileOps.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

namespace {

using CopyFn = CopyResult (*)(const std::string&, const std::string&);

// Decides both the expected result on a taken name and the test's name. A further no-replace
// function has to be added here, or it would be expected to replace.
bool IsNoReplace(CopyFn fn) {
    return fn == &CopyFileNoReplace || fn == &CopyFileNoReplaceViaHiddenName;
}

// i * 131 alone repeats every 256 bytes, which would make all 4 KiB blocks equal. Adding the block
// number sets neighbours apart: byte 0 is 0, byte 4096 is 1, so a block copied to the wrong place
// shows. The whole pattern repeats after 1 MiB.
std::string Pattern(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
    return s;
}

class FileCopyTest : public testing::TestWithParam<CopyFn> {};

TEST_P(FileCopyTest, CopiesContentModeAndTimes) {
    TempDir dir;
    MakeDirs(dir / "out");
    const std::string content = Pattern(3 * 1024 * 1024 + 17);
    for (const std::string name : {"plain.doc", "bad\xFFname.doc"}) {
        WriteFile(dir / name, content);
        ASSERT_EQ(chmod((dir / name).c_str(), 0751), 0);
        // Access time first, then modification time, set last because writing the file would move
        // them. The access time is the older one, so on a relatime mount the copy's own read may
        // move it at the source; the copy must carry the value from before that read.
        const timespec times[2] = {{1000000000, 123456789}, {1212392238, 987654321}};
        ASSERT_EQ(utimensat(AT_FDCWD, (dir / name).c_str(), times, 0), 0);

        const CopyResult r = GetParam()(dir / name, dir / ("out/" + name));
        ASSERT_TRUE(r.ok()) << name << " errno " << r.error;
        EXPECT_EQ(r.error, 0);
        // stat before reading: the read would move the access time.
        struct stat st {};
        ASSERT_EQ(stat((dir / ("out/" + name)).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0751u);
        EXPECT_EQ(st.st_mtim.tv_sec, 1212392238);
        EXPECT_EQ(st.st_mtim.tv_nsec, 987654321);
        EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
        EXPECT_EQ(ReadFile(dir / ("out/" + name)), content);
    }
    // An empty source has no data to move, yet must still give a file.
    WriteFile(dir / "empty", "");
    ASSERT_TRUE(GetParam()(dir / "empty", dir / "out/empty").ok());
    EXPECT_EQ(ReadFile(dir / "out/empty"), "");
    EXPECT_EQ(FolderNames(dir / "out"), (std::set<std::string>{"plain.doc", "bad\xFFname.doc", "empty"}))
        << "no temporary file is left behind";
}

TEST_P(FileCopyTest, SourceThatIsNotARegularFileIsUnreadable) {
    TempDir dir;
    MakeDirs(dir / "out");
    MakeDirs(dir / "folder");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    // A FIFO without a writer must not block the copy.
    for (const std::string& source :
         {dir / "fifo", dir / "folder", dir / "missing", std::string("/dev/null")}) {
        // A folder and /dev/null can be opened for reading, so a successful open is not enough:
        // the type has to be checked, and an error number given for it.
        const CopyResult r = GetParam()(source, dir / "out/x");
        EXPECT_EQ(r.status, CopyStatus::SourceUnreadable) << source;
        EXPECT_NE(r.error, 0);
    }
    EXPECT_TRUE(FolderNames(dir / "out").empty());
}

TEST_P(FileCopyTest, TargetFolderThatCannotTakeTheFileFails) {
    TempDir dir;
    WriteFile(dir / "src", "data");
    WriteFile(dir / "plainfile", "x");
    // The last two targets name no file that could be created. The parent folder exists, yet even
    // a no-replace copy must answer Failed here, not TargetExists.
    for (const std::string& target : {dir / "missing/x", dir / "plainfile/x", dir / "", dir / ".."}) {
        const CopyResult r = GetParam()(dir / "src", target);
        EXPECT_EQ(r.status, CopyStatus::Failed) << target;
        EXPECT_NE(r.error, 0);
    }
    EXPECT_EQ(ReadFile(dir / "plainfile"), "x");
}

// Disk full in the middle of the copy: nothing under the final name, no temporary file, and an
// existing target exactly as it was.
TEST_P(FileCopyTest, FullFileSystemLeavesNothingBehind) {
    TmpfsMount tmpfs("64k");
    if (!tmpfs.ok()) GTEST_SKIP() << "cannot mount a tmpfs here";
    TempDir dir;
    // The source lies outside the tmpfs, so its 200 KiB meet the 64 KiB limit only when the copy
    // is written.
    WriteFile(dir / "big", Pattern(200 * 1024));
    WriteFile(tmpfs.path() + "/old", "previous contents");

    for (const std::string name : {"new", "old"}) {
        const CopyResult r = GetParam()(dir / "big", tmpfs.path() + "/" + name);
        EXPECT_FALSE(r.ok());
        // A taken name decides the result even though the data would not have fitted either.
        if (name == "old" && IsNoReplace(GetParam())) {
            EXPECT_EQ(r.status, CopyStatus::TargetExists);
        } else {
            EXPECT_EQ(r.status, CopyStatus::Failed);
            EXPECT_EQ(r.error, ENOSPC);
        }
    }
    EXPECT_EQ(FolderNames(tmpfs.path()), (std::set<std::string>{"old"}));
    EXPECT_EQ(ReadFile(tmpfs.path() + "/old"), "previous contents");
}

// Restores go back to where the files came from, which may be deeper than PATH_MAX, as may the
// copies' own folder.
TEST_P(FileCopyTest, SourceAndTargetDeeperThanPathMax) {
    TempDir dir;
    const std::string from = MakeDeepFolder(dir.path(), PATH_MAX, "a.doc", "deep source");
    MakeDirs(dir / "to");
    const std::string to = MakeDeepFolder(dir / "to", PATH_MAX);
    ASSERT_FALSE(from.empty());
    ASSERT_FALSE(to.empty());

    const CopyResult result = GetParam()(from + "/a.doc", to + "/b.doc");

    EXPECT_TRUE(result.ok()) << std::strerror(result.error);
    // A plain open refuses a path this long with ENAMETOOLONG, so the check needs the helper as
    // well.
    const int fd = OpenAnyLength(to + "/b.doc", O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    // Zeroed, so the 11 bytes read end in a null for the string comparison.
    char bytes[32] = {};
    EXPECT_EQ(read(fd, bytes, sizeof bytes), 11);
    EXPECT_STREQ(bytes, "deep source");
    if (fd >= 0) close(fd);
    // Keeps dir's path and 201 characters more, a slash and a name of 200, to get the top folder
    // of the deep source tree. The number has to match the names MakeDeepFolder gives its levels.
    RemoveDeepTree(from.substr(0, dir.path().size() + 201));
    RemoveDeepTree(dir / "to");
}

INSTANTIATE_TEST_SUITE_P(AllCopies, FileCopyTest,
                         testing::Values(&CopyFileNoReplace, &CopyFileReplace,
                                         &CopyFileNoReplaceViaHiddenName, &CopyFileReplaceViaHiddenName),
                         [](const auto& param) {
                             const bool hidden = param.param == &CopyFileNoReplaceViaHiddenName ||
                                                 param.param == &CopyFileReplaceViaHiddenName;
                             return std::string(IsNoReplace(param.param) ? "NoReplace" : "Replace") +
                                    (hidden ? "ViaHiddenName" : "");
                         });

TEST(FileCopyNoReplaceTest, RefusesATakenNameAndLeavesItUntouched) {
    for (CopyFn copy : {&CopyFileNoReplace, &CopyFileNoReplaceViaHiddenName}) {
        TempDir dir;
        WriteFile(dir / "src", "new data");
        WriteFile(dir / "taken", "old");
        SetMtime(dir / "taken", 1000);
        // A check that follows links would find this name free, and an open with O_CREAT but
        // without O_EXCL would create "nowhere" through it.
        ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);
        MakeDirs(dir / "folder");

        for (const char* name : {"taken", "dangling", "folder"}) {
            const CopyResult r = copy(dir / "src", dir / name);
            EXPECT_EQ(r.status, CopyStatus::TargetExists) << name;
            EXPECT_EQ(r.error, EEXIST);
        }
        EXPECT_EQ(ReadFile(dir / "taken"), "old");
        EXPECT_EQ(Mtime(dir / "taken"), 1000);
        EXPECT_FALSE(Exists(dir / "nowhere")) << "a dangling link is not written through";
        EXPECT_EQ(FolderNames(dir.path()), (std::set<std::string>{"src", "taken", "dangling", "folder"}));
    }
}

TEST(FileCopyReplaceTest, ReplacesTheTargetAsANewFile) {
    for (CopyFn copy : {&CopyFileReplace, &CopyFileReplaceViaHiddenName}) {
        TempDir dir;
        WriteFile(dir / "src", "new data");
        // The two modes differ, so the 0600 expected below can come only from the source, not from
        // the file replaced.
        ASSERT_EQ(chmod((dir / "src").c_str(), 0600), 0);
        WriteFile(dir / "target", "a much longer old content that must not survive");
        ASSERT_EQ(chmod((dir / "target").c_str(), 0644), 0);
        // A second name for the old file shows it was replaced, not truncated and rewritten.
        ASSERT_EQ(link((dir / "target").c_str(), (dir / "hardlink").c_str()), 0);

        ASSERT_TRUE(copy(dir / "src", dir / "target").ok());
        EXPECT_EQ(ReadFile(dir / "target"), "new data");
        EXPECT_EQ(ReadFile(dir / "hardlink"), "a much longer old content that must not survive");
        struct stat st {};
        ASSERT_EQ(stat((dir / "target").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);

        // The folder is empty and must stay so: the copy is not put inside it, as cp would do.
        MakeDirs(dir / "folder");
        EXPECT_EQ(copy(dir / "src", dir / "folder").status, CopyStatus::Failed) << "a folder is not replaced";
        EXPECT_TRUE(FolderNames(dir / "folder").empty());
        EXPECT_EQ(FolderNames(dir.path()), (std::set<std::string>{"src", "target", "hardlink", "folder"}));
    }
}

}  // namespace

namespace {

// A kernel file says it holds a page but gives only a few bytes: the copy holds what it gives, not
// the page its size and its missing blocks suggest.
TEST(FileCopyVirtualTest, KernelFileIsCopiedAsItReads) {
    const std::string source = "/sys/kernel/mm/transparent_hugepage/enabled";
    struct stat st {};
    // A reported size of 0 could not show the difference between the size and the bytes read, so
    // the test is skipped then.
    if (stat(source.c_str(), &st) != 0 || st.st_size == 0) GTEST_SKIP() << "no such kernel file here";
    TempDir dir;
    ASSERT_TRUE(CopyFileNoReplace(source, dir / "copy").ok());
    EXPECT_EQ(ReadFile(dir / "copy"), ReadFile(source));
}

}  // namespace
