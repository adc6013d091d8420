// A restore gives back the file's own mode, times, attributes and ACLs: kept by the copy on an ext4
// set, taken from the manifest on an exFAT set that keeps no modes, and owner and group only for root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/catalogue/Catalogue.h"
#include "engine/manifest/Manifest.h"
#include "engine/restore/Restore.h"
#include "engine/restore/RestoreTo.h"
#include "platform/StagedCopy.h"
#include "tests/engine/scanner/Unprivileged.h"
#include "tests/support/LoopMount.h"
#include "tests/support/ScriptedPrompts.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

namespace {

constexpr const char* kStamp = "2026-12-01 10-00-00";
constexpr std::int64_t kWrittenNs = 1200000000123456789;

std::string Attribute(const std::string& path, const char* name) {
    char value[256];
    const ssize_t n = ::getxattr(path.c_str(), name, value, sizeof value);
    return n < 0 ? std::string() : std::string(value, static_cast<std::size_t>(n));
}

// An access ACL giving the user 1234 read access besides the owner's read and write.
std::string AclWithOneUser() {
    struct Entry {
        std::uint16_t tag, perm;
        std::uint32_t id;
    };
    const Entry entries[] = {{0x01, 6, ~0u}, {0x02, 4, 1234}, {0x04, 4, ~0u}, {0x10, 4, ~0u}, {0x20, 0, ~0u}};
    std::string acl(4, '\0');
    const std::uint32_t version = 2;
    std::memcpy(acl.data(), &version, 4);
    acl.append(reinterpret_cast<const char*>(entries), sizeof entries);
    return acl;
}

std::int64_t MtimeNs(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// A source folder "Documents" and a backup folder with one set, whose copies a run makes (a staged
// copy and a manifest line with the source's metadata).
class RestoreMetadataTest : public ::testing::Test {
protected:
    // The sets go into `backupRoot` + "/backup", the rest into `root`.
    void Use(const std::string& root, const std::string& backupRoot = "") {
        m_root = root;
        m_backup = (backupRoot.empty() ? root : backupRoot) + "/backup";
        MakeDirs(m_root + "/Documents");
        MakeDirs(m_backup + "/" + kStamp + "/DOC");
        MakeDirs(m_root + "/to");
        WriteFile(Manifest(), std::string(kManifestHeader) + "\n");
    }
    std::string Manifest() const { return m_backup + "/" + kStamp + "/" + kManifestFileName; }
    std::string Source(const std::string& name) const { return m_root + "/Documents/" + name; }
    std::string Restored(const std::string& name) const { return m_root + "/to/Documents/" + name; }

    // Backs up the source `name` as a run does; the line may claim another owner.
    void BackUp(const std::string& name, std::optional<std::pair<uid_t, gid_t>> owner = std::nullopt) {
        const CTargetFolder folder(m_backup + "/" + kStamp + "/DOC");
        CStagedCopy copy;
        CCopyDigest digest;
        ASSERT_TRUE(copy.Stage(Source(name), folder, false, name, true, &digest).ok());
        ASSERT_TRUE(copy.LinkAs(name).ok());
        struct stat st {};
        ASSERT_EQ(::stat(Source(name).c_str(), &st), 0);
        CManifestEntry entry;
        entry.row = CBackupRow{name, name, "DOC", Source(name), "DOC/" + name, kStamp, "2008-01-10 21-20-00"};
        entry.size = digest.size;
        entry.hash = digest.hash;
        entry.hasMetadata = true;
        entry.metadata = {st.st_mode, kWrittenNs, true, owner ? owner->first : st.st_uid,
                          owner ? owner->second : st.st_gid};
        WriteFile(Manifest(), ReadFile(Manifest()) + FormatManifestEntry(entry));
        m_request.items.push_back({Source(name), Copy(name), kStamp});
    }
    std::string Copy(const std::string& name) const { return m_backup + "/" + kStamp + "/DOC/" + name; }
    void WriteSource(const std::string& name, mode_t mode) {
        WriteFile(Source(name), "contents of " + name);
        ASSERT_EQ(::chmod(Source(name).c_str(), mode), 0);
        const timespec times[2] = {{0, UTIME_OMIT}, {kWrittenNs / 1000000000, kWrittenNs % 1000000000}};
        ASSERT_EQ(::utimensat(AT_FDCWD, Source(name).c_str(), times, 0), 0);
    }
    CRestoreToReport Restore() {
        m_request.folder = m_root + "/to";
        m_request.backupFolder = m_backup;
        m_request.sourceFolders = {m_root + "/Documents"};
        return RestoreToFolder(m_request);
    }

    std::string m_root;
    std::string m_backup;
    CRestoreToRequest m_request;
};

// An ext4 set keeps it all in the copy: mode, time to the nanosecond, a user attribute, an ACL.
TEST_F(RestoreMetadataTest, ModeTimesAttributesAndAclsRoundTripThroughAnExt4Set) {
    CLoopMount disk(CLoopMount::Kind::Ext4, 64 << 20);
    if (!disk.ok()) GTEST_SKIP() << "no ext4 file system here: " << disk.why();
    Use(disk.path());
    WriteSource("plan.doc", 0640);
    ASSERT_EQ(::setxattr(Source("plan.doc").c_str(), "user.note", "kept", 4, 0), 0);
    const std::string acl = AclWithOneUser();
    if (::setxattr(Source("plan.doc").c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
        GTEST_SKIP() << "this ext4 takes no ACLs";
    ASSERT_EQ(::setxattr(Source("plan.doc").c_str(), "trusted.tool", "root's", 6, 0), 0);
    const std::string sourceAcl = Attribute(Source("plan.doc"), "system.posix_acl_access");
    BackUp("plan.doc");
    EXPECT_EQ(Attribute(Copy("plan.doc"), "user.note"), "kept");

    const CRestoreToReport report = Restore();
    ASSERT_EQ(report.restored, 1u) << (report.failed.empty() ? report.folderError : report.failed[0]);
    struct stat st {};
    ASSERT_EQ(::stat(Restored("plan.doc").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(MtimeNs(Restored("plan.doc")), kWrittenNs);
    EXPECT_EQ(Attribute(Restored("plan.doc"), "user.note"), "kept");
    EXPECT_EQ(Attribute(Restored("plan.doc"), "system.posix_acl_access"), sourceAcl);
    EXPECT_EQ(Attribute(Restored("plan.doc"), "trusted.tool"), "")
        << "only user attributes and ACLs go along";
}

// An exFAT stick keeps no modes and coarser times: the manifest's come back, and the stick's
// looser mode never does.
TEST_F(RestoreMetadataTest, ModeAndTimesComeFromTheManifestOfAnExfatSet) {
    CLoopMount stick(CLoopMount::Kind::Exfat, 48 << 20);
    if (!stick.ok()) GTEST_SKIP() << "no exFAT file system here: " << stick.why();
    TempDir local;
    // The sets on the stick, the source and the target here.
    Use(local.path(), stick.path());
    WriteSource("secret.doc", 0600);
    BackUp("secret.doc");
    struct stat onStick {};
    ASSERT_EQ(::stat(Copy("secret.doc").c_str(), &onStick), 0);
    ASSERT_NE(onStick.st_mode & 07777, 0600u) << "the stick keeps modes after all";

    const CRestoreToReport report = Restore();
    ASSERT_EQ(report.restored, 1u) << (report.failed.empty() ? report.folderError : report.failed[0]);
    struct stat st {};
    ASSERT_EQ(::stat(Restored("secret.doc").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(MtimeNs(Restored("secret.doc")), kWrittenNs);
    EXPECT_EQ(ReadFile(Restored("secret.doc")), "contents of secret.doc");

    // The restore over the original file takes them from the manifest too.
    WriteFile(Source("secret.doc"), "changed since");
    ASSERT_EQ(::chmod(Source("secret.doc").c_str(), 0644), 0);
    const std::string db = m_root + "/db.sqlite";
    {
        auto catalogue = CCatalogue::Open(db);
        ASSERT_TRUE(catalogue && catalogue->InsertSourceFolder(m_root + "/Documents") &&
                    catalogue->RecordRun(kStamp, ERunOrigin::Run));
    }
    testsupport::ScriptedPrompts prompts;
    prompts.Answer(PromptAnswer::Yes);
    const CRestoreReport inPlace =
        RestoreSelected({{0, {"1", "DOC", Source("secret.doc"), Copy("secret.doc"), kStamp}}}, db, prompts);
    EXPECT_TRUE(inPlace.failedTargets.empty());
    ASSERT_EQ(::stat(Source("secret.doc").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(MtimeNs(Source("secret.doc")), kWrittenNs);
    EXPECT_EQ(ReadFile(Source("secret.doc")), "contents of secret.doc");
}

// Root gets the owner and group of the manifest back; a user restores files as their own, and a
// set-ID bit then goes, since it would belong to someone else.
TEST_F(RestoreMetadataTest, OwnerAndGroupComeBackOnlyForRoot) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    TempDir local;
    ASSERT_EQ(::chmod(local.path().c_str(), 0755), 0);
    Use(local.path());
    ASSERT_EQ(::chmod((m_root + "/to").c_str(), 0777), 0);
    WriteSource("tool", 04755);
    BackUp("tool", std::make_pair(uid_t{1234}, gid_t{5678}));
    const struct {
        bool asRoot;
        uid_t owner;
        gid_t group;
        mode_t mode;
    } cases[] = {{false, 65534, 65534, 0755}, {true, 1234, 5678, 04755}};
    for (const auto& c : cases) {
        ::unlink(Restored("tool").c_str());
        if (c.asRoot) {
            ASSERT_EQ(Restore().restored, 1u);
        } else {
            const std::optional<std::string> restored =
                RunUnprivileged([&] { return std::to_string(Restore().restored); });
            ASSERT_TRUE(restored.has_value());
            if (*restored == kUnreachable) GTEST_SKIP() << "the test folder is out of reach";
            ASSERT_EQ(*restored, "1");
        }
        struct stat st {};
        ASSERT_EQ(::stat(Restored("tool").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.owner);
        EXPECT_EQ(st.st_gid, c.group);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(MtimeNs(Restored("tool")), kWrittenNs);
    }
}

}  // namespace

namespace {

// Whoever writes the backup disk may edit a manifest: set-ID bits or write rights it claims for a copy
// that has none are not handed out, to root's owner or any other.
TEST_F(RestoreMetadataTest, AManifestAloneGrantsNoSetIdBitOrWriteRight) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    TempDir local;
    ASSERT_EQ(::chmod(local.path().c_str(), 0755), 0);
    Use(local.path());
    WriteSource("plain", 0755);
    BackUp("plain", std::make_pair(uid_t{0}, gid_t{0}));
    const std::string written = ReadFile(Manifest());
    for (const char* claimed : {"\t106755\t", "\t100777\t"}) {
        SCOPED_TRACE(claimed);
        std::string manifest = written;
        const std::size_t at = manifest.find("\t100755\t");
        ASSERT_NE(at, std::string::npos) << manifest;
        manifest.replace(at, 8, claimed);
        WriteFile(Manifest(), manifest);
        ::unlink(Restored("plain").c_str());
        ASSERT_EQ(Restore().restored, 1u);
        struct stat st {};
        ASSERT_EQ(::stat(Restored("plain").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0755u);
    }
}

}  // namespace
