#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "settings/Registry.h"
#include "settings/Schedule.h"

// The schedule as the window's controls and the service's switches set it, and the one way it is
// stored.

// The weekday list's entries, index 0 first.
inline constexpr const char* kWeekdayNames[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                "Friday", "Saturday", "Sunday"};

struct CCalendarDate {
    int year = 2008;
    int month = 1;  // 1..12
    int day = 1;
    friend bool operator==(const CCalendarDate&, const CCalendarDate&) = default;
};

struct CTimeOfDay {
    int hour = 0;
    int minute = 0;
    int second = 0;
    friend bool operator==(const CTimeOfDay&, const CTimeOfDay&) = default;
};

// Strict readers of the stored forms: "%Y-%m-%d" (four, two and two digits, a day the month has)
// and "%H:%M:%S" (two digits each, 00:00:00 .. 23:59:59). Nothing else is a date or a time.
std::optional<CCalendarDate> ParseScheduleDate(std::string_view text);
std::optional<CTimeOfDay> ParseScheduleTime(std::string_view text);
std::string FormatScheduleDate(const CCalendarDate& date);
std::string FormatScheduleTime(const CTimeOfDay& time);

// Stores a schedule as Apply schedule does: for every hour and every day the kind, the time and the
// start date; for every week the kind, the time and the weekday (list index 0 Monday .. 6 Sunday);
// for no schedule only the kind. Failed writes are shown through the hive's reporter.
void StoreSchedule(const CRegistryHive& hive, ScheduleKind kind, const CTimeOfDay& time,
                   const CCalendarDate& date, int weekdayIndex);
