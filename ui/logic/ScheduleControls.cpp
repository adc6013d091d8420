#include "ui/logic/ScheduleControls.h"

#include "platform/Path.h"
#include "settings/ProfileFile.h"
#include "settings/Schedule.h"
#include "settings/SupportSettings.h"

CScheduleControls StartingScheduleControls(const IClock& clock) {
    CScheduleControls controls;
    controls.radio = ScheduleRadio::EveryHour;
    controls.weekdayIndex = 0;
    OnEveryHourOrDay(controls);
    // A weekly schedule keeps the date, and a stored time that is no time keeps the time: both
    // show "now" then, not a day long past that one Apply would store.
    if (const std::optional<LocalDateTime> now = ToLocal(clock.Now())) {
        controls.date = CCalendarDate{now->year, now->month, now->day};
        controls.time = CTimeOfDay{now->hour, now->minute, now->second};
    }
    return controls;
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
    CProfileFile profile(WithTrailingSlash(appFolder) + kSupportIniName);
    profile.SetSection("Support");
    bool stored = true;
    if (!input.backupFolderText.empty()) stored = profile.WriteString("BackupFolder", input.backupFolderText);
    if (stored) stored = profile.WriteString("ServiceSupport", BuildServiceSupport(input.typeTree));
    if (!stored) {
        prompts.ShowMessage(OkMessage(kScheduleNotAppliedText, PromptIcon::Warning));
        return false;
    }

    switch (controls.radio) {
        case ScheduleRadio::EveryHour:
            StoreSchedule(hive, ScheduleKind::Hourly, controls.time, controls.date, controls.weekdayIndex);
            break;
        case ScheduleRadio::EveryDay:
            StoreSchedule(hive, ScheduleKind::Daily, controls.time, controls.date, controls.weekdayIndex);
            break;
        case ScheduleRadio::EveryWeek:
            StoreSchedule(hive, ScheduleKind::Weekly, controls.time, controls.date, controls.weekdayIndex);
            break;
        case ScheduleRadio::NoSchedule:
            StoreSchedule(hive, ScheduleKind::None, controls.time, controls.date, controls.weekdayIndex);
            break;
        case ScheduleRadio::None:
            break;
    }
    if (controls.radio != ScheduleRadio::NoSchedule) prompts.ShowMessage(OkMessage(kScheduleDoneText));
    return true;
}
