// The prune's switches from outside: what -prune, -list-sets, -keep-set and -delete-set print, what
// they delete, and that a bad rule or a held lock deletes nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/catalogue/Catalogue.h"
#include "engine/manifest/Manifest.h"
#include "service/LockFile.h"
#include "settings/ProfileFile.h"
#include "tests/e2e/daemon/DaemonFixture.h"

namespace {

// Four small backup sets are built on disk and in the catalogue, then ArkelleService runs as a
// separate process and its exit status, its text and the set folders left on disk are compared
// with what the rules call for. Rules reach the child through Support.ini, so SetKey has to come
// before the Run it is meant for. The stamps ascend, so kSets[3] is the newest, and the sorted
// std::set of folder names is in order of time as well. Run waits for the child, so Sets()
// afterwards shows the finished result.
const std::vector<std::string> kSets = {"2026-01-01 08-00-00", "2026-01-02 08-00-00", "2026-01-03 08-00-00",
                                        "2026-01-04 08-00-00"};

class PruneSwitches : public DaemonFixture {
protected:
    // A set consists of a folder with a manifest, a recorded run and a catalogue row for each
    // copy. A failed ASSERT here keeps the test body from running on half-built sets. The
    // catalogue is closed when SetUp returns, before a child opens it.
    void SetUp() override {
        DaemonFixture::SetUp();
        MakeSourceTree(3);
        std::unique_ptr<CCatalogue> catalogue = CCatalogue::Open(workDir + "/db.sqlite");
        ASSERT_TRUE(catalogue);
        for (const std::string& stamp : kSets) {
            const std::string set = backupDir + "/" + stamp + "/";
            testsupport::MakeDirs(set + "DAT");
            testsupport::WriteFile(set + kManifestFileName, std::string(kManifestHeader) + "\n");
            ASSERT_TRUE(catalogue->RecordRun(stamp, ERunOrigin::Run));
            for (const char* name : {"a.dat", "b.dat"}) {
                // Two copies of 1500 bytes make 3000 bytes a set, the "3.0 kB" expected in the
                // listings.
                testsupport::WriteFile(set + "DAT/" + name, std::string(1500, 'x'));
                ASSERT_TRUE(catalogue->InsertBackupRow(
                    {name, name, "DAT", "/src/" + std::string(name), set + "DAT/" + name, stamp, ""}));
            }
        }
    }
    // The ASSERT leaves just this helper, not the calling test, but the failure is still recorded
    // against that test.
    void SetKey(const char* key, const std::string& value) {
        CProfileFile profile(appDir + "/Support.ini");
        profile.SetSection("Support");
        ASSERT_TRUE(profile.WriteString(key, value));
    }
    struct Outcome {
        int exitStatus = -1;
        std::string output;
    };
    Outcome Run(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {appDir + "/ArkelleService"};
        argv.insert(argv.end(), args.begin(), args.end());
        child = std::make_unique<CChildProcess>();
        EXPECT_TRUE(child->Start(argv, ChildEnvironment(), workDir));
        Outcome outcome;
        outcome.exitStatus = child->WaitExit(30000).value_or(-1);
        outcome.output = child->Output();
        return outcome;
    }
    // Read from the disk and not from the catalogue, so a set that is reported as deleted but
    // still present is noticed.
    std::set<std::string> Sets() const { return testsupport::FolderNames(backupDir); }
};

TEST_F(PruneSwitches, PlanKeepDeleteAndList) {
    // Keeping the last 2 of four sets marks 01-03 and 01-04 as kept and leaves 01-01 and 01-02 to
    // be deleted. The dry run prints that plan and all four folders stay.
    SetKey("KeepLast", "2");
    const Outcome dry = Run({"-prune", "--dry-run"});
    EXPECT_EQ(dry.exitStatus, 0) << dry.output;
    for (const char* line : {"2026-01-01 08-00-00  delete\n", "2026-01-02 08-00-00  delete\n",
                             "2026-01-03 08-00-00  keep (last)\n", "2026-01-04 08-00-00  keep (last)\n"})
        EXPECT_NE(dry.output.find(line), std::string::npos) << dry.output;
    EXPECT_EQ(Sets().size(), 4u);

    // The mark is stored by one process and obeyed by the next. The oldest set now stays in
    // addition to the two newest, so this prune deletes 01-02 alone.
    EXPECT_EQ(Run({"-keep-set", kSets[0]}).exitStatus, 0);
    const Outcome pruned = Run({"-prune"});
    EXPECT_EQ(pruned.exitStatus, 0) << pruned.output;
    EXPECT_NE(pruned.output.find("2026-01-01 08-00-00  keep (kept for ever)"), std::string::npos);
    EXPECT_NE(pruned.output.find("Deleted the backup set 2026-01-02 08-00-00"), std::string::npos);
    EXPECT_EQ(Sets(), (std::set<std::string>{kSets[0], kSets[2], kSets[3]}));

    const Outcome list = Run({"-list-sets"});
    EXPECT_EQ(list.exitStatus, 0) << list.output;
    // Two copies, both size columns at 3.0 kB, and the mark from -keep-set; a set without the mark
    // shows "-" in that place.
    EXPECT_NE(list.output.find("2026-01-01 08-00-00           2      3.0 kB      3.0 kB  kept"),
              std::string::npos)
        << list.output;
    EXPECT_NE(list.output.find("2026-01-03 08-00-00           2      3.0 kB      3.0 kB  -"),
              std::string::npos);
    EXPECT_EQ(list.output.find("2026-01-02"), std::string::npos);

    // Naming a set outright deletes it even though it is marked as kept: the mark holds against
    // -prune, not against -delete-set.
    const Outcome deleted = Run({"-delete-set", kSets[0]});
    EXPECT_EQ(deleted.exitStatus, 0) << deleted.output;
    EXPECT_NE(deleted.output.find("Deleted the backup set 2026-01-01 08-00-00 (2 copies, 3.0 kB freed)"),
              std::string::npos)
        << deleted.output;
    EXPECT_EQ(Sets(), (std::set<std::string>{kSets[2], kSets[3]}));
}

TEST_F(PruneSwitches, WrongStampsAndMissingSets) {
    // A set of another backup folder: its rows name copies that are still there.
    {
        // The inner block closes the catalogue before the first child starts. Only a row is added,
        // with no folder under backupDir, so the set is known to the catalogue but cannot be found
        // in the backup folder.
        std::unique_ptr<CCatalogue> catalogue = CCatalogue::Open(workDir + "/db.sqlite");
        ASSERT_TRUE(catalogue);
        ASSERT_TRUE(catalogue->InsertBackupRow({"c.dat", "c.dat", "DAT", "/src/c.dat",
                                                "/media/other/2026-01-05 08-00-00/DAT/c.dat",
                                                "2026-01-05 08-00-00", ""}));
    }
    struct Case {
        std::vector<std::string> args;
        int exitStatus;
        const char* says;
    };
    // An argument that is not a stamp exits 2, and a well-formed stamp that cannot be acted on
    // exits 1. The "../" case ends in a real stamp, so the whole argument has to match, not just
    // its tail.
    const Case cases[] = {
        {{"-delete-set", "yesterday"}, 2, "not a backup stamp (YYYY-MM-DD HH-MM-SS): yesterday"},
        {{"-keep-set", "../2026-01-01 08-00-00"}, 2, "not a backup stamp"},
        {{"-delete-set", "2020-01-01 00-00-00"}, 1, "there is no backup set 2020-01-01 00-00-00"},
        {{"-delete-set", "2026-01-05 08-00-00"}, 1, "is not in the backup folder"},
        {{"-prune", "--now"}, 2, "-prune takes only --dry-run"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = Run(c.args);
        EXPECT_EQ(outcome.exitStatus, c.exitStatus) << outcome.output;
        EXPECT_NE(outcome.output.find(c.says), std::string::npos) << outcome.output;
    }
    EXPECT_EQ(Sets().size(), 4u);
    std::unique_ptr<CCatalogue> catalogue = CCatalogue::Open(workDir + "/db.sqlite");
    int rows = 0;
    // The refused -delete-set must leave the row alone, since it is the record of a copy kept
    // elsewhere.
    ASSERT_TRUE(catalogue->ReadBackupPaths("2026-01-05 08-00-00", [&](const std::string&) { ++rows; }));
    EXPECT_EQ(rows, 1);
}

TEST_F(PruneSwitches, BadRulesDeleteNothing) {
    // One value below the range, one that is no number and one above 100000.
    for (const char* value : {"-3", "many", "1000000000000"}) {
        // This rule is valid and by itself would delete three of the four sets. That all four stay
        // shows that one bad rule stops the whole prune.
        SetKey("KeepLast", "1");
        SetKey("KeepMonthly", value);
        const Outcome outcome = Run({"-prune"});
        EXPECT_EQ(outcome.exitStatus, 1) << outcome.output;
        EXPECT_NE(
            outcome.output.find(std::string("KeepMonthly in Support.ini must be a whole number from 0 to "
                                            "100000, not \"") +
                                value + "\""),
            std::string::npos)
            << outcome.output;
        EXPECT_NE(outcome.output.find("nothing was deleted"), std::string::npos);
        EXPECT_EQ(Sets().size(), 4u);
    }
}

// A run (or another prune) holds the lock: the prune stops with a message and deletes nothing.
TEST_F(PruneSwitches, APruneDuringARunStops) {
    // Without the lock this rule would delete three sets, so the count at the end does depend on
    // the refusal.
    SetKey("KeepLast", "1");
    // Held by the test process through both commands, so each child finds it taken by another
    // process.
    CLockFile lock(LockPath());
    ASSERT_TRUE(lock.TryAcquire());
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-prune"}, std::vector<std::string>{"-delete-set", kSets[0]}}) {
        const Outcome outcome = Run(args);
        EXPECT_EQ(outcome.exitStatus, 1) << outcome.output;
        EXPECT_NE(outcome.output.find("a backup run or another prune holds"), std::string::npos)
            << outcome.output;
    }
    EXPECT_EQ(Sets().size(), 4u);
}

// -backup-now prunes after its run, while it still holds the lock.
TEST_F(PruneSwitches, BackupNowPrunesAfterItsRun) {
    SetKey("KeepLast", "2");
    const Outcome outcome = Run({"-backup-now"});
    EXPECT_EQ(outcome.exitStatus, 0) << outcome.output;
    const std::set<std::string> sets = Sets();
    // The run adds a fifth set, and keeping the last 2 leaves that one and kSets[3]. Had the prune
    // gone before the run, three sets would remain. The ASSERT also guards the *sets.begin() below
    // against an empty set.
    ASSERT_EQ(sets.size(), 2u) << outcome.output;
    EXPECT_EQ(*sets.begin(), kSets[3]);
    for (const std::string& stamp : {kSets[0], kSets[1], kSets[2]})
        EXPECT_NE(outcome.output.find("Deleted the backup set " + stamp), std::string::npos)
            << outcome.output;
}

}  // namespace

