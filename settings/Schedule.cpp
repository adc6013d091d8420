#include "settings/Schedule.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <vector>

#include "settings/CivilDays.h"
#include "settings/ProfileFile.h"
#include "settings/Registry.h"

namespace {

constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kHour = 3600;

// 0 Sunday .. 6 Saturday; 1970-01-01 was a Thursday.
int WeekdayOfDays(std::int64_t days) {
    return static_cast<int>(days + 4 - FloorDiv(days + 4, 7) * 7);
}

bool IsLeap(std::int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned DaysInMonth(std::int64_t y, unsigned m) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Reads 1..maxDigits digits at `pos`; false when there are none.
bool ReadNumber(const std::string& text, std::size_t& pos, std::size_t maxDigits, int& value) {
    std::size_t digits = 0;
    value = 0;
    while (pos < text.size() && digits < maxDigits && std::isdigit(static_cast<unsigned char>(text[pos]))) {
        value = value * 10 + (text[pos++] - '0');
        ++digits;
    }
    return digits > 0;
}

bool Expect(const std::string& text, std::size_t& pos, char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
}

// "%H:%M:%S" as seconds of the day; the whole text must be the time.
std::optional<std::int64_t> ParseTimeOfDay(const std::string& text) {
    std::size_t pos = 0;
    int h = 0, m = 0, s = 0;
    if (!ReadNumber(text, pos, 2, h) || !Expect(text, pos, ':') || !ReadNumber(text, pos, 2, m) ||
        !Expect(text, pos, ':') || !ReadNumber(text, pos, 2, s) || pos != text.size()) {
        return std::nullopt;
    }
    if (h > 23 || m > 59 || s > 59) return std::nullopt;
    return h * kHour + m * 60 + s;
}

// "%Y-%m-%d" as days since 1970-01-01; a day the month does not have is not a date.
std::optional<std::int64_t> ParseDate(const std::string& text) {
    std::size_t pos = 0;
    int y = 0, m = 0, d = 0;
    if (!ReadNumber(text, pos, 4, y) || !Expect(text, pos, '-') || !ReadNumber(text, pos, 2, m) ||
        !Expect(text, pos, '-') || !ReadNumber(text, pos, 2, d) || pos != text.size()) {
        return std::nullopt;
    }
    if (m < 1 || m > 12 || d < 1 || static_cast<unsigned>(d) > DaysInMonth(y, static_cast<unsigned>(m))) {
        return std::nullopt;
    }
    return DaysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
}

// Local wall-clock time of `t` as seconds counted like an instant of UTC ("naive" seconds), so that
// local calendar arithmetic is plain integer arithmetic.
std::optional<std::int64_t> WallOf(std::int64_t t) {
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    if (localtime_r(&tt, &tm) == nullptr) return std::nullopt;
    return DaysFromCivil(tm.tm_year + 1900LL, static_cast<unsigned>(tm.tm_mon + 1),
                         static_cast<unsigned>(tm.tm_mday)) *
               kDay +
           tm.tm_hour * kHour + tm.tm_min * 60 + tm.tm_sec;
}

// The moment a slot at local wall time `wall` runs: the wall time itself, at its first occurrence
// when the clock was set back; inside a gap, the first local minute that exists after it.
std::optional<std::int64_t> InstantOfWall(std::int64_t wall) {
    // The offsets in force around the wall time (a zone's offsets stay within a day of UTC).
    std::vector<std::int64_t> offsets;
    for (int k = -6; k <= 6; ++k) {
        const std::int64_t probe = wall + k * 6 * kHour;
        const auto probeWall = WallOf(probe);
        if (!probeWall) return std::nullopt;
        const std::int64_t offset = *probeWall - probe;
        if (std::find(offsets.begin(), offsets.end(), offset) == offsets.end()) offsets.push_back(offset);
    }
    std::optional<std::int64_t> first;
    for (const std::int64_t offset : offsets) {
        const std::int64_t candidate = wall - offset;
        if (WallOf(candidate) == wall && (!first || candidate < *first)) first = candidate;
    }
    if (first) return first;

    // A gap: the clock jumped over `wall`. Find the first moment whose wall time is past it.
    std::int64_t lo = wall - 36 * kHour;  // wall time surely before `wall`
    std::int64_t hi = wall + 36 * kHour;  // wall time surely after it
    while (hi - lo > 1) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        const auto midWall = WallOf(mid);
        if (!midWall) return std::nullopt;
        (*midWall >= wall ? hi : lo) = mid;
    }
    const auto hiWall = WallOf(hi);
    if (!hiWall) return std::nullopt;
    const std::int64_t intoMinute = ((*hiWall % 60) + 60) % 60;
    return intoMinute == 0 ? hi : hi + (60 - intoMinute);
}

}  // namespace

