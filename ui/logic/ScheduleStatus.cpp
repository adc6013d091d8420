#include "ui/logic/ScheduleStatus.h"

#include "settings/Schedule.h"

std::string LastBackupLine(const CBackupResultRecord& record) {
    return "Last backup: " + FormatLocalTime(record.end, "%Y-%m-%d %H:%M:%S") + " \u2014 " +
           std::to_string(record.copied) + " copied, " + std::to_string(record.problems) +
           (record.problems == 1 ? " problem" : " problems");
}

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
