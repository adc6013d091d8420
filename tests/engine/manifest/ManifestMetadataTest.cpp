// The source's mode, owner, group and modification time on a copy's line (version 3), which a
// restore gives back where the backup disk lost them; lines of version 2 give what their identity has.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/manifest/Manifest.h"
#include "platform/StagedCopy.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr const char* kStamp = "2008-06-02 07-37-18";

CManifestEntry EntryFor(const std::string& name) {
    CManifestEntry entry;
    entry.row = CBackupRow{name, name, "DOC", "/src/" + name, "DOC/" + name, kStamp, "2008-05-30 17-02-44"};
    entry.size = 5;
    entry.hash = HashBytes("bytes");
    return entry;
}

bool Parse(const std::string& line, int version, CManifestEntry& back) {
    std::string reason;
    return ParseManifestEntry(std::string_view(line).substr(0, line.size() - 1), kStamp, back, reason,
                              version);
}

TEST(ManifestMetadataTest, TheMetadataRoundTripsWithAndWithoutIdentityAndOwner) {
    const struct {
        bool identity;
        bool owner;
        std::size_t tabs;
    } cases[] = {{false, true, 13}, {true, true, 19}, {false, false, 13}, {true, false, 19}};
    for (const auto& c : cases) {
        CManifestEntry entry = EntryFor("a.doc");
        entry.hasMetadata = true;
        entry.metadata = {0100600, -1500000001, c.owner, c.owner ? 1234u : 0u, c.owner ? 4294967294u : 0u};
        entry.hasIdentity = c.identity;
        if (c.identity) entry.identity = {2049, 77, 1, 2, 0100644, 98765};
        const std::string line = FormatManifestEntry(entry);
        EXPECT_EQ(static_cast<std::size_t>(std::count(line.begin(), line.end(), '\t')), c.tabs) << line;
        CManifestEntry back;
        ASSERT_TRUE(Parse(line, 3, back)) << line;
        EXPECT_TRUE(back.hasMetadata);
        EXPECT_EQ(back.metadata, entry.metadata) << line;
        EXPECT_EQ(back.hasIdentity, c.identity);
        if (c.identity) {
            EXPECT_EQ(back.identity, entry.identity);
        }
        // Older versions write no metadata: their lines are as before.
        CManifestEntry without = entry;
        without.hasMetadata = false;
        EXPECT_EQ(FormatManifestEntry(entry, 2), FormatManifestEntry(without, 2));
    }
}

// A version 2 line holds the mode and time in its identity: a restore gets those, without an owner.
TEST(ManifestMetadataTest, AVersion2LineGivesTheModeAndTimeOfItsIdentity) {
    CManifestEntry entry = EntryFor("a.doc");
    entry.hasIdentity = true;
    entry.identity = {2049, 77, 1212392238123456789, 2, 0100640, 98765};
    CManifestEntry back;
    ASSERT_TRUE(Parse(FormatManifestEntry(entry, 2), 2, back));
    EXPECT_TRUE(back.hasMetadata);
    EXPECT_EQ(back.metadata, (CSourceMetadata{0100640, 1212392238123456789, false, 0, 0}));
    ASSERT_TRUE(Parse(FormatManifestEntry(EntryFor("b.doc"), 2), 2, back));
    EXPECT_FALSE(back.hasMetadata);
}

TEST(ManifestMetadataTest, MetadataNotAsWrittenIsRefused) {
    const std::string head = FormatManifestEntry(EntryFor("a.doc"));
    const std::string body = head.substr(0, head.size() - 1);
    const std::vector<std::string> tails = {
        "\t100600\t1\t2",              // a field short
        "\t100609\t1\t2\t3",           // a mode that is not octal
        "\t100600\tx\t2\t3",           // an owner that is no number
        "\t100600\t-\t2\t3",           // a group without its owner
        "\t100600\t1\t4294967296\t3",  // out of range
        "\t100600\t1\t2\t-",           // a sign alone
    };
    for (const std::string& tail : tails) {
        CManifestEntry back;
        EXPECT_FALSE(Parse(body + tail + "\n", 3, back)) << tail;
    }
    // Version 2 knows no metadata: four more fields are no line of it.
    CManifestEntry back;
    EXPECT_FALSE(Parse(body + "\t100600\t1\t2\t3\n", 2, back));
}

// A run of the same second as an older program's appends lines of that version to its manifest.
TEST(ManifestMetadataTest, AVersion2ManifestKeepsItsVersion) {
    testsupport::TempDir tmp;
    const std::string set = tmp / (std::string(kStamp) + "/");
    testsupport::MakeDirs(set + "DOC");
    testsupport::WriteFile(set + kManifestFileName, std::string(kManifestHeaderV2) + "\n");
    CManifestEntry entry = EntryFor("a.doc");
    entry.hasMetadata = true;
    entry.metadata = {0100600, 5, true, 1, 2};
    {
        CManifestWriter writer;
        ASSERT_EQ(writer.Open(CTargetFolder(tmp.path()).Subfolder(kStamp, false)), 0);
        EXPECT_EQ(writer.Version(), 2);
        ASSERT_EQ(writer.Append(entry), 0);
    }
    EXPECT_EQ(testsupport::ReadFile(set + kManifestFileName),
              std::string(kManifestHeaderV2) + "\n" + FormatManifestEntry(entry, 2));
}

}  // namespace
