// Hidden temporaries that killed runs leave on file systems without unnamed files are removed by a
// later check, and only those whose writer is known to be gone.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "engine/manifest/StaleTemporaries.h"
#include "engine/manifest/Verify.h"
#include "engine/run/BackupRun.h"
#include "platform/FileOps.h"
#include "platform/StagedCopy.h"
#include "platform/TemporaryOwner.h"
#include "tests/engine/run/ScriptedHost.h"
#include "tests/support/LoopMount.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

namespace {

constexpr const char* kStamp = "2008-06-02 07-37-18";

std::set<std::string> Temporaries(const std::string& folder) {
    std::set<std::string> out;
    for (const std::string& name : FolderNames(folder))
        if (name.starts_with(".quillarc.")) out.insert(name);
    return out;
}

// A process that stages one copy into `folder` and leaves it unnamed: it ends at once, as a killed
// run does, or stays alive until Release().
class CStagingChild {
public:
    CStagingChild(const std::string& source, const std::string& folder, const std::string& hint,
                  bool allowUnnamed, bool stayAlive) {
        int ready[2], release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            const CTargetFolder target(folder);
            CStagedCopy copy;
            const bool staged = copy.Stage(source, target, false, hint, allowUnnamed).ok();
            const char byte = staged ? 1 : 0;
            (void)!::write(ready[1], &byte, 1);
            char none;
            if (stayAlive) (void)!::read(release[0], &none, 1);
            ::_exit(0);  // without the destructor that would discard the copy
        }
        ::close(ready[1]);
        ::close(release[0]);
        m_release = release[1];
        char byte = 0;
        m_staged = m_pid > 0 && ::read(ready[0], &byte, 1) == 1 && byte == 1;
        ::close(ready[0]);
        if (!stayAlive) Release();
    }
    ~CStagingChild() { Release(); }
    bool staged() const { return m_staged; }
    void Release() {
        if (m_release >= 0) ::close(m_release);
        m_release = -1;
        if (m_pid > 0) ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    int m_release = -1;
    bool m_staged = false;
};

// This process's temporary name for `base`, its identity's hex digits at [at, at + count) changed.
std::string OwnName(const std::string& base, std::size_t at = 0, std::size_t count = 0) {
    std::string tag = OwnTemporaryTag();
    for (std::size_t i = at; i < at + count; ++i) tag[i] = tag[i] == '0' ? '1' : '0';
    return ".quillarc." + base + ".Ab12Cd." + tag + ".tmp";
}

TEST(StaleTemporariesTest, OnlyTemporariesOfRunsThatAreGoneAreRemoved) {
    if (OwnTemporaryTag().empty()) GTEST_SKIP() << "this machine has no identity to put into names";
    TempDir tmp;
    const std::string source = tmp / "a.doc";
    WriteFile(source, "alpha");
    const std::string backup = tmp / "backup";
    const std::string folder = backup + "/" + kStamp + "/DOC";
    MakeDirs(folder);
    WriteFile(folder + "/a.doc", "alpha");

    // A name of the greatest length stays within what a file system takes.
    CStagingChild killed(source, folder, std::string(300, 'n') + ".doc", false, false);
    ASSERT_TRUE(killed.staged());
    const std::set<std::string> deadOnes = Temporaries(folder);
    ASSERT_EQ(deadOnes.size(), 1u);
    EXPECT_LE(deadOnes.begin()->size(), 255u);
    EXPECT_TRUE(deadOnes.begin()->ends_with(".tmp"));

    CStagingChild running(source, folder, "b.doc", false, true);
    ASSERT_TRUE(running.staged());
    const std::string earlierBoot = OwnName("c.doc", 13, 12);
    const std::set<std::string> kept = {
        OwnName("d.doc"),              // this very process
        OwnName("e.doc", 1, 24),       // another machine, so another boot too
        ".quillarc.f.doc.Ab12Cd.tmp",  // no writer named
    };
    for (const std::string& name : kept) WriteFile(folder + "/" + name, "part");
    WriteFile(folder + "/" + earlierBoot, "part");
    std::set<std::string> alive = Temporaries(folder);
    for (const std::string& name : deadOnes) alive.erase(name);
    alive.erase(earlierBoot);
    ASSERT_EQ(alive.size(), kept.size() + 1);

    std::vector<std::string> log;
    const CVerifyReport report = VerifySets(
        backup, "", nullptr, [&](const std::string& l) { log.push_back(l); }, nullptr, nullptr);
    EXPECT_EQ(report.temporariesRemoved, 2u);
    EXPECT_EQ(Temporaries(folder), alive);
    EXPECT_TRUE(Exists(folder + "/a.doc"));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "Removed 2 temporary files that cut-off runs left in " + backup + "/");

