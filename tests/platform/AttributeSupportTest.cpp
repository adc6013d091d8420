// What a backup folder learns once of its file system (whether it keeps extended attributes, whether
// it makes unnamed files), and what the copies into it then carry.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <set>
#include <string>

#include "platform/StagedCopy.h"
#include "tests/support/LoopMount.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

namespace {

std::string Attribute(const std::string& path, const char* name) {
    char value[256];
    const ssize_t size = ::getxattr(path.c_str(), name, value, sizeof value);
    return size < 0 ? std::string() : std::string(value, static_cast<std::size_t>(size));
}

struct CAttributeCase {
    const char* name;
    CLoopMount::Kind kind;
    bool keeps;
    bool unnamed;  // the file system makes unnamed files
};

class AttributeSupportTest : public ::testing::TestWithParam<CAttributeCase> {};

// A folder that keeps attributes must still get them on every copy once asked, also after copies
// of sources without any; a stick that keeps none, and makes no unnamed files, takes every copy
// all the same, the later ones without asking again.
TEST_P(AttributeSupportTest, AFolderAskedOnceKeepsWhatItsFileSystemCan) {
    CLoopMount disk(GetParam().kind, 48 << 20);
    if (!disk.ok()) GTEST_SKIP() << "no such file system here: " << disk.why();
    TempDir src;
    WriteFile(src / "bare.doc", "no attributes");
    WriteFile(src / "noted.doc", "one attribute");
    WriteFile(src / "again.doc", "after the others");
    ASSERT_EQ(::setxattr((src / "noted.doc").c_str(), "user.note", "kept", 4, 0), 0);

    const std::string doc = disk.path() + "/DOC";
    MakeDirs(doc);
    CTargetFolder folder(doc);
    ASSERT_TRUE(folder.ok());
    EXPECT_TRUE(folder.KeepsAttributes()) << "not asked yet: every copy lists its attributes";
    folder.LearnWhetherAttributesAreKept();
    EXPECT_EQ(folder.KeepsAttributes(), GetParam().keeps);

    for (const char* name : {"bare.doc", "noted.doc", "again.doc"}) {
        CStagedCopy copy;
        ASSERT_TRUE(copy.Stage(src / name, folder, true, name).ok()) << name;
        ASSERT_TRUE(copy.LinkAs(name).ok()) << name;
    }
    EXPECT_EQ(folder.TakesUnnamedFiles(), GetParam().unnamed);
    EXPECT_EQ(ReadFile(doc + "/noted.doc"), "one attribute");
    EXPECT_EQ(ReadFile(doc + "/again.doc"), "after the others");
    EXPECT_EQ(FolderNames(doc), (std::set<std::string>{"bare.doc", "noted.doc", "again.doc"}))
        << "no hidden file is left behind";
    EXPECT_EQ(Attribute(doc + "/noted.doc", "user.note"), GetParam().keeps ? "kept" : "");
}

INSTANTIATE_TEST_SUITE_P(FileSystems, AttributeSupportTest,
                         ::testing::Values(CAttributeCase{"Ext4", CLoopMount::Kind::Ext4, true, true},
                                           CAttributeCase{"Exfat", CLoopMount::Kind::Exfat, false, false}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
