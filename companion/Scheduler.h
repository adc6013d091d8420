#pragma once

#include <optional>
#include <string>

#include "platform/Clock.h"
#include "service/BackupRunStamp.h"
#include "settings/Schedule.h"

// Whether a slot passed unserved: the first slot after `lastRun` (the end of the last backup run by
// anyone, see BackupRunStamp.h) lies at or before `now`. Nothing stored means the service never ran,
// and nothing counts as missed. A last run in the future (the clock was set back) counts as nothing
// missed.
bool IsSlotMissed(const CStoredSchedule& schedule, std::optional<TimeSeconds> lastRun, TimeSeconds now);

// Whether a run that ended at `lastRun` served `slot`: it was under way at the slot or began after it.
// An end later than `now` (recorded before the clock was set back) serves nothing.
bool IsSlotServed(TimeSeconds slot, std::optional<TimeSeconds> lastRun, TimeSeconds now);

// Whether two reads of the stored schedule differ in anything the plan depends on.
bool SameSchedule(const CStoredSchedule& a, const CStoredSchedule& b);
