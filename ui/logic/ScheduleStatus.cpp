/*
 * Builds the schedule status from the stored schedule, the current time and the last recorded
 * result, leaving out the second line when there is no such result.
 */
#include "ui/logic/ScheduleStatus.h"

#include "settings/Schedule.h"

CScheduleStatus ReadScheduleStatus(const CRegistryHive& hive, const IClock& clock) {
    CScheduleStatus status;
    status.next = NextBackupLine(NextScheduledSlot(ReadStoredSchedule(hive), clock.Now()));
    if (const std::optional<CBackupResultRecord> last = ReadLastBackupResult(hive))
        status.last = LastBackupLine(*last);
    return status;
}

std::string ScheduleStatusText(const CScheduleStatus& status) {
    return status.last.empty() ? status.next : status.next + "\n" + status.last;
}
