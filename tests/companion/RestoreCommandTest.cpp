// "-restore --to DIR": a real run's files brought back into another folder, the question about
// existing files answered by the command line, and one summary line at the end.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "companion/CompanionRun.h"
#include "companion/ExitStatus.h"
#include "companion/RestoreCommand.h"
#include "engine/manifest/Manifest.h"
#include "tests/companion/DaemonInProcess.h"
#include "tests/companion/JournalCapture.h"
#include "tests/support/TestSupport.h"

namespace {

using companiontest::CJournalCapture;

class RestoreCommandTest : public companiontest::DaemonInProcess {
protected:
    // The base fixture is set up first, since the rest uses its context and folders. The run is
    // made under the fixed clock, so the tests can work out the set's name from m_fixed, and the
    // target is created here because a missing one makes the command fail.
    void SetUp() override {
        DaemonInProcess::SetUp();
        m_context.clock = &m_fixed;
        ASSERT_EQ(RunStoredBackup(m_context, nullptr).copied, 2);
        testsupport::MakeDirs(To());
    }
    std::string To() const { return m_dir / "to"; }
    // Runs the command with standard error captured; the records' texts without their priority.
    int Restore(std::vector<std::string> args, std::vector<std::string>* lines = nullptr) {
        CJournalCapture capture(m_dir / "stderr");
        const int status = RunRestoreCommand(m_context, args);
        std::vector<std::string> records = capture.Stop();
        // Cuts off "<N>" so that the tests compare plain text; a record without it stays as it is.
        for (std::string& r : records)
            if (r.size() > 3 && r[0] == '<') r = r.substr(3);
        if (lines != nullptr) *lines = records;
        return status;
    }
    testsupport::FixedClock m_fixed;
};

TEST_F(RestoreCommandTest, ExistingFilesAreReplacedKeptOrStopTheRestore) {
    // Restored files go into a folder named after the source folder, so the file in the way must
    // lie in "source" to be met.
    testsupport::MakeDirs(To() + "/source");
    const struct {
        std::vector<std::string> answer;
        int status;
        const char* a;
        const char* summary;
    } cases[] = {
        {{},
         kExitFailed,
         "mine",
         "Nothing restored: 1 files exist in %s already (overwrite them or skip them)"},
        {{"--skip-existing"}, kExitOk, "mine", "Restored 1 of 2 files into %s, 1 existing files kept"},
        {{"--overwrite"}, kExitOk, "a.dat", "Restored 2 of 2 files into %s"},
    };
    // Each round starts from the same state, a.dat with foreign content and no b.dat, so the order
    // of the cases does not matter.
    for (const auto& c : cases) {
        testsupport::WriteFile(To() + "/source/a.dat", "mine");
        ::unlink((To() + "/source/b.dat").c_str());
        std::vector<std::string> args = {"--to", To()};
        args.insert(args.end(), c.answer.begin(), c.answer.end());
        std::vector<std::string> lines;
        EXPECT_EQ(Restore(args, &lines), c.status);
        EXPECT_EQ(testsupport::ReadFile(To() + "/source/a.dat"), c.a);
        // b.dat is in nobody's way, yet it must be absent after the refused restore: one existing
        // file without an answer stops the others too.
        EXPECT_EQ(testsupport::Exists(To() + "/source/b.dat"), c.status == kExitOk);
        std::string summary = c.summary;
        // Each summary holds one "%s". Without any, find would give npos and replace would throw.
        summary.replace(summary.find("%s"), 2, To());
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), summary);
    }
}

TEST_F(RestoreCommandTest, TheFiltersChooseTheFiles) {
    // Filters narrow each other: both files are of type DAT, but no run has the stamp of 2000, so
    // nothing is chosen and the command fails. The last case gives the run's own stamp and gets
    // both files.
    const struct {
        std::vector<std::string> filter;
        int status;
        bool a;
        bool b;
    } cases[] = {
        {{"--name", "a."}, kExitOk, true, false},
        {{"--type", "DAT", "--stamp", "2000-01-01 00-00-00"}, kExitFailed, false, false},
        {{"--stamp", FormatLocalTime(m_fixed.Now(), kStampFormat)}, kExitOk, true, true},
    };
    for (const auto& c : cases) {
        // Removes what the case before restored, or its files would pass for this one's.
        for (const char* n : {"/source/a.dat", "/source/b.dat"}) ::unlink((To() + n).c_str());
        std::vector<std::string> args = {"--to", To()};
        args.insert(args.end(), c.filter.begin(), c.filter.end());
        EXPECT_EQ(Restore(args), c.status);
        EXPECT_EQ(testsupport::Exists(To() + "/source/a.dat"), c.a);
        EXPECT_EQ(testsupport::Exists(To() + "/source/b.dat"), c.b);
    }
}

TEST_F(RestoreCommandTest, WrongArgumentsAreUsageErrorsAndABadFolderFails) {
    // The first five are refused for their form: no value, a relative folder, two answers at once,
    // an unknown option, no --to. The last two are well formed but name a folder that is missing
    // and the backup folder itself, so they fail with the other status.
    const struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"--to"}, kExitUsage},
        {{"--to", "relative"}, kExitUsage},
        {{"--to", "/x", "--overwrite", "--skip-existing"}, kExitUsage},
        {{"--to", "/x", "--bogus"}, kExitUsage},
        {{"--stamp", "x"}, kExitUsage},
        {{"--to", m_dir / "missing"}, kExitFailed},
        {{"--to", m_dir / "backup"}, kExitFailed},
    };
    for (const auto& c : cases) EXPECT_EQ(Restore(c.args), c.status) << c.args.back();
    // The command must not create the missing target on its way to failing.
    EXPECT_FALSE(testsupport::Exists(m_dir / "missing"));
}

}  // namespace

namespace {

// A run's manifest keeps each source's mode, owner, group and time, for a restore from a disk that
// lost them.
TEST_F(RestoreCommandTest, TheRunsManifestKeepsTheSourcesMetadata) {
    std::vector<CManifestEntry> entries;
    const std::string set = m_dir / "backup/" + FormatLocalTime(m_fixed.Now(), kStampFormat) + "/";
    ReadManifest(
        set, FormatLocalTime(m_fixed.Now(), kStampFormat),
        [&](const CManifestEntry& e) { entries.push_back(e); }, nullptr);
    ASSERT_EQ(entries.size(), 2u);
    for (const CManifestEntry& e : entries) {
        struct stat st {};
        // The sources have not been touched since the run in SetUp, so what stat says now is what
        // the manifest must hold.
        ASSERT_EQ(::stat(e.row.filePath.c_str(), &st), 0);
        EXPECT_TRUE(e.hasMetadata && e.metadata.hasOwner) << e.row.filePath;
        // The time is one number of nanoseconds: 2 seconds and 5 nanoseconds make 2000000005. The
        // mode is compared whole, with the file type bits in st_mode.
        EXPECT_EQ(e.metadata,
                  (CSourceMetadata{st.st_mode, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec, true,
                                   st.st_uid, st.st_gid}));
    }
}

}  // namespace