    // Once its run has ended, the live one's temporary goes too.
    running.Release();
    EXPECT_EQ(RemoveStaleTemporaries(backup + "/", nullptr), 1u);
    EXPECT_EQ(Temporaries(folder), kept);
}

// On an exFAT stick staged copies have hidden names; a killed run's is removed, a live one's kept.
TEST(StaleTemporariesTest, OnExfatAKilledRunsTemporaryGoesAndALiveOnesStays) {
    if (OwnTemporaryTag().empty()) GTEST_SKIP() << "this machine has no identity to put into names";
    CLoopMount stick(CLoopMount::Kind::Exfat, 48 << 20);
    if (!stick.ok()) GTEST_SKIP() << "no exFAT file system here: " << stick.why();
    TempDir tmp;
    const std::string source = tmp / "a.doc";
    WriteFile(source, std::string(100000, 'a'));
    const std::string folder = stick.path() + "/" + kStamp + "/DOC";
    MakeDirs(folder);

    CStagingChild killed(source, folder, "a.doc", true, false);
    ASSERT_TRUE(killed.staged());
    const std::set<std::string> dead = Temporaries(folder);
    ASSERT_EQ(dead.size(), 1u) << "a staged copy on exFAT has a hidden name";
    CStagingChild running(source, folder, "b.doc", true, true);
    ASSERT_TRUE(running.staged());
    std::set<std::string> alive = Temporaries(folder);
    alive.erase(*dead.begin());
    ASSERT_EQ(alive.size(), 1u);

    EXPECT_EQ(RemoveStaleTemporaries(stick.path() + "/", nullptr), 1u);
    EXPECT_EQ(Temporaries(folder), alive);
    running.Release();
    EXPECT_EQ(RemoveStaleTemporaries(stick.path() + "/", nullptr), 1u);
    EXPECT_TRUE(Temporaries(folder).empty());
}

// The next run onto the stick clears what a killed run left there before it copies anything.
TEST(StaleTemporariesTest, ARunOntoExfatRemovesAKilledRunsTemporaryFirst) {
    if (OwnTemporaryTag().empty()) GTEST_SKIP() << "this machine has no identity to put into names";
    TempDir tmp;
    EXPECT_TRUE(TakesUnnamedFiles(tmp.path()));
    CLoopMount stick(CLoopMount::Kind::Exfat, 48 << 20);
    if (!stick.ok()) GTEST_SKIP() << "no exFAT file system here: " << stick.why();
    EXPECT_FALSE(TakesUnnamedFiles(stick.path()));
    const std::string src = tmp / "src";
    MakeDirs(src);
    WriteFile(src + "/a.doc", std::string(100000, 'a'));
    const std::string folder = stick.path() + "/" + kStamp + "/DOC";
    MakeDirs(folder);
    CStagingChild killed(src + "/a.doc", folder, "a.doc", true, false);
    ASSERT_TRUE(killed.staged());
    ASSERT_EQ(Temporaries(folder).size(), 1u);

    runtest::CScriptedHost host;
    host.backupFolder = stick.path();
    host.rows = {src};
    host.entries = {{"Word documents (*.doc)", true}};
    CBackupRunOptions options;
    options.cataloguePath = tmp / "db.sqlite";
    ASSERT_TRUE(TakeRunLock());
    EXPECT_TRUE(BackupThreadProc(host, options).Complete());
    EXPECT_TRUE(Temporaries(folder).empty());
}

}  // namespace
