// The source's identity on a copy's line (version 2), and manifests of version 1 read as before.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/catalogue/Catalogue.h"
#include "engine/manifest/Manifest.h"
#include "engine/manifest/Rebuild.h"
#include "platform/StagedCopy.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

constexpr const char* kStamp = "2008-06-02 07-37-18";

CManifestEntry EntryFor(const std::string& name, const std::string& content) {
    CManifestEntry entry;
    entry.row = CBackupRow{name, name, "DOC", "/src/" + name, "DOC/" + name, kStamp, "2008-05-30 17-02-44"};
    entry.size = content.size();
    entry.hash = HashBytes(content);
    return entry;
}

CManifestEntry WithIdentity(CManifestEntry entry) {
    entry.hasIdentity = true;
    // Times before the epoch are negative; the mode keeps type and permission bits.
    entry.identity = {2049, 1234567890123ull, -1500000001, 1212392238123456789, 0100644, 98765};
    return entry;
}

bool Parse(const std::string& line, int version, CManifestEntry& back, std::string& reason) {
    return ParseManifestEntry(std::string_view(line).substr(0, line.size() - 1), kStamp, back, reason,
                              version);
}

TEST(ManifestIdentityTest, TheSourcesIdentityRoundTripsOnAVersion2Line) {
    const CManifestEntry entry = WithIdentity(EntryFor("a.doc", "bytes"));
    const std::string line = FormatManifestEntry(entry);
    CManifestEntry back;
    std::string reason;
    ASSERT_TRUE(Parse(line, 2, back, reason)) << reason;
    EXPECT_TRUE(back.hasIdentity);
    EXPECT_EQ(back.identity, entry.identity);
    EXPECT_EQ(back.hash, entry.hash);

    // A line without one stays a line of ten fields, and says it has none.
    const std::string plain = FormatManifestEntry(EntryFor("b.doc", "x"));
    ASSERT_TRUE(Parse(plain, 2, back, reason)) << reason;
    EXPECT_FALSE(back.hasIdentity);
    // Version 1 knows no identity: its lines are written without, and one with is no line of it.
    EXPECT_EQ(FormatManifestEntry(entry, 1), FormatManifestEntry(EntryFor("a.doc", "bytes"), 1));
    EXPECT_FALSE(Parse(line, 1, back, reason));
}

// A line whose identity fields are not numbers as written is refused whole: it cannot vouch for a copy.
TEST(ManifestIdentityTest, ALineWithAnIdentityNotAsWrittenIsRefused) {
    const std::string good = FormatManifestEntry(WithIdentity(EntryFor("a.doc", "bytes")));
    const std::string body = good.substr(0, good.size() - 1);
    const std::size_t sixth = [&] {
        std::size_t at = body.size();
        for (int i = 0; i < 6; ++i) at = body.rfind('\t', at - 1);
        return at;
    }();
    const std::string head = body.substr(0, sixth);
    const std::vector<std::string> tails = {
        "\t2049\t1\t2\t3\t100644",                        // a field short
        "\t2049\t1\t2\t3\t100644\t5\t6",                  // a field too many
        "\t2049\tx\t2\t3\t100644\t5",                     // not a number
        "\t2049\t1\t2\t3\t100649\t5",                     // a mode that is not octal
        "\t2049\t1\t2\t-\t100644\t5",                     // a sign alone
        "\t-2049\t1\t2\t3\t100644\t5",                    // a negative device
        "\t2049\t1\t99999999999999999999\t3\t100644\t5",  // out of range
    };
    for (const std::string& tail : tails) {
        CManifestEntry back;
        std::string reason;
        EXPECT_FALSE(Parse(head + tail + "\n", 2, back, reason)) << tail;
    }
}

class ManifestVersionTest : public ::testing::Test {
protected:
    ManifestVersionTest() { testsupport::MakeDirs(set + "DOC"); }
    std::string Manifest() const { return set + kManifestFileName; }

    testsupport::TempDir tmp;
    const std::string set = tmp / (std::string(kStamp) + "/");
};

// A set written by the earlier version is read by recovery, rebuild and verify alike (they share
// the reader), and a run of the same second appends lines of its version to it.
TEST_F(ManifestVersionTest, AVersion1ManifestIsReadAndKeepsItsVersion) {
    WriteFile(set + "DOC/a.doc", "bytes");
    WriteFile(Manifest(),
              std::string(kManifestHeaderV1) + "\n" + FormatManifestEntry(EntryFor("a.doc", "bytes"), 1));

    std::vector<CManifestEntry> read;
    const CManifestReadResult result = ReadManifest(
        set, kStamp, [&](const CManifestEntry& e) { read.push_back(e); }, nullptr);
    EXPECT_TRUE(result.known);
    EXPECT_EQ(result.version, 1);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_FALSE(read[0].hasIdentity);

    {
        CManifestWriter writer;
        ASSERT_EQ(writer.Open(CTargetFolder(tmp.path()).Subfolder(kStamp, false)), 0);
        EXPECT_EQ(writer.Version(), 1);
        WriteFile(set + "DOC/b.doc", "more");
        ASSERT_EQ(writer.Append(WithIdentity(EntryFor("b.doc", "more"))), 0);
    }
    read.clear();
    const CManifestReadResult again = ReadManifest(
        set, kStamp, [&](const CManifestEntry& e) { read.push_back(e); }, nullptr);
    EXPECT_EQ(again.problems, 0u);
    EXPECT_EQ(read.size(), 2u);

    const std::unique_ptr<CCatalogue> db = CCatalogue::Open(tmp / "db.sqlite");
    ASSERT_TRUE(db);
    EXPECT_EQ(RebuildCatalogue(tmp.path(), *db, nullptr, nullptr).rowsAdded, 2u);
}

// A new manifest is of version 3 and keeps the identity of its lines.
TEST_F(ManifestVersionTest, ANewManifestIsOfVersion3) {
    {
        CManifestWriter writer;
        ASSERT_EQ(writer.Open(CTargetFolder(tmp.path()).Subfolder(kStamp, false)), 0);
        EXPECT_EQ(writer.Version(), 3);
        ASSERT_EQ(writer.Append(WithIdentity(EntryFor("a.doc", "bytes"))), 0);
    }
    EXPECT_EQ(ReadFile(Manifest()).substr(0, 20), "quillarc-manifest 3\n");
    std::vector<CManifestEntry> read;
    const CManifestReadResult result = ReadManifest(
        set, kStamp, [&](const CManifestEntry& e) { read.push_back(e); }, nullptr);
    EXPECT_EQ(result.version, 3);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].identity, WithIdentity(EntryFor("a.doc", "bytes")).identity);
    EXPECT_FALSE(IsManifestClosed(set)) << "a copy line without an end line is open";
}

}  // namespace
