// Runs that link files unchanged since their copy in an earlier set, and copy everything else.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "engine/catalogue/Catalogue.h"
#include "engine/manifest/Rebuild.h"
#include "engine/manifest/Verify.h"
#include "engine/restore/Restore.h"
#include "engine/run/EarlierCopies.h"
#include "engine/scanner/FileRecord.h"
#include "tests/engine/run/LinkFixture.h"
#include "tests/support/LoopMount.h"

using namespace runtest;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

class LinkRunTest : public LinkFixture {
protected:
    // Each file's bytes, all of one size so that a rewrite keeps the size.
    const std::map<std::string, std::string> kFiles = {
        {"same.doc", "unchanged contents 1"},    {"rewrite.doc", "first contents ..01"},
        {"renamed.doc", "first contents ..02"},  {"gone.doc", "first contents ..03"},
        {"replaced.doc", "first contents ..04"}, {"grown.doc", "first contents ..05"},
    };

    void MakeTree() {
        for (const auto& [name, bytes] : kFiles) Put(src + "/" + name, bytes);
        LetTimesSettle();
    }

    std::size_t CountLog(const std::string& text) const {
        const std::vector<std::string> log = host.Log();
        return static_cast<std::size_t>(std::count(log.begin(), log.end(), text));
    }
};

