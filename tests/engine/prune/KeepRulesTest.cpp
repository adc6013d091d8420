#include <gtest/gtest.h>

#include "engine/prune/KeepRules.h"
#include "tests/support/TestSupport.h"

namespace {

// Wednesday of the first ISO week of 2026, which begins on Monday 2025-12-29; the sets run from
// there across the turn of the year, a month end and the start of February.
const std::vector<std::string> kStamps = {
    "2025-12-31 23-30-00",  // 2025-12, 2026-W01
    "2026-01-01 08-00-00",  // 2026-01, W01
    "2026-01-01 20-00-00",  // newest of 2026-01-01
    "2026-01-04 10-00-00",  // Sunday: newest of W01
    "2026-01-05 10-00-00",  // Monday: W02, newest of January
    "2026-02-01 10-00-00",  // Sunday: W05, the newest set
};

struct CRulesCase {
    const char* name;
    std::vector<std::string> values;  // KeepLast, Daily, Weekly, Monthly, Yearly, WithinDays
    const char* now;
    std::vector<std::string> kept;
};

class RulesTable : public ::testing::TestWithParam<CRulesCase> {};

TEST_P(RulesTable, KeepsTheSetsOfEachRule) {
    const CRulesCase& c = GetParam();
    CKeepRules rules;
    std::vector<std::string> problems;
    ASSERT_TRUE(ParseKeepRules(c.values, rules, problems));
    const std::vector<unsigned> bits = RulesKeeping(rules, kStamps, c.now);
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < kStamps.size(); ++i)
        if (bits[i] != 0) kept.push_back(kStamps[i]);
    EXPECT_EQ(kept, c.kept);
}

INSTANTIATE_TEST_SUITE_P(
    Stamps, RulesTable,
    ::testing::Values(
        CRulesCase{"none", {"", "", "", "", "", ""}, "2026-02-03 09-00-00", {}},
        CRulesCase{"last2", {"2"}, "2026-02-03 09-00-00", {"2026-01-05 10-00-00", "2026-02-01 10-00-00"}},
        // Four days with sets: of the first of January only its later set.
        CRulesCase{
            "daily4",
            {"", "4"},
            "2026-02-03 09-00-00",
            {"2026-01-01 20-00-00", "2026-01-04 10-00-00", "2026-01-05 10-00-00", "2026-02-01 10-00-00"}},
        // The last day of 2025 is in the first week of 2026: that week's newest set is of January.
        CRulesCase{"weekly3",
                   {"", "", "3"},
                   "2026-02-03 09-00-00",
                   {"2026-01-04 10-00-00", "2026-01-05 10-00-00", "2026-02-01 10-00-00"}},
        CRulesCase{"monthly3",
                   {"", "", "", "3"},
                   "2026-02-03 09-00-00",
                   {"2025-12-31 23-30-00", "2026-01-05 10-00-00", "2026-02-01 10-00-00"}},
        CRulesCase{"yearly5",
                   {"", "", "", "", "5"},
                   "2026-02-03 09-00-00",
                   {"2025-12-31 23-30-00", "2026-02-01 10-00-00"}},
        // Thirty calendar days before 09:00 on the third of February is 09:00 on the fourth of January.
        CRulesCase{"within30",
                   {"", "", "", "", "", "30"},
                   "2026-02-03 09-00-00",
                   {"2026-01-04 10-00-00", "2026-01-05 10-00-00", "2026-02-01 10-00-00"}},
        CRulesCase{"within2", {"", "", "", "", "", "2"}, "2026-02-03 09-00-00", {"2026-02-01 10-00-00"}},
        // A mix keeps what any of its rules keeps.
        CRulesCase{"last1AndMonthly2AndYearly2",
                   {"1", "", "", "2", "2"},
                   "2026-02-03 09-00-00",
                   {"2025-12-31 23-30-00", "2026-01-05 10-00-00", "2026-02-01 10-00-00"}},
        CRulesCase{"moreThanThereAre",
                   {"", "100", "", "", "", ""},
                   "2026-02-03 09-00-00",
                   {"2025-12-31 23-30-00", "2026-01-01 20-00-00", "2026-01-04 10-00-00",
                    "2026-01-05 10-00-00", "2026-02-01 10-00-00"}}),
    [](const auto& p) { return std::string(p.param.name); });

