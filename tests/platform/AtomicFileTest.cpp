/*
 * Checks that ReplaceFileAtomically either puts the new content in place or reports an error and
 * leaves what was there. The tests work on real files in temporary folders and then look at
 * content, permission bits and folder listing, where a leftover temporary file would show as an
 * extra name. Failures are provoked by a folder as target, a missing parent and a full file
 * system, and each must name its step or path.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/AtomicFile.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

using testsupport::ScopedUmask;

// Gives an empty list when the folder cannot be opened, which fails the comparisons below, as they
// expect one name.
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    while (dirent* entry = dir ? readdir(dir) : nullptr) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    if (dir) closedir(dir);
    return names;
}

// Masks out the file type and keeps the permission bits; 0 stands for a failed stat and equals
// none of the expected modes.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

struct ModeCase {
    const char* name;
    mode_t mask;
    // A signed int, since mode_t may be unsigned and could not hold -1 apart from a mode.
    int existing;  // mode of a file already there, or -1 for none
    mode_t newMode;
    mode_t expected;
};

TEST(AtomicFileTest, GivesNewFilesTheMaskedModeAndKeepsAnExistingFilesMode) {
    const ModeCase cases[] = {
        {"new, umask 022", 022, -1, 0666, 0644},
        {"new, umask 077", 077, -1, 0666, 0600},
        {"new, private", 022, -1, 0600, 0600},
        {"existing 0640 kept", 022, 0640, 0666, 0640},
        {"existing 0604 kept under umask 077", 077, 0604, 0600, 0604},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const std::string file = tmp / "Support.ini";
        if (c.existing >= 0) {
            WriteFile(file, "old");
            ASSERT_EQ(chmod(file.c_str(), static_cast<mode_t>(c.existing)), 0);
        }
        // A new file gets newMode without the mask's bits: 0666 under 022 gives 0644. An existing
        // 0604 stays 0604 under 077, where masking would give 0600.
        ScopedUmask mask(c.mask);
        ASSERT_TRUE(ReplaceFileAtomically(file, "new bytes", c.newMode).ok());
        EXPECT_EQ(ReadFile(file), "new bytes");
        EXPECT_EQ(ModeOf(file), c.expected);
        EXPECT_EQ(Names(tmp.path()), std::vector<std::string>{"Support.ini"});  // no temporary left
    }
}

TEST(AtomicFileTest, ReplacesTheFileALinkPointsTo) {
    TempDir tmp;
    WriteFile(tmp / "real.ini", "old");
    ASSERT_EQ(symlink((tmp / "real.ini").c_str(), (tmp / "link.ini").c_str()), 0);
    ASSERT_TRUE(ReplaceFileAtomically(tmp / "link.ini", "new", 0666).ok());
    EXPECT_EQ(ReadFile(tmp / "real.ini"), "new");
    struct stat st {};
    // lstat looks at the link itself; stat would follow it and could not tell whether the link had
    // been replaced by a file.
    ASSERT_EQ(lstat((tmp / "link.ini").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST(AtomicFileTest, NamesTheFailingStepAndLeavesNothingBehind) {
    TempDir tmp;
    ASSERT_EQ(mkdir((tmp / "folder").c_str(), 0777), 0);
    // The failure comes only at the replace step, after the new content was written, so the
    // listing below also proves the cleanup.
    const AtomicWriteResult onFolder = ReplaceFileAtomically(tmp / "folder", "x", 0666);
    EXPECT_EQ(onFolder.error, EISDIR);
    EXPECT_EQ(onFolder.step, "replace");
    const AtomicWriteResult noFolder = ReplaceFileAtomically(tmp / "missing/file.ini", "x", 0666);
    EXPECT_EQ(noFolder.error, ENOENT);
    EXPECT_EQ(noFolder.Text(), "create " + (tmp / "missing/file.ini") + ": No such file or directory");
    EXPECT_EQ(Names(tmp.path()), std::vector<std::string>{"folder"});

    testsupport::TmpfsMount full("64k");
    if (!full.ok()) GTEST_SKIP() << "tmpfs cannot be mounted here";
    const std::string file = full.path() + "/Support.ini";
    WriteFile(file, "the old settings");
    // The old file has to be written before the remaining space is used up.
    full.Fill();
    const AtomicWriteResult onFull = ReplaceFileAtomically(file, std::string(256 * 1024, 'x'), 0666);
    EXPECT_EQ(onFull.error, ENOSPC);
    EXPECT_EQ(onFull.step, "write");
    EXPECT_EQ(ReadFile(file), "the old settings");
}

}  // namespace
