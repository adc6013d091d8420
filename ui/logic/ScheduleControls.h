#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Prompts.h"
#include "platform/Clock.h"
#include "settings/Registry.h"
#include "settings/ScheduleStore.h"
#include "settings/TypeEntries.h"

// The schedule's controls of the main window as plain values: the window copies them out of its
// widgets before a command and back in afterwards.

inline constexpr const char* kScheduleDoneText =
    "Done! You can quit this program after 'Apply Schedule', our Backup Service will implement the "
    "schedule automaticlly in background";
// Shown instead of the closing message when Support.ini could not be written.
inline constexpr const char* kScheduleNotAppliedText =
    "Cannot write Support.ini, the schedule was not applied";

// Which of the four radio buttons is ticked; None when none is.
enum class ScheduleRadio { None, EveryHour, EveryDay, EveryWeek, NoSchedule };

struct CScheduleControls {
    ScheduleRadio radio = ScheduleRadio::EveryHour;
    CCalendarDate date;    // date picker
    CTimeOfDay time;       // time picker
    int weekdayIndex = 0;  // weekday list selection, 0 Monday .. 6 Sunday; -1 none
    bool weekdayShown = false;
    bool dateShown = true;
    bool timeShown = true;
    friend bool operator==(const CScheduleControls&, const CScheduleControls&) = default;
};

// The controls as the window's start-up leaves them for the loader: Every hour ticked, Monday
// selected, the date and time pickers shown, both at the current local date and time of `clock`.
CScheduleControls StartingScheduleControls(const IClock& clock);

// The radio-button handlers: they only show and hide the pickers.
void OnEveryHourOrDay(CScheduleControls& controls);
void OnEveryWeek(CScheduleControls& controls);
void OnNoSchedule(CScheduleControls& controls);

// Puts the stored schedule into the controls. A stored date that is not a date becomes the current
// local date of `clock`; a stored time that is not a time leaves the time picker as it was.
void LoadSchedule(CScheduleControls& controls, const CRegistryHive& hive, const IClock& clock);

// What Apply schedule reads of the window besides the schedule's controls.
struct CApplyScheduleInput {
    std::string backupFolderText;      // edit 1002
    std::vector<CTypeEntry> typeTree;  // the type tree's entries, first to last
};

// Apply schedule: BackupFolder and ServiceSupport into appFolder's Support.ini, then the schedule
// into the hive (whose reporter shows a failed registry write). True when the closing message
// was shown or, for No Schedule, when everything was stored.
bool OnApplySchedule(const CScheduleControls& controls, const CApplyScheduleInput& input,
                     const std::string& appFolder, const CRegistryHive& hive, IPrompts& prompts);