// The night the clocks go back (2026-10-25 in Europe) has an hour twice, and the night they go
// forward one missing; the stamps are local time, so a set late in the evening stays in its own day
// (in UTC 00-30 of the 26th is still the 25th) and days count in wall-clock time.
TEST(KeepRulesTest, DaysFollowLocalTimeAcrossDaylightSavingChanges) {
    testsupport::ScopedTimeZone zone("Europe/Berlin");
    const std::vector<std::string> stamps = {"2026-03-29 01-45-00", "2026-03-29 03-30-00",
                                             "2026-10-25 02-30-00", "2026-10-25 23-30-00",
                                             "2026-10-26 00-30-00"};
    CKeepRules daily;
    daily[EKeepRule::Daily] = 3;
    EXPECT_EQ(RulesKeeping(daily, stamps, "2026-10-27 00-00-00"), (std::vector<unsigned>{0, 2, 0, 2, 2}));
    // A day after 02-30 on the 30th of March is 02-30 on the 29th, not 01-30 (24 hours before).
    CKeepRules within;
    within[EKeepRule::WithinDays] = 1;
    EXPECT_EQ(RulesKeeping(within, stamps, "2026-03-30 02-30-00"),
              (std::vector<unsigned>{0, 32, 32, 32, 32}));
}

TEST(KeepRulesTest, IsoWeeksAtYearEnds) {
    const std::pair<const char*, const char*> cases[] = {
        {"2020-12-31 00-00-00", "2020-W53"}, {"2021-01-03 00-00-00", "2020-W53"},
        {"2021-01-04 00-00-00", "2021-W01"}, {"2024-12-30 00-00-00", "2025-W01"},
        {"2027-01-01 00-00-00", "2026-W53"}, {"2026-06-15 12-00-00", "2026-W25"},
    };
    for (const auto& [stamp, week] : cases) EXPECT_EQ(IsoWeekOf(stamp), week) << stamp;
}

TEST(KeepRulesTest, RefusesValuesThatAreNoCount) {
    const char* const bad[] = {"abc", "-1", "1.5", "1e3", "+3", "100001", "99999999999999999999", "7 sets"};
    for (const char* value : bad) {
        CKeepRules rules;
        std::vector<std::string> problems;
        EXPECT_FALSE(ParseKeepRules({"2", value}, rules, problems)) << value;
        ASSERT_EQ(problems.size(), 1u) << value;
        EXPECT_EQ(problems[0],
                  std::string("KeepDaily in Support.ini must be a whole number from 0 to 100000, not \"") +
                      value + "\"");
    }
    CKeepRules rules;
    std::vector<std::string> problems;
    EXPECT_TRUE(ParseKeepRules({"0", "100000", "", "007"}, rules, problems));
    EXPECT_EQ(rules[EKeepRule::Last], 0u);
    EXPECT_EQ(rules[EKeepRule::Daily], 100000u);
    EXPECT_EQ(rules[EKeepRule::Monthly], 7u);
}

TEST(KeepRulesTest, ReadsTheSupportSection) {
    testsupport::TempDir app;
    testsupport::WriteFile(app / "Support.ini",
                           "[Other]\nKeepLast=9\n[Support]\nkeeplast = 4\nKeepWeekly=\"2\"\nKeepYearly=x\n");
    CKeepRules rules;
    std::vector<std::string> problems;
    EXPECT_FALSE(ReadKeepRules(app.path(), rules, problems));
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("KeepYearly"), std::string::npos);
    testsupport::WriteFile(app / "Support.ini", "[Support]\nkeeplast = 4\nKeepWeekly=\"2\"\n");
    problems.clear();
    ASSERT_TRUE(ReadKeepRules(app.path(), rules, problems));
    EXPECT_EQ(rules[EKeepRule::Last], 4u);
    EXPECT_EQ(rules[EKeepRule::Weekly], 2u);
    EXPECT_TRUE(rules.AnySet());
}

}  // namespace
