#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>

#include "platform/DirListing.h"
#include "platform/StagedCopy.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

namespace {

// What a scan would hand the copy for `path`.
CSourceLook LookOf(const std::string& path) {
    FileInfo info;
    EXPECT_TRUE(StatPath(path, info));
    return CSourceLook{info.mode,     info.size,       info.blocks,    info.id.device,
                       info.id.inode, info.accessedNs, info.writtenNs, info.changedNs};
}

struct stat StatOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

// Unnamed files, and the hidden-name fallback of file systems without them.
class ScanLookCopyTest : public testing::TestWithParam<bool> {};

// A copy that takes the source as the scan saw it keeps the contents, mode and times; a source
// changed or replaced since the scan gives no copy, so the caller looks at it afresh.
TEST_P(ScanLookCopyTest, ASourceChangedSinceTheScanGivesNoCopy) {
    const struct {
        const char* what;
        std::function<void(const std::string&)> change;  // after the look, before the copy
        CopyStatus expected;
    } cases[] = {
        {"unchanged", [](const std::string&) {}, CopyStatus::Ok},
        {"rewritten, same size and time",
         [](const std::string& p) {
             const struct stat before = StatOf(p);
             WriteFile(p, "CONTENTS");
             const timespec times[2] = {before.st_atim, before.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
         },
         CopyStatus::SourceChanged},
        {"grown", [](const std::string& p) { WriteFile(p, "contents and more"); }, CopyStatus::SourceChanged},
        {"mode changed", [](const std::string& p) { ASSERT_EQ(::chmod(p.c_str(), 0600), 0); },
         CopyStatus::SourceChanged},
        {"replaced by a folder",
         [](const std::string& p) {
             ASSERT_EQ(::unlink(p.c_str()), 0);
             MakeDirs(p);
         },
         CopyStatus::SourceChanged},
        {"replaced by another file",
         [](const std::string& p) {
             WriteFile(p + ".new", "contents");
             ASSERT_EQ(::rename((p + ".new").c_str(), p.c_str()), 0);
         },
         CopyStatus::SourceChanged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        MakeDirs(dir / "out");
        const std::string source = dir / "src.doc";
        WriteFile(source, "contents");
        ASSERT_EQ(::chmod(source.c_str(), 0640), 0);
        const timespec times[2] = {{1100000000, 123456789}, {1200000000, 987654321}};
        ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
        const CSourceLook seen = LookOf(source);
        c.change(source);

        const CTargetFolder folder(dir / "out");
        CStagedCopy copy;
        const CopyResult r = copy.Stage(source, folder, true, "src.doc", GetParam(), nullptr, &seen);
        EXPECT_EQ(r.status, c.expected);
        if (!r.ok()) {
            EXPECT_FALSE(copy.staged());
            EXPECT_EQ(FolderNames(dir / "out"), std::set<std::string>{}) << "nothing is left, hidden or not";
            continue;
        }
        // The source's lease is gone with the copy's look at it: a writer is not kept waiting.
        const int writer = ::open(source.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(writer, 0) << "a writer that does not wait must not be refused";
        if (writer >= 0) ::close(writer);
        ASSERT_TRUE(copy.LinkAs("src.doc").ok());
        const struct stat made = StatOf(dir / "out/src.doc");
        EXPECT_EQ(ReadFile(dir / "out/src.doc"), "contents");
        EXPECT_EQ(made.st_mode & 07777, 0640u);
        EXPECT_EQ(made.st_mtim.tv_sec, 1200000000);
        EXPECT_EQ(made.st_mtim.tv_nsec, 987654321);
        EXPECT_EQ(made.st_atim.tv_sec, 1100000000);
        EXPECT_EQ(made.st_atim.tv_nsec, 123456789);
    }
}

// A copy gets the source's permission bits exactly, whatever the umask would take from the bits
// it is made with, with or without the scan's look.
TEST_P(ScanLookCopyTest, ModeIsTheSourcesWhateverTheUmask) {
    const struct {
        mode_t umask;
        mode_t mode;
    } cases[] = {{077, 0644}, {022, 0777}, {0, 0600}, {022, 0444}, {027, 0000}, {077, 02755}, {022, 01644}};
    for (const auto& c : cases) {
        for (const bool withLook : {true, false}) {
            SCOPED_TRACE(testing::Message() << std::oct << "umask " << c.umask << " mode " << c.mode
                                            << (withLook ? " with the scan's look" : ""));
            TempDir dir;
            MakeDirs(dir / "out");
            const std::string source = dir / "src.doc";
            WriteFile(source, "x");
            ASSERT_EQ(::chmod(source.c_str(), c.mode), 0);
            const CSourceLook seen = LookOf(source);
            const mode_t old = ::umask(c.umask);
            const CTargetFolder folder(dir / "out");
            CStagedCopy copy;
            const CopyResult r =
                copy.Stage(source, folder, true, "src.doc", GetParam(), nullptr, withLook ? &seen : nullptr);
            ::umask(old);
            ASSERT_TRUE(r.ok()) << r.error;
            EXPECT_NE(copy.Inode(), 0u);
            ASSERT_TRUE(copy.LinkAs("src.doc").ok());
            EXPECT_EQ(StatOf(dir / "out/src.doc").st_mode & 07777, c.mode);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Staging, ScanLookCopyTest, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& param) {
                             return param.param ? std::string("Unnamed") : std::string("HiddenName");
                         });

}  // namespace
