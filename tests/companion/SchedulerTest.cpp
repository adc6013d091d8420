#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "companion/Scheduler.h"
#include "tests/support/TestSupport.h"

namespace {

TimeSeconds At(const char* text) {
    std::optional<TimeSeconds> t = ParseLocalTime(text, "%Y-%m-%d %H:%M:%S");
    EXPECT_TRUE(t) << text;
    return t.value_or(0);
}

CStoredSchedule Schedule(int kind, const char* time, const char* date) {
    CStoredSchedule s;
    s.kind = kind;
    s.time = time;
    s.rawDate = date;
    s.date = date;
    return s;
}

class CompanionScheduler : public ::testing::Test {
protected:
    testsupport::ScopedTimeZone m_zone{"UTC"};
};

// Catch-up is for a slot that passed after the last backup run by anyone ended. With nothing stored
// the service has never run: nothing counts as missed, however far the start lies back (the window's
// first Backup Now starts the service for the first time).
TEST_F(CompanionScheduler, MissedSlotDecidedFromTheLastRun) {
    const CStoredSchedule daily = Schedule(1, "08:00:00", "2024-03-01");
    const CStoredSchedule hourly = Schedule(0, "08:30:00", "2024-03-01");
    const CStoredSchedule weekly = Schedule(2, "08:00:00", "1");  // Mondays; 2024-03-04 is one
    const CStoredSchedule none = Schedule(-1, "08:00:00", "2024-03-01");
    const CStoredSchedule unknown = Schedule(7, "08:00:00", "2024-03-01");
    struct Case {
        const char* name;
        const CStoredSchedule& schedule;
        const char* lastRun;  // nullptr: none stored
        const char* now;
        bool missed;
    };
    const Case cases[] = {
        {"no run yet, start ahead", daily, nullptr, "2024-03-01 07:59:59", false},
        {"no run yet, at the start", daily, nullptr, "2024-03-01 08:00:00", false},
        {"no run yet, start long past", daily, nullptr, "2024-06-01 12:00:00", false},
        {"no run yet, hourly start long past", hourly, nullptr, "2024-06-01 12:00:00", false},
        {"a run under way at today's slot ended after it", daily, "2024-03-03 08:10:00",
         "2024-03-03 09:00:00", false},
        {"a run ended at the slot itself", daily, "2024-03-03 08:00:00", "2024-03-03 09:00:00", false},
        {"a run ended just before the slot", daily, "2024-03-03 07:59:59", "2024-03-03 09:00:00", true},
        {"ran today, next slot tomorrow", daily, "2024-03-02 08:00:01", "2024-03-03 07:59:59", false},
        {"ran yesterday, today's slot passed", daily, "2024-03-02 08:00:01", "2024-03-03 08:00:00", true},
        {"off for a week", daily, "2024-03-02 08:00:01", "2024-03-09 20:00:00", true},
        {"last run in the future: clock set back", daily, "2024-03-05 08:00:01", "2024-03-03 09:00:00",
         false},
        {"hourly within the hour", hourly, "2024-03-01 09:30:02", "2024-03-01 10:29:59", false},
        {"hourly, an hour passed", hourly, "2024-03-01 09:30:02", "2024-03-01 10:30:00", true},
        {"weekly without a run has no start", weekly, nullptr, "2024-03-20 12:00:00", false},
        {"weekly, the Monday passed", weekly, "2024-03-04 08:00:00", "2024-03-11 08:00:00", true},
        {"weekly, before the Monday", weekly, "2024-03-04 08:00:00", "2024-03-11 07:00:00", false},
        {"no schedule", none, "2024-03-01 08:00:00", "2024-06-01 00:00:00", false},
        {"unknown kind", unknown, nullptr, "2024-06-01 00:00:00", false},
    };
    for (const Case& c : cases) {
        std::optional<TimeSeconds> last;
        if (c.lastRun) last = At(c.lastRun);
        EXPECT_EQ(IsSlotMissed(c.schedule, last, At(c.now)), c.missed) << c.name;
    }
}

// A slot postponed because another process held the lock is served when that process's run ended at
// or after the slot: it was under way at the slot.
TEST_F(CompanionScheduler, PostponedSlotIsServedByARunThatEndedAfterIt) {
    const TimeSeconds slot = At("2024-03-03 08:00:00");
    const TimeSeconds now = At("2024-03-03 08:30:00");
    struct Case {
        const char* lastRun;  // nullptr: none stored
        bool served;
    };
    const Case cases[] = {
        {nullptr, false},
        {"2024-03-02 08:00:05", false},
        {"2024-03-03 07:59:59", false},
        {"2024-03-03 08:00:00", true},
        {"2024-03-03 08:20:00", true},
        {"2024-03-03 08:30:00", true},
        // Written before the clock was set back: it would pass off every slot until then as served.
        {"2025-01-01 00:00:00", false},
    };
    for (const Case& c : cases) {
        std::optional<TimeSeconds> last;
        if (c.lastRun) last = At(c.lastRun);
        EXPECT_EQ(IsSlotServed(slot, last, now), c.served) << (c.lastRun ? c.lastRun : "none");
    }
}

TEST_F(CompanionScheduler, UnparsableStartMissesNoSlot) {
    EXPECT_FALSE(IsSlotMissed(Schedule(1, "xx", "2024-03-01"), std::nullopt, At("2030-01-01 00:00:00")));
    EXPECT_FALSE(
        IsSlotMissed(Schedule(0, "08:00:00", "not a date"), std::nullopt, At("2030-01-01 00:00:00")));
}

TEST_F(CompanionScheduler, LastRunStampRoundTripsAndRejectsOtherText) {
    const TimeSeconds t = At("2024-03-02 08:00:01");
    EXPECT_EQ(FormatLastRunStamp(t), "2024-03-02 08:00:01");
    EXPECT_EQ(ParseLastRunStamp(FormatLastRunStamp(t)), t);
    for (const char* bad :
         {"", "2024-03-02", "2024-03-02 08-00-01", "2024-03-02 08:00:01 trailing", "yesterday"})
        EXPECT_FALSE(ParseLastRunStamp(bad)) << bad;
}

TEST_F(CompanionScheduler, NextBackupLineNamesTheSlotInLocalTime) {
    EXPECT_EQ(NextBackupLine(At("2024-03-02 08:00:00")), "Next backup: 2024-03-02 08:00:00");
    EXPECT_EQ(NextBackupLine(std::nullopt), "No backup scheduled");
    testsupport::ScopedTimeZone berlin("Europe/Berlin");
    EXPECT_EQ(NextBackupLine(1709366400 /* 2024-03-02 08:00:00 UTC */), "Next backup: 2024-03-02 09:00:00");
}

}  // namespace
