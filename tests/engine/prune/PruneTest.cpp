#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include "engine/prune/Prune.h"
#include "tests/engine/prune/PruneFixture.h"

namespace {

const char* const kNow = "2026-03-01 12-00-00";

std::vector<std::string> PlanLines(CPruneFixture& f, const CKeepRules& rules) {
    std::vector<CSetPlan> plan;
    EXPECT_TRUE(PlanPrune(*f.catalogue, f.backup, rules, kNow, plan));
    std::vector<std::string> lines;
    for (const CSetPlan& set : plan) lines.push_back(FormatPlanLine(set));
    return lines;
}

// Five sets of the catalogue, one set only on the disk: the plan names each with keep and the rule
// that keeps it, or delete, and never lets go of the newest, a kept one or one it does not know.
TEST(PruneTest, PlanNamesTheRuleThatKeepsEachSet) {
    CPruneFixture f;
    for (const char* stamp : {"2026-01-10 08-00-00", "2026-01-20 08-00-00", "2026-02-01 08-00-00",
                              "2026-02-10 08-00-00", "2026-02-20 08-00-00"})
        f.MakeSet(stamp, 2);
    testsupport::MakeDirs(f.backup + "2026-01-15 08-00-00/DOC");  // put there by someone else
    ASSERT_TRUE(f.catalogue->RecordRun("2026-01-10 08-00-00", ERunOrigin::Kept));

    CKeepRules none;
    EXPECT_EQ(PlanLines(f, none)[1], "2026-01-15 08-00-00  keep (not in the catalogue)");
    EXPECT_EQ(PlanLines(f, none)[2], "2026-01-20 08-00-00  keep (no rule set)");

    CKeepRules rules;
    rules[EKeepRule::Last] = 1;
    rules[EKeepRule::Monthly] = 2;
    EXPECT_EQ(PlanLines(f, rules), (std::vector<std::string>{
                                       "2026-01-10 08-00-00  keep (kept for ever)",
                                       "2026-01-15 08-00-00  keep (not in the catalogue)",
                                       "2026-01-20 08-00-00  keep (monthly)",
                                       "2026-02-01 08-00-00  delete",
                                       "2026-02-10 08-00-00  delete",
                                       "2026-02-20 08-00-00  keep (last, monthly)",
                                   }));
    CKeepRules january;
    january[EKeepRule::Yearly] = 1;
    EXPECT_EQ(PlanLines(f, january).back(), "2026-02-20 08-00-00  keep (yearly)");

    std::vector<CSetPlan> plan;
    ASSERT_TRUE(PlanPrune(*f.catalogue, f.backup, rules, kNow, plan));
    std::vector<std::string> log;
    const CPruneReport report =
        CarryOutPrune(*f.catalogue, f.backup, plan, [&](const std::string& line) { log.push_back(line); });
    EXPECT_EQ(report.deleted, 2u);
    EXPECT_EQ(log, (std::vector<std::string>{"Deleted the backup set 2026-02-01 08-00-00",
                                             "Deleted the backup set 2026-02-10 08-00-00"}));
    EXPECT_EQ(testsupport::FolderNames(f.backup),
              (std::set<std::string>{"2026-01-10 08-00-00", "2026-01-15 08-00-00", "2026-01-20 08-00-00",
                                     "2026-02-20 08-00-00"}));
    EXPECT_EQ(f.Rows("2026-02-10 08-00-00"), 0u);
    EXPECT_EQ(f.Rows("2026-01-20 08-00-00"), 2u);
}

// Rows of sets in another backup folder (a stick not plugged in) are neither pruned nor counted: the
// rules keep the newest sets of this folder, and the other folder's rows stay.
TEST(PruneTest, SetsOfAnotherBackupFolderAreLeftAndNotCounted) {
    CPruneFixture f;
    f.MakeSet("2026-01-01 08-00-00", 1);
    f.MakeSet("2026-01-02 08-00-00", 1);
    for (const char* stamp : {"2026-01-03 08-00-00", "2026-01-04 08-00-00"})
        ASSERT_TRUE(
            f.catalogue->InsertBackupRow({"a.doc", "a.doc", "DOC", "/src/a.doc",
                                          std::string("/media/other/") + stamp + "/DOC/a.doc", stamp, ""}));
    CKeepRules rules;
    rules[EKeepRule::Last] = 1;
    EXPECT_EQ(PlanLines(f, rules), (std::vector<std::string>{
                                       "2026-01-01 08-00-00  delete",
                                       "2026-01-02 08-00-00  keep (last)",
                                       "2026-01-03 08-00-00  keep (not in this backup folder)",
                                       "2026-01-04 08-00-00  keep (not in this backup folder)",
                                   }));
    std::vector<CSetPlan> plan;
    ASSERT_TRUE(PlanPrune(*f.catalogue, f.backup, rules, kNow, plan));
    CarryOutPrune(*f.catalogue, f.backup, plan, [](const std::string&) {});
    EXPECT_EQ(f.Rows("2026-01-04 08-00-00"), 1u);
    EXPECT_EQ(f.Rows("2026-01-02 08-00-00"), 1u);
}

TEST(PruneTest, TheNewestAndALiveSetStay) {
    CPruneFixture f;
    f.MakeSet("2026-01-01 08-00-00", 1);
    f.MakeSet("2026-01-02 08-00-00", 1);
    f.MakeSet("2026-01-03 08-00-00", 1);
    // The middle set's run goes on: its manifest is held.
    const int fd = ::open((f.SetFolder("2026-01-02 08-00-00") + "quillarc-manifest.txt").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    CKeepRules rules;
    rules[EKeepRule::WithinDays] = 1;  // keeps none of them
    EXPECT_EQ(PlanLines(f, rules),
              (std::vector<std::string>{
                  "2026-01-01 08-00-00  delete",
                  "2026-01-02 08-00-00  keep (a backup run is writing it; left as it is)",
                  "2026-01-03 08-00-00  keep (newest)",
              }));
    ::close(fd);
}

// A prune finishes a delete that was cut off before it plans, so the half-deleted set is not
// planned (or kept) as a set.
TEST(PruneTest, FinishesCutOffDeletesFirst) {
    CPruneFixture f;
    f.MakeSet("2026-01-01 08-00-00", 2);
    f.MakeSet("2026-01-02 08-00-00", 2);
    ASSERT_TRUE(f.catalogue->RecordRun("2026-01-01 08-00-00", ERunOrigin::Deleting));
    std::vector<std::string> log;
    ASSERT_TRUE(PruneBackupFolder(*f.catalogue, f.backup, CKeepRules{}, kNow,
                                  [&](const std::string& line) { log.push_back(line); }));
    EXPECT_EQ(log, std::vector<std::string>{"Finished deleting the backup set 2026-01-01 08-00-00"});
    EXPECT_EQ(testsupport::FolderNames(f.backup), std::set<std::string>{"2026-01-02 08-00-00"});
}

}  // namespace
