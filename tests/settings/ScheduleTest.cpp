/*
 * Checks how a schedule is read from the registry hive and how the next run is worked out from it.
 * ReadStoredSchedule turns stored texts into a kind, a time and a date; NextScheduledSlot takes
 * such a schedule and a moment and gives the next run strictly after it, or nothing. The
 * schedule's times are local while the tables state moments in UTC, so the tests set a time zone
 * before they ask. Longer walks feed each slot back in as the next starting moment, across both
 * clock changes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "settings/Registry.h"
#include "settings/Schedule.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

namespace {

// "YYYY-MM-DD HH:MM:SS" read as UTC, so the table states each moment without any zone rules.
TimeSeconds Utc(const char* text) {
    std::tm tm{};
    const char* end = strptime(text, "%Y-%m-%d %H:%M:%S", &tm);
    EXPECT_TRUE(end != nullptr && *end == '\0') << text;
    // timegm reads the fields as UTC whatever zone is set, so this also works while a test runs
    // under Berlin time; mktime would use the local zone.
    return static_cast<TimeSeconds>(timegm(&tm));
}

TEST(StoredSchedule, ReaderDefaults) {
    TempDir dir;
    const CRegistryHive hive(dir / "registry");
    CStoredSchedule s = ReadStoredSchedule(hive);
    EXPECT_EQ(s.kind, -1);
    EXPECT_EQ(s.time, "00:00:00");
    EXPECT_EQ(s.rawDate, "");
    EXPECT_EQ(s.date, "2008-01-01");

    const struct {
        const char* times;
        int kind;
    } kinds[] = {{"2", 2}, {"-1", -1}, {"0", 0}, {"abc", 0}, {" 1x", 1}, {"", -1}};
    // Text without leading digits reads as 0, which is the hourly kind, but an empty text counts
    // as absent and gives -1.
    for (const auto& k : kinds) {
        ASSERT_TRUE(hive.WriteRegString(kConfigKey, "BackupTimes", k.times));
        EXPECT_EQ(ReadStoredSchedule(hive).kind, k.kind) << k.times;
    }
    hive.WriteRegString(kConfigKey, "BackupTime", "13:14:15");
    hive.WriteRegString(kConfigKey, "BackupDate", "7");
    s = ReadStoredSchedule(hive);
    EXPECT_EQ(s.time, "13:14:15");
    EXPECT_EQ(s.rawDate, "7");
    EXPECT_EQ(s.date, "7");
}

TEST(StoredSchedule, WeekdayEncoding) {
    // The index counts from Monday as 0, the stored number from Sunday as 0. Index 6 wraps to "0"
    // and the others add one; INT32_MAX must give 2147483648, so the sum needs more than a signed
    // 32-bit integer.
    const std::pair<int, const char*> toStored[] = {{-1, "0"}, {0, "1"}, {1, "2"},
                                                    {5, "6"},  {6, "0"}, {INT32_MAX, "2147483648"}};
    for (const auto& [index, stored] : toStored) EXPECT_EQ(WeekdayIndexToStored(index), stored) << index;
    // Both 0 and 7 mean Sunday and give 6; 1 to 6 go down by one, and numbers outside 0 to 7 give
    // -1.
    const std::pair<int, int> toIndex[] = {{0, 6},  {1, 0},   {6, 5},     {7, 6},          {8, -1},
                                           {9, -1}, {-1, -1}, {2026, -1}, {INT32_MIN, -1}, {INT32_MAX, -1}};
    for (const auto& [number, index] : toIndex) EXPECT_EQ(StoredWeekdayToIndex(number), index) << number;
}

struct SlotCase {
    const char* name;
    // 0 runs every hour, 1 every day and 2 every week; -1 and 3 give no slot.
    int kind;
    const char* time;
    const char* rawDate;  // empty: the date reads as its default
    const char* after;    // UTC
    const char* next;     // UTC, or nullptr for no slot
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const SlotCase& c, std::ostream* os) {
    *os << c.name;
}

// Europe/Berlin: UTC+1 in winter, UTC+2 in summer. In 2026 the clocks go from 02:00 to 03:00 on
// 29 March (at 01:00 UTC) and from 03:00 back to 02:00 on 25 October (at 01:00 UTC).
const SlotCase kSlotCases[] = {
    // Every hour.
    {"HourlyStartInFuture", 0, "10:15:00", "2026-06-01", "2026-05-01 00:00:00", "2026-06-01 08:15:00"},
    {"HourlyAtStartTakesNextHour", 0, "10:15:00", "2026-06-01", "2026-06-01 08:15:00", "2026-06-01 09:15:00"},
    {"HourlyMissedSlotsSkipped", 0, "00:00:00", "", "2026-06-01 08:20:00", "2026-06-01 09:00:00"},
    {"HourlyKeepsMinuteAndSecond", 0, "07:42:09", "2008-01-01", "2026-01-15 12:00:00", "2026-01-15 12:42:09"},
    {"HourlyIntoGap", 0, "00:30:00", "2026-03-28", "2026-03-29 00:45:00", "2026-03-29 01:00:00"},
    {"HourlyAfterGap", 0, "00:30:00", "2026-03-28", "2026-03-29 01:00:00", "2026-03-29 01:30:00"},
    {"HourlyStartInGap", 0, "02:30:00", "2026-03-29", "2026-03-01 00:00:00", "2026-03-29 01:00:00"},
    {"HourlyRepeatedHourFirst", 0, "00:30:00", "2026-10-24", "2026-10-25 00:10:00", "2026-10-25 00:30:00"},
    {"HourlyRepeatedHourOnce", 0, "00:30:00", "2026-10-24", "2026-10-25 00:30:00", "2026-10-25 02:30:00"},
    // Every day.
    {"DailyStartInFuture", 1, "06:00:00", "2026-07-01", "2026-01-01 00:00:00", "2026-07-01 04:00:00"},
    {"DailyLaterToday", 1, "06:00:00", "2008-01-01", "2026-07-10 03:00:00", "2026-07-10 04:00:00"},
    {"DailyMissedTakesTomorrow", 1, "06:00:00", "2008-01-01", "2026-07-10 05:00:00", "2026-07-11 04:00:00"},
    {"DailyAtSlotTakesTomorrow", 1, "06:00:00", "2008-01-01", "2026-07-10 04:00:00", "2026-07-11 04:00:00"},
    {"DailyDefaultDate", 1, "23:59:59", "", "2026-01-31 23:00:00", "2026-02-01 22:59:59"},
    {"DailyInGap", 1, "02:30:00", "2026-01-01", "2026-03-28 02:00:00", "2026-03-29 01:00:00"},
    {"DailyRepeatedHourFirst", 1, "02:30:00", "2026-01-01", "2026-10-24 12:00:00", "2026-10-25 00:30:00"},
    {"DailyRepeatedHourOnce", 1, "02:30:00", "2026-01-01", "2026-10-25 00:30:00", "2026-10-26 01:30:00"},
    {"DailyLeapDay", 1, "12:00:00", "2028-02-29", "2027-01-01 00:00:00", "2028-02-29 11:00:00"},
    // Every week (3 June 2026 is a Wednesday).
    {"WeeklySunday", 2, "09:00:00", "0", "2026-06-03 12:00:00", "2026-06-07 07:00:00"},
    {"WeeklySevenIsSunday", 2, "09:00:00", "7", "2026-06-03 12:00:00", "2026-06-07 07:00:00"},
    {"WeeklyEmptyIsSunday", 2, "09:00:00", "", "2026-06-03 12:00:00", "2026-06-07 07:00:00"},
    {"WeeklySaturdayLaterToday", 2, "09:00:00", "6", "2026-06-06 06:00:00", "2026-06-06 07:00:00"},
    {"WeeklySaturdayMissed", 2, "09:00:00", "6", "2026-06-06 08:00:00", "2026-06-13 07:00:00"},
    {"WeeklyMonday", 2, "00:00:00", "1", "2026-06-03 12:00:00", "2026-06-07 22:00:00"},
    {"WeeklyInGap", 2, "02:30:00", "0", "2026-03-28 12:00:00", "2026-03-29 01:00:00"},
    {"WeeklyNoWeekday", 2, "09:00:00", "9", "2026-06-03 12:00:00", nullptr},
    {"WeeklyDateIsNoWeekday", 2, "09:00:00", "2026-06-01", "2026-06-03 12:00:00", nullptr},
    // Nothing to run.
    {"NoSchedule", -1, "09:00:00", "2026-06-01", "2026-06-03 12:00:00", nullptr},
    {"UnknownKind", 3, "09:00:00", "2026-06-01", "2026-06-03 12:00:00", nullptr},
    {"HourOutOfRange", 1, "24:00:00", "2026-06-01", "2026-06-03 12:00:00", nullptr},
    {"TimeWithoutSeconds", 1, "09:00", "2026-06-01", "2026-06-03 12:00:00", nullptr},
    {"TimeWithTrailingText", 1, "09:00:00x", "2026-06-01", "2026-06-03 12:00:00", nullptr},
    {"NoSuchDay", 1, "09:00:00", "2026-02-30", "2026-06-03 12:00:00", nullptr},
    {"DateNotADate", 0, "09:00:00", "7", "2026-06-03 12:00:00", nullptr},
};

class NextSlotTest : public ::testing::TestWithParam<SlotCase> {};

// A local time that the clock skips moves to the end of the gap: daily 02:30 on 29 March runs at
// 03:00, which is 01:00 UTC. A local time that comes twice runs at its first pass: hourly at
// minute 30 on 25 October goes from 00:30 UTC (02:30 summer time) straight to 02:30 UTC (03:30
// winter time).
TEST_P(NextSlotTest, InBerlin) {
    const ScopedTimeZone zone("Europe/Berlin");
    const SlotCase& c = GetParam();
    CStoredSchedule schedule;
    schedule.kind = c.kind;
    schedule.time = c.time;
    // Weekly rows take their weekday from this text: empty, "0" and "7" are Sunday, while "9" or a
    // full date gives no slot.
    schedule.rawDate = c.rawDate;
    // Skipped for an empty text, so date keeps the value a new CStoredSchedule starts with.
    if (*c.rawDate != '\0') schedule.date = c.rawDate;
    const std::optional<TimeSeconds> next = NextScheduledSlot(schedule, Utc(c.after));
    if (c.next == nullptr) {
        EXPECT_EQ(next, std::nullopt);
    } else {
        EXPECT_EQ(next, std::optional<TimeSeconds>(Utc(c.next)));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, NextSlotTest, ::testing::ValuesIn(kSlotCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(NextSlot, HourlyWalksAcrossBothChangesWithoutRepeats) {
    const ScopedTimeZone zone("Europe/Berlin");
    CStoredSchedule schedule;
    schedule.kind = 0;
    schedule.time = "00:00:00";
    schedule.date = "2026-03-28";
    // Each slot is later than the one before and at most two hours after it, around both changes.
    for (const char* from : {"2026-03-28 20:00:00", "2026-10-24 20:00:00"}) {
        TimeSeconds t = Utc(from);
        int slots = 0;
        for (; slots < 12; ++slots) {
            const auto next = NextScheduledSlot(schedule, t);
            ASSERT_TRUE(next.has_value());
            // Strictly later, or feeding the slot back in would never move on.
            ASSERT_GT(*next, t);
            ASSERT_LE(*next - t, 7200);  // two hours across the repeated hour
            t = *next;
        }
        EXPECT_EQ(slots, 12);
    }
    // On the long day the local hours 00:00 .. 23:00 give 24 runs in its 25 hours.
    TimeSeconds t = Utc("2026-10-24 21:30:00");  // 23:30 local on the day before
    int runs = 0;
    // The first slot is 22:00 UTC, local midnight, and the last one counted is 22:00 UTC a day
    // later, local 23:00. Those are 25 full UTC hours; the second pass of 02:00 gives no run,
    // hence 24.
    for (;;) {
        const auto next = NextScheduledSlot(schedule, t);
        ASSERT_TRUE(next.has_value());
        if (*next >= Utc("2026-10-25 23:00:00")) break;  // midnight local of the next day
        t = *next;
        ++runs;
    }
    EXPECT_EQ(runs, 24);
}

TEST(NextSlot, NewYorkGapAndUtc) {
    CStoredSchedule schedule;
    schedule.kind = 1;
    schedule.time = "02:15:00";
    schedule.date = "2026-01-01";
    {
        // 8 March 2026, 02:00 EST becomes 03:00 EDT (07:00 UTC).
        const ScopedTimeZone zone("America/New_York");
        // 02:15 falls into the gap, so the slot moves to its end. Asked again from that very
        // moment, the next call must go to the following day, where local time is UTC-4 and 02:15
        // is 06:15 UTC.
        EXPECT_EQ(NextScheduledSlot(schedule, Utc("2026-03-08 00:00:00")), Utc("2026-03-08 07:00:00"));
        EXPECT_EQ(NextScheduledSlot(schedule, Utc("2026-03-08 07:00:00")), Utc("2026-03-09 06:15:00"));
    }
    {
        // The block of its own means the New York object is gone before this one is made. UTC has
        // no clock change, so 02:15 stays as it is.
        const ScopedTimeZone zone("UTC");
        EXPECT_EQ(NextScheduledSlot(schedule, Utc("2026-03-08 00:00:00")), Utc("2026-03-08 02:15:00"));
    }
}

}  // namespace
