// A copy belongs to the user who makes it, not to the source's owner. Set-user-ID and set-group-ID
// bits are kept only where the copy has the source's owner or group; otherwise a backup run as root
// over another user's files would hand that user a program that runs as root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/FileCopyFallback.h"
#include "platform/FileOps.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

struct ModeCase {
    const char* label;
    uid_t owner;
    gid_t group;
    mode_t mode;      // the source's permission bits
    mode_t expected;  // the copy's, made by root
};

void PrintTo(const ModeCase& c, std::ostream* os) {
    *os << c.label;
}

using CopyFunction = CopyResult (*)(const std::string&, const std::string&);

class CopyOwnershipTest : public testing::TestWithParam<std::tuple<ModeCase, bool>> {};

TEST_P(CopyOwnershipTest, SetIdBitsFollowOnlyTheSameOwner) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
    const auto& [c, hidden] = GetParam();
    const CopyFunction copyFile = hidden ? CopyFileNoReplaceViaHiddenName : CopyFileNoReplace;
    TempDir dir;
    const std::string source = dir / "prog.doc";
    WriteFile(source, "#!/bin/sh\nid\n");
    ASSERT_EQ(chown(source.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(chmod(source.c_str(), c.mode), 0);

    ASSERT_TRUE(copyFile(source, dir / "copy.doc").ok());

    struct stat st {};
    ASSERT_EQ(stat((dir / "copy.doc").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.expected) << std::oct << (st.st_mode & 07777);
    EXPECT_EQ(st.st_uid, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, CopyOwnershipTest,
    testing::Combine(testing::Values(ModeCase{"OtherOwnersSetUid", kNobody, kNogroup, 04755, 0755},
                                     ModeCase{"OtherGroupsSetGid", kNobody, kNogroup, 02755, 0755},
                                     ModeCase{"OtherOwnerOurGroup", kNobody, 0, 06755, 02755},
                                     ModeCase{"OurOwnSetUid", 0, 0, 06755, 06755},
                                     ModeCase{"OtherOwnersSticky", kNobody, kNogroup, 01750, 01750}),
                     testing::Bool()),
    [](const auto& p) {
        return std::string(std::get<0>(p.param).label) + (std::get<1>(p.param) ? "ViaHiddenName" : "Unnamed");
    });

}  // namespace
