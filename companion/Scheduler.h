#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/Clock.h"
#include "settings/Schedule.h"

// Hive value (under the program's key) holding the start of the last scheduled run, so a slot missed
// while the machine was off is made up at the next start.
inline constexpr const char* kLastScheduledRunName = "LastScheduledRun";
inline constexpr const char* kLastRunFormat = "%Y-%m-%d %H:%M:%S";

// The stamp text of the last scheduled run, and back; nullopt for a text that is not a stamp.
std::string FormatLastRunStamp(TimeSeconds t);
std::optional<TimeSeconds> ParseLastRunStamp(std::string_view text);

// The moment the schedule starts: its start date and time for an hourly or daily schedule; nullopt
// for a weekly one (it names only a weekday), no schedule, or texts that do not parse.
std::optional<TimeSeconds> ScheduleStart(const CStoredSchedule& schedule);

// Whether a slot passed unserved while the daemon was not running: the first slot after the last
// scheduled run (or, with none, the first slot from the schedule's start) lies at or before `now`.
// A last run in the future (the clock was set back) counts as nothing missed.
bool IsSlotMissed(const CStoredSchedule& schedule, std::optional<TimeSeconds> lastRun, TimeSeconds now);

// The log line announcing the plan: "Next backup: %Y-%m-%d %H:%M:%S" in local time, or
// "No backup scheduled".
std::string NextBackupLine(std::optional<TimeSeconds> slot);

// Whether two reads of the stored schedule differ in anything the plan depends on.
bool SameSchedule(const CStoredSchedule& a, const CStoredSchedule& b);