namespace {

// A backup disk without room for the run's copies: -backup-now stops before copying, says how much
// it needed, and exits 1; nothing of the earlier sets goes without PruneWhenFull.
TEST_F(PruneSwitches, BackupNowStopsWhenTheCopiesDoNotFit) {
    // A small file system of its own can be filled without touching the real disk. Mounting needs
    // rights that the test process may lack, hence the skip.
    testsupport::TmpfsMount disk("1M");
    if (!disk.ok()) GTEST_SKIP() << "cannot mount a tmpfs here";
    SetKey("BackupFolder", disk.path());
    // The disk has to be full before the child starts, because the run compares its need with the
    // free space before it copies.
    disk.Fill();
    const Outcome outcome = Run({"-backup-now"});
    EXPECT_EQ(outcome.exitStatus, 1) << outcome.output;
    EXPECT_NE(outcome.output.find("Not enough space in the backup folder: "), std::string::npos)
        << outcome.output;
    // A failure reported for a single file would mean that copying had begun. The filler must also
    // still be there, as nothing may be removed to make room.
    EXPECT_EQ(outcome.output.find(" Copy Failed"), std::string::npos) << outcome.output;
    EXPECT_EQ(testsupport::FolderNames(disk.path()).count(".filler"), 1u);
}

}  // namespace
