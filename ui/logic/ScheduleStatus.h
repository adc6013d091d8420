#pragma once

#include <optional>
#include <string>

#include "platform/Clock.h"
#include "settings/BackupResult.h"
#include "settings/Registry.h"

// The main window's line about the schedule: what the companion service will do next and what its
// last run did. The next slot comes from the same code the service plans with, so the two agree.
struct CScheduleStatus {
    std::string next;  // "Next backup: ..." or "No backup scheduled"
    std::string last;  // "Last backup: ... — N copied, M problems"; empty when nothing usable is stored
};

// Reads the stored schedule and the service's last result; the window only reads them.
CScheduleStatus ReadScheduleStatus(const CRegistryHive& hive, const IClock& clock);

// The status as the window shows it: the next slot, and the last result on a second line when there
// is one.
std::string ScheduleStatusText(const CScheduleStatus& status);
