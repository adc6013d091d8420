/*
 * Compares stored times and schedules without keeping any state of its own.
 */
#include "companion/Scheduler.h"

bool IsSlotMissed(const CStoredSchedule& schedule, std::optional<TimeSeconds> lastRun, TimeSeconds now) {
    if (!lastRun || *lastRun > now) return false;
    // Searches from the last run, not from `now`; a schedule without a next slot has missed
    // nothing.
    std::optional<TimeSeconds> slot = NextScheduledSlot(schedule, *lastRun);
    return slot && *slot <= now;
}

bool IsSlotServed(TimeSeconds slot, std::optional<TimeSeconds> lastRun, TimeSeconds now) {
    return lastRun && *lastRun >= slot && *lastRun <= now;
}

bool SameSchedule(const CStoredSchedule& a, const CStoredSchedule& b) {
    return a.kind == b.kind && a.time == b.time && a.rawDate == b.rawDate && a.date == b.date;
}
