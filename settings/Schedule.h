#pragma once

#include <optional>
#include <string>

#include "platform/Clock.h"

class CRegistryHive;

// Stored schedule kinds ("BackupTimes").
enum class ScheduleKind { None = -1, Hourly = 0, Daily = 1, Weekly = 2 };

// The stored schedule as the companion service and the GUI read it back.
struct CStoredSchedule {
    int kind = -1;                    // leading integer of BackupTimes; -1 when empty
    std::string time = "00:00:00";    // BackupTime, or its default
    std::string rawDate;              // BackupDate as stored (may be empty)
    std::string date = "2008-01-01";  // BackupDate, or its default
};

// Reads BackupTimes, BackupTime and BackupDate with the readers' defaults.
CStoredSchedule ReadStoredSchedule(const CRegistryHive& hive);

// Weekday list index (0 Monday .. 6 Sunday) to the stored weekday digit ("1".."6", "0" for Sunday);
// an empty selection (-1) gives "0".
std::string WeekdayIndexToStored(int index);
// Stored weekday number to the list index: 0 -> 6 (Sunday), else n - 1, so 1..6 -> 0..5 and 7 -> 6
// (Sunday again); anything giving an index outside 0..6 -> -1 (no selection).
int StoredWeekdayToIndex(int number);

// The first scheduled slot strictly after `after`, local time. nullopt for no schedule, an unknown
// kind, or stored texts that do not parse. Every hour: the start date and time and every whole hour
// after (whole local wall-clock hours); every day: the start time on each day from the start date;
// every week: the stored weekday (rawDate's leading integer, 7 counting as 0) at the start time.
// A slot in a daylight-saving gap runs at the next valid minute; a repeated hour runs once, at its
// first occurrence.
std::optional<TimeSeconds> NextScheduledSlot(const CStoredSchedule& schedule, TimeSeconds after);

// The plan in words, as the service logs it and the window shows it: "Next backup: %Y-%m-%d
// %H:%M:%S" in local time, or "No backup scheduled".
std::string NextBackupLine(std::optional<TimeSeconds> slot);