// Three runs: the first copies everything; between it and the second, files are changed in the
// ways that keep size and modification time, and earlier copies are lost or tampered with; the
// second copies exactly those and links the rest; the third links everything.
TEST_F(LinkRunTest, UnchangedFilesAreLinkedAndEverythingElseIsCopied) {
    MakeTree();
    const CBackupRunSummary first = RunNumber(0);
    ASSERT_EQ(first.copied, 6);
    EXPECT_EQ(first.linked, 0);
    EXPECT_EQ(first.bytesWritten, 6u * 19 + 1);
    for (const CManifestEntry& line : Lines(0)) EXPECT_TRUE(line.hasIdentity) << line.row.filePath;

    // Same size, modification time set back to the nanosecond: only the status change tells.
    const struct stat before = StatOf(src + "/rewrite.doc");
    WriteFile(src + "/rewrite.doc", "second contents .01");
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, (src + "/rewrite.doc").c_str(), times, 0), 0);
    ASSERT_EQ(StatOf(src + "/rewrite.doc").st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    // Replaced by rename: a new inode, with the same bytes and modification time.
    Put(src + "/renamed.doc.new", "first contents ..02");
    ASSERT_EQ(std::rename((src + "/renamed.doc.new").c_str(), (src + "/renamed.doc").c_str()), 0);
    testsupport::SetMtime(src + "/renamed.doc", 1200000000);
    // The earlier copies: one deleted, one replaced by another file of its size, one grown.
    ASSERT_EQ(::unlink(CopyIn(0, "gone.doc").c_str()), 0);
    ASSERT_EQ(::unlink(CopyIn(0, "replaced.doc").c_str()), 0);
    WriteFile(CopyIn(0, "replaced.doc"), "first contents ..04");
    WriteFile(CopyIn(0, "grown.doc"), "first contents ..05 and more");
    LetTimesSettle();

    const CBackupRunSummary second = RunNumber(1);
    EXPECT_EQ(second.copied, 6);
    EXPECT_EQ(second.linked, 1);
    EXPECT_EQ(second.bytesWritten, 5u * 19) << "a link writes no bytes";
    EXPECT_TRUE(second.Complete());
    EXPECT_EQ(StatOf(CopyIn(1, "same.doc")).st_ino, StatOf(CopyIn(0, "same.doc")).st_ino);
    for (const char* name : {"rewrite.doc", "renamed.doc", "gone.doc", "replaced.doc", "grown.doc"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(StatOf(CopyIn(1, name)).st_nlink, 1u) << "copied, not linked";
        EXPECT_EQ(ReadFile(CopyIn(1, name)), ReadFile(src + "/" + name));
    }
    EXPECT_EQ(ReadFile(CopyIn(1, "rewrite.doc")), "second contents .01");

    const CBackupRunSummary third = RunNumber(2);
    EXPECT_EQ(third.copied, 6);
    EXPECT_EQ(third.linked, 6);
    EXPECT_EQ(third.bytesWritten, 0u);
    for (const auto& [name, bytes] : kFiles) {
        SCOPED_TRACE(name);
        EXPECT_EQ(StatOf(CopyIn(2, name)).st_ino, StatOf(CopyIn(1, name)).st_ino);
        EXPECT_EQ(ReadFile(CopyIn(2, name)), ReadFile(src + "/" + name));
    }
    EXPECT_EQ(StatOf(CopyIn(2, "same.doc")).st_nlink, 3u);

    // Every link has its row and its line, with the hash of the copy it shares, and the log line of
    // any copy (the log is the third run's).
    EXPECT_EQ(Rows().size(), 18u);
    EXPECT_EQ(CountLog(src + "/same.doc" + kOk), 1u);
    const std::vector<CManifestEntry> lines = Lines(2);
    ASSERT_EQ(lines.size(), 6u);
    const std::vector<CManifestEntry> secondLines = Lines(1);
    for (const CManifestEntry& line : lines) {
        const CManifestEntry* earlier = LineOf(secondLines, line.row.filePath);
        ASSERT_NE(earlier, nullptr);
        EXPECT_EQ(line.hash.ToHex(), earlier->hash.ToHex());
        EXPECT_EQ(line.identity, earlier->identity);
        EXPECT_EQ(line.row.backupDate, StampOf(2));
    }
}

// Linked sets are checked, rebuilt and restored from as any other; a rebuilt catalogue still links.
TEST_F(LinkRunTest, VerifyRebuildAndRestoreWorkOverLinkedSets) {
    MakeTree();
    ASSERT_EQ(RunNumber(0).copied, 6);
    ASSERT_EQ(RunNumber(1).linked, 6);

    {
        const std::unique_ptr<CCatalogue> db = CCatalogue::Open(catalogue);
        const CVerifyReport report = VerifySets(backup + "/", "", db.get(), nullptr, nullptr, nullptr);
        EXPECT_TRUE(report.AllSound()) << DescribeVerify(report);
        // Twelve names of six files: each shared copy is read once.
        EXPECT_EQ(report.checked, 6u);
        EXPECT_EQ(report.shared, 6u);
    }

    // The catalogue is lost: the rebuilt one has every row and links the next run's files.
    ASSERT_EQ(::unlink(catalogue.c_str()), 0);
    {
        const std::unique_ptr<CCatalogue> db = CCatalogue::Open(catalogue);
        const CRecoveryReport rebuilt = RebuildCatalogue(backup + "/", *db, nullptr, nullptr);
        EXPECT_EQ(rebuilt.rowsAdded, 12u);
    }
    const CBackupRunSummary afterRebuild = RunNumber(2);
    EXPECT_EQ(afterRebuild.linked, 6);
    EXPECT_EQ(StatOf(CopyIn(2, "same.doc")).st_ino, StatOf(CopyIn(0, "same.doc")).st_ino);

    // A restore writes a file of its own, never a link into the backup.
    const std::string target = tmp / "restored.doc";
    ASSERT_TRUE(RestoreFile(CopyIn(2, "same.doc"), target));
    EXPECT_EQ(ReadFile(target), kFiles.at("same.doc"));
    EXPECT_NE(StatOf(target).st_ino, StatOf(CopyIn(2, "same.doc")).st_ino);
    EXPECT_EQ(StatOf(CopyIn(0, "same.doc")).st_nlink, 3u);
}

// LinkUnchanged=0: every file is copied as before; a later run with it on links to those copies.
TEST_F(LinkRunTest, WithLinkingOffEveryFileIsCopied) {
    MakeTree();
    ASSERT_EQ(RunNumber(0).copied, 6);
    const CBackupRunSummary off = RunNumber(1, false);
    EXPECT_EQ(off.copied, 6);
    EXPECT_EQ(off.linked, 0);
    EXPECT_EQ(off.bytesWritten, 6u * 19 + 1);
    for (const auto& [name, bytes] : kFiles) EXPECT_EQ(StatOf(CopyIn(1, name)).st_nlink, 1u) << name;
    EXPECT_EQ(RunNumber(2).linked, 6);
    EXPECT_EQ(StatOf(CopyIn(2, "same.doc")).st_ino, StatOf(CopyIn(1, "same.doc")).st_ino);
}

// A line vouches for its copy only when the file's last status change lies a clock tick (100 ms
// allowed) before the scan began: a change made after the copy in the same tick would leave every
// time as it was. Such a file is copied again next time.
TEST(SettledIdentityTest, AFileChangedJustBeforeTheScanIsNotVouchedFor) {
    constexpr std::int64_t kScan = 1'700'000'000'000'000'000;
    CFileRecord record;
    record.m_device = 2049;
    record.m_inode = 77;
    record.m_dwAttributes = 0100644;
    record.m_writtenNs = kScan - 5'000'000'000;
    const struct {
        std::int64_t changedNs;
        std::uint64_t copyInode;
        bool vouched;
    } cases[] = {
        {kScan - 100'000'001, 9, true},    {kScan - 100'000'000, 9, false}, {kScan - 1, 9, false},
        {kScan + 3'000'000'000, 9, false},  // a change "after" the scan: a clock set back
        {kScan - 5'000'000'000, 0, false},  // no copy inode known
    };
    for (const auto& c : cases) {
        record.m_changedNs = c.changedNs;
        CSourceIdentity identity;
        EXPECT_EQ(SettledIdentity(record, kScan, c.copyInode, identity), c.vouched) << c.changedNs;
        if (c.vouched) {
            EXPECT_EQ(identity, (CSourceIdentity{2049, 77, kScan - 5'000'000'000, c.changedNs, 0100644, 9}));
        }
    }
}

// Where no hard link can be made (an exFAT stick), every file is copied in full, without a failure.
TEST_F(LinkRunTest, OnExfatEveryFileIsCopiedInFull) {
    testsupport::CLoopMount stick(testsupport::CLoopMount::Kind::Exfat, 48 << 20);
    if (!stick.ok()) GTEST_SKIP() << "no exFAT file system here: " << stick.why();
    host.backupFolder = stick.path();
    MakeTree();
    ASSERT_EQ(RunNumber(0).copied, 6);
    const CBackupRunSummary second = RunNumber(1);
    EXPECT_EQ(second.copied, 6);
    EXPECT_EQ(second.linked, 0);
    EXPECT_TRUE(second.Complete());
    EXPECT_EQ(second.bytesWritten, 6u * 19 + 1);
    for (const auto& [name, bytes] : kFiles) {
        const std::string copy = stick.path() + "/" + StampOf(1) + "/DOC/" + name;
        EXPECT_EQ(ReadFile(copy), bytes) << name;
    }
    const std::vector<std::string> log = host.Log();
    EXPECT_EQ(CountLog(src + "/same.doc" + kOk), 1u);
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) { return l.find(kFailed) != std::string::npos; }),
              0);
}

// A copy at the file system's link limit (ext4: 65,000 names) cannot take one more: the file is
// copied, and the next run links to that copy.
TEST_F(LinkRunTest, ACopyAtTheLinkLimitGivesACopy) {
    testsupport::CLoopMount disk(testsupport::CLoopMount::Kind::Ext4, 64 << 20);
    if (!disk.ok()) GTEST_SKIP() << "no ext4 file system here: " << disk.why();
    host.backupFolder = disk.path() + "/backup";
    testsupport::MakeDirs(host.backupFolder);
    Put(src + "/same.doc", "unchanged contents 1");
    LetTimesSettle();
    ASSERT_EQ(RunNumber(0).copied, 1);
    const std::string first = disk.path() + "/backup/" + StampOf(0) + "/DOC/same.doc";
    const std::string names = disk.path() + "/names";
    testsupport::MakeDirs(names);
    int made = 1;
    while (::link(first.c_str(), (names + "/" + std::to_string(made)).c_str()) == 0) ++made;
    ASSERT_EQ(errno, EMLINK);

    const CBackupRunSummary second = RunNumber(1);
    EXPECT_EQ(second.copied, 1);
    EXPECT_EQ(second.linked, 0);
    EXPECT_TRUE(second.Complete());
    const std::string copy = disk.path() + "/backup/" + StampOf(1) + "/DOC/same.doc";
    EXPECT_EQ(StatOf(copy).st_nlink, 1u);
    EXPECT_EQ(ReadFile(copy), "unchanged contents 1");
    EXPECT_EQ(RunNumber(2).linked, 1);
    EXPECT_EQ(StatOf(disk.path() + "/backup/" + StampOf(2) + "/DOC/same.doc").st_ino, StatOf(copy).st_ino);
}

// The closing line says how many copies are links and how many bytes the run wrote, in the units
// people read, rounded to one decimal.
TEST(LinkReportTest, TheClosingLineCountsLinksAndBytesWritten) {
    const struct {
        int linked;
        std::uint64_t bytes;
        const char* tail;
    } cases[] = {
        {0, 0, ", 0 linked, 0 B written"},
        {1, 999, ", 1 linked, 999 B written"},
        {12, 1000, ", 12 linked, 1.0 kB written"},
        {3, 999949, ", 3 linked, 999.9 kB written"},
        {3, 999950, ", 3 linked, 1.0 MB written"},
        {2, 3400000, ", 2 linked, 3.4 MB written"},
        {0, 5'000'000'000'000ull, ", 0 linked, 5.0 TB written"},
    };
    for (const auto& c : cases) {
        CBackupRunSummary summary;
        summary.catalogueOpened = true;
        summary.copied = 20;
        summary.linked = c.linked;
        summary.bytesWritten = c.bytes;
        EXPECT_EQ(DescribeRun(summary),
                  std::string("20 copied, 0 failed, 0 unreadable, 0 not recorded, 0 changed while copied, 0 "
                              "folders not read") +
                      c.tail);
    }
}

}  // namespace