CStoredSchedule ReadStoredSchedule(const CRegistryHive& hive) {
    CStoredSchedule schedule;
    const std::string kind = hive.ReadRegString(kConfigKey, "BackupTimes");
    schedule.kind = kind.empty() ? -1 : LeadingInteger(kind);
    const std::string time = hive.ReadRegString(kConfigKey, "BackupTime");
    if (!time.empty()) schedule.time = time;
    schedule.rawDate = hive.ReadRegString(kConfigKey, "BackupDate");
    if (!schedule.rawDate.empty()) schedule.date = schedule.rawDate;
    return schedule;
}

std::string WeekdayIndexToStored(int index) {
    const std::string stored = std::to_string(static_cast<std::int64_t>(index) + 1);
    return stored == "7" ? "0" : stored;
}

int StoredWeekdayToIndex(int number) {
    if (number < 0 || number > 7) return -1;  // also keeps number - 1 from overflowing
    return number == 0 ? 6 : number - 1;
}

std::optional<TimeSeconds> NextScheduledSlot(const CStoredSchedule& schedule, TimeSeconds after) {
    tzset();  // a long-running service sees a changed zone
    const auto timeOfDay = ParseTimeOfDay(schedule.time);
    const auto wallAfter = WallOf(after);
    if (!timeOfDay || !wallAfter) return std::nullopt;
    const std::int64_t afterDay = FloorDiv(*wallAfter, kDay);

    switch (schedule.kind) {
        case static_cast<int>(ScheduleKind::Hourly): {
            const auto startDay = ParseDate(schedule.date);
            if (!startDay) return std::nullopt;
            const std::int64_t startWall = *startDay * kDay + *timeOfDay;
            const auto start = InstantOfWall(startWall);
            if (!start || *start > after) return start;
            // Hours are counted on the local clock, so each local hour runs once whatever the offset.
            const std::int64_t firstHour =
                std::max<std::int64_t>(0, FloorDiv(*wallAfter - startWall, kHour) - 2);
            for (std::int64_t k = firstHour; k < firstHour + 48; ++k) {
                const auto slot = InstantOfWall(startWall + k * kHour);
                if (!slot) return std::nullopt;
                if (*slot > after) return slot;
            }
            return std::nullopt;
        }
        case static_cast<int>(ScheduleKind::Daily): {
            const auto startDay = ParseDate(schedule.date);
            if (!startDay) return std::nullopt;
            // From the day before `after`'s day: a late slot pushed on by a gap may still be ahead.
            const std::int64_t firstDay = std::max(*startDay, afterDay - 1);
            for (std::int64_t day = firstDay; day < firstDay + 5; ++day) {
                const auto slot = InstantOfWall(day * kDay + *timeOfDay);
                if (!slot) return std::nullopt;
                if (*slot > after) return slot;
            }
            return std::nullopt;
        }
        case static_cast<int>(ScheduleKind::Weekly): {
            int weekday = LeadingInteger(schedule.rawDate);
            if (weekday == 7) weekday = 0;  // the GUI shows 7 as Sunday
            if (weekday < 0 || weekday > 6) return std::nullopt;
            for (std::int64_t day = afterDay - 1; day < afterDay + 10; ++day) {
                if (WeekdayOfDays(day) != weekday) continue;
                const auto slot = InstantOfWall(day * kDay + *timeOfDay);
                if (!slot) return std::nullopt;
                if (*slot > after) return slot;
            }
            return std::nullopt;
        }
        default:
            return std::nullopt;
    }
}

std::string NextBackupLine(std::optional<TimeSeconds> slot) {
    if (!slot) return "No backup scheduled";
    return "Next backup: " + FormatLocalTime(*slot, "%Y-%m-%d %H:%M:%S");
}
