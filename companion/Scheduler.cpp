#include "companion/Scheduler.h"

std::string FormatLastRunStamp(TimeSeconds t) {
    return FormatLocalTime(t, kLastRunFormat);
}

std::optional<TimeSeconds> ParseLastRunStamp(std::string_view text) {
    if (text.empty()) return std::nullopt;
    return ParseLocalTime(text, kLastRunFormat);
}

std::optional<TimeSeconds> ScheduleStart(const CStoredSchedule& schedule) {
    if (schedule.kind != static_cast<int>(ScheduleKind::Hourly) &&
        schedule.kind != static_cast<int>(ScheduleKind::Daily))
        return std::nullopt;
    return ParseLocalTime(schedule.date + " " + schedule.time, "%Y-%m-%d %H:%M:%S");
}

bool IsSlotMissed(const CStoredSchedule& schedule, std::optional<TimeSeconds> lastRun, TimeSeconds now) {
    std::optional<TimeSeconds> after;
    if (lastRun) {
        if (*lastRun > now) return false;
        after = *lastRun;
    } else if (std::optional<TimeSeconds> start = ScheduleStart(schedule)) {
        after = *start - 1;  // the start itself is the first slot
    } else {
        return false;
    }
    std::optional<TimeSeconds> slot = NextScheduledSlot(schedule, *after);
    return slot && *slot <= now;
}

std::string NextBackupLine(std::optional<TimeSeconds> slot) {
    if (!slot) return "No backup scheduled";
    return "Next backup: " + FormatLocalTime(*slot, "%Y-%m-%d %H:%M:%S");
}

bool SameSchedule(const CStoredSchedule& a, const CStoredSchedule& b) {
    return a.kind == b.kind && a.time == b.time && a.rawDate == b.rawDate && a.date == b.date;
}
