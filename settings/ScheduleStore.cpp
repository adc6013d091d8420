/*
 * Converts schedule dates and times between text and numbers, and writes a schedule to the hive as
 * text values under one key. The parsers move one position through fixed-width digit groups and
 * separators, and accept the text only when all of it is used. StoreSchedule formats its arguments
 * without range checks, so they must be valid beforehand.
 */
#include "settings/ScheduleStore.h"

#include <cstdio>

namespace {

// Exactly `count` decimal digits at `pos`.
bool Digits(std::string_view text, std::size_t& pos, std::size_t count, int& value) {
    // The whole group must be present before it is indexed. On failure pos stays put, but value
    // may hold a partial number.
    if (text.size() < pos + count) return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[pos + i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    pos += count;
    return true;
}

bool Separator(std::string_view text, std::size_t& pos, char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
}

bool IsLeap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int y, int m) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must already be 1..12, as it indexes the table.
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

}  // namespace

std::optional<CCalendarDate> ParseScheduleDate(std::string_view text) {
    std::size_t pos = 0;
    CCalendarDate date;
    if (!Digits(text, pos, 4, date.year) || !Separator(text, pos, '-') || !Digits(text, pos, 2, date.month) ||
        !Separator(text, pos, '-') || !Digits(text, pos, 2, date.day) || pos != text.size()) {
        return std::nullopt;
    }
    // The month tests come first because || stops there, which keeps DaysInMonth within its table.
    // "2023-02-29" fails here, as 29 exceeds 28.
    if (date.year < 1 || date.month < 1 || date.month > 12 || date.day < 1 ||
        date.day > DaysInMonth(date.year, date.month)) {
        return std::nullopt;
    }
    return date;
}

std::optional<CTimeOfDay> ParseScheduleTime(std::string_view text) {
    std::size_t pos = 0;
    CTimeOfDay time;
    if (!Digits(text, pos, 2, time.hour) || !Separator(text, pos, ':') ||
        !Digits(text, pos, 2, time.minute) || !Separator(text, pos, ':') ||
        !Digits(text, pos, 2, time.second) || pos != text.size()) {
        return std::nullopt;
    }
    if (time.hour > 23 || time.minute > 59 || time.second > 59) return std::nullopt;
    return time;
}

std::string FormatScheduleDate(const CCalendarDate& date) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
    return text;
}

std::string FormatScheduleTime(const CTimeOfDay& time) {
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", time.hour, time.minute, time.second);
    return text;
}

void StoreSchedule(const CRegistryHive& hive, ScheduleKind kind, const CTimeOfDay& time,
                   const CCalendarDate& date, int weekdayIndex) {
    switch (kind) {
        case ScheduleKind::Hourly:
        case ScheduleKind::Daily:
            // The writes are independent: when one fails, its old value stays and the others are
            // still tried.
            hive.WriteRegString(kConfigKey, "BackupTimes", kind == ScheduleKind::Hourly ? "0" : "1");
            hive.WriteRegString(kConfigKey, "BackupTime", FormatScheduleTime(time));
            hive.WriteRegString(kConfigKey, "BackupDate", FormatScheduleDate(date));
            break;
        case ScheduleKind::Weekly:
            hive.WriteRegString(kConfigKey, "BackupTimes", "2");
            hive.WriteRegString(kConfigKey, "BackupTime", FormatScheduleTime(time));
            // The date value holds a weekday digit for this kind: index 0 gives "1", index 6 gives
            // "0".
            hive.WriteRegString(kConfigKey, "BackupDate", WeekdayIndexToStored(weekdayIndex));
            break;
        case ScheduleKind::None:
            // The stored time and date stay as they were.
            hive.WriteRegString(kConfigKey, "BackupTimes", "-1");
            break;
    }
}
