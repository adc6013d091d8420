#include "ui/logic/ScheduleControls.h"

#include <cstdio>

#include "platform/Path.h"
#include "settings/ProfileFile.h"
#include "settings/Schedule.h"

namespace {

// Exactly `count` decimal digits at `pos`.
bool Digits(std::string_view text, std::size_t& pos, std::size_t count, int& value) {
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

void OnEveryHourOrDay(CScheduleControls& controls) {
    controls.weekdayShown = false;
    controls.dateShown = true;
    controls.timeShown = true;
}

void OnEveryWeek(CScheduleControls& controls) {
    controls.weekdayShown = true;
    controls.dateShown = false;
    controls.timeShown = true;
}

void OnNoSchedule(CScheduleControls& controls) {
    controls.weekdayShown = false;
    controls.dateShown = false;
    controls.timeShown = false;
}

void LoadSchedule(CScheduleControls& controls, const CRegistryHive& hive, const IClock& clock) {
    const CStoredSchedule stored = ReadStoredSchedule(hive);
    const std::optional<CTimeOfDay> time = ParseScheduleTime(stored.time);

    std::optional<CCalendarDate> date = controls.date;
    if (stored.kind == static_cast<int>(ScheduleKind::Weekly)) {
        controls.weekdayShown = true;
        controls.dateShown = false;
        controls.weekdayIndex = StoredWeekdayToIndex(LeadingInteger(stored.rawDate));
    } else {
        date = ParseScheduleDate(stored.date);
        controls.weekdayShown = false;
        controls.dateShown = true;
    }

    switch (stored.kind) {
        case 0:
            controls.radio = ScheduleRadio::EveryHour;
            break;
        case 1:
            controls.radio = ScheduleRadio::EveryDay;
            break;
        case 2:
            controls.radio = ScheduleRadio::EveryWeek;
            break;
        case -1:
            controls.radio = ScheduleRadio::NoSchedule;
            break;
        default:
            controls.radio = ScheduleRadio::None;
            break;
    }

    if (!date) {
        const std::optional<LocalDateTime> now = ToLocal(clock.Now());
        date = now ? CCalendarDate{now->year, now->month, now->day} : CCalendarDate{};
    }
    controls.date = *date;
    if (time) controls.time = *time;
}

bool OnApplySchedule(const CScheduleControls& controls, const CApplyScheduleInput& input,
                     const std::string& appFolder, const CRegistryHive& hive, IPrompts& prompts) {
    // Support.ini is written first and the schedule only when it took both values: a settings file
    // that cannot be written leaves the stored schedule as it was, whole, instead of a new schedule
    // beside the old folder and types, and the user is told that nothing was applied.
    CProfileFile profile(WithTrailingSlash(appFolder) + "Support.ini");
    profile.SetSection("Support");
    bool stored = true;
    if (!input.backupFolderText.empty()) stored = profile.WriteString("BackupFolder", input.backupFolderText);
    if (stored) stored = profile.WriteString("ServiceSupport", BuildServiceSupport(input.typeTree));
    if (!stored) {
        prompts.ShowMessage(OkMessage(kScheduleNotAppliedText, PromptIcon::Warning));
        return false;
    }

    const auto writeDateAndTime = [&](const char* kind) {
        hive.WriteRegString(kConfigKey, "BackupTimes", kind);
        hive.WriteRegString(kConfigKey, "BackupTime", FormatScheduleTime(controls.time));
        hive.WriteRegString(kConfigKey, "BackupDate", FormatScheduleDate(controls.date));
    };
    switch (controls.radio) {
        case ScheduleRadio::EveryHour:
            writeDateAndTime("0");
            break;
        case ScheduleRadio::EveryDay:
            writeDateAndTime("1");
            break;
        case ScheduleRadio::EveryWeek:
            hive.WriteRegString(kConfigKey, "BackupTimes", "2");
            hive.WriteRegString(kConfigKey, "BackupTime", FormatScheduleTime(controls.time));
            hive.WriteRegString(kConfigKey, "BackupDate", WeekdayIndexToStored(controls.weekdayIndex));
            break;
        case ScheduleRadio::NoSchedule:
            hive.WriteRegString(kConfigKey, "BackupTimes", "-1");
            break;
        case ScheduleRadio::None:
            break;
    }
    if (controls.radio != ScheduleRadio::NoSchedule) prompts.ShowMessage(OkMessage(kScheduleDoneText));
    return true;
}
