/*
 * Calls RestoreFile directly with a real backup copy and checks the bytes, the modification time
 * and the result on disk. One test walks a table of targets that must succeed; the other checks
 * that a failure returns false and leaves the files around it as they were.
 */
#include <sys/stat.h>

#include "tests/engine/restore/RestoreFixture.h"

namespace restoretest {
namespace {

using testsupport::Exists;
using testsupport::Mtime;
using testsupport::ReadFile;
using testsupport::WriteFile;

class RestoreFileTest : public RestoreTest {};

struct TargetCase {
    const char* name;
    std::string target;  // relative to the working folder, or absolute when it starts with "/"
    bool existing;       // a current file is already there
};

TEST_F(RestoreFileTest, CreatesMissingLevelsAndCopiesBytesAndMtime) {
    // The length of 13 counts the embedded zero byte: 6 + 1 + 5 + 1.
    const std::string bytes = std::string("backup\0bytes\xff", 13);
    const std::string backup = AddBackup("DOC", "2008-06-02 09-37-18", Path("unused"), bytes, 1000000000);
    const TargetCase cases[] = {
        {"three missing levels", Path("gone/a/b/c/report.doc"), false},
        {"awkward names", Path(kAwkwardFolder + "/" + kAwkwardFolder + "/" + kAwkwardName), false},
        {"empty components", Path("x//y///z.doc"), false},
        {"current file replaced", Path("current.doc"), true},
        {"no folder at all: the working folder", "bare.doc", false},
    };
    // Makes the relative target "bare.doc" resolve inside the temporary folder, which the last
    // check confirms.
    ScopedChdir inWorkFolder(m_tmp.path());
    for (const TargetCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The old contents are longer than the 13 bytes restored, so a leftover tail would show up
        // in the comparison.
        if (c.existing) WriteFile(c.target, "the user's current, longer contents");
        ASSERT_TRUE(RestoreFile(backup, c.target));
        EXPECT_EQ(ReadFile(c.target), bytes);
        EXPECT_EQ(Mtime(c.target), 1000000000);
    }
    EXPECT_TRUE(Exists(Path("bare.doc")));
}

TEST_F(RestoreFileTest, ReportsFailures) {
    const std::string backup = AddBackup("DOC", "2008-06-02 09-37-18", Path("unused"), "x");
    WriteFile(Path("plainfile"), "not a folder");
    EXPECT_FALSE(RestoreFile(backup, Path("plainfile/sub/report.doc")));
    EXPECT_EQ(ReadFile(Path("plainfile")), "not a folder");
    EXPECT_FALSE(RestoreFile(Path("no such copy"), Path("target.doc")));
    EXPECT_FALSE(Exists(Path("target.doc")));
}

}  // namespace
}  // namespace restoretest
