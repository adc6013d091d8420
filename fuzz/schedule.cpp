// The date and time parsers: ParseLocalTime and the stored-schedule decoders.
#include "settings/Schedule.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/Clock.h"
#include "settings/ProfileFile.h"

namespace {

// Without a newline the whole rest is returned and `input` becomes empty, so later calls give
// empty lines and short inputs still fill every field.
std::string_view NextLine(std::string_view& input) {
    const std::size_t end = input.find('\n');
    const std::string_view line = input.substr(0, end);
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Set once per process, before the first parse, so local-time results do not depend on the
    // machine's zone.
    static const bool zone = [] { return setenv("TZ", "Europe/Berlin", 1) == 0; }();
    (void)zone;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    // Lines: kind, time, date, and the moment to look after (seconds).
    CStoredSchedule schedule;
    const std::string kindText(NextLine(input));
    schedule.kind = kindText.empty() ? -1 : LeadingInteger(kindText);
    schedule.time = std::string(NextLine(input));
    schedule.rawDate = std::string(NextLine(input));
    // An empty date line leaves `rawDate` empty while `date` still gets a parsable day.
    schedule.date = schedule.rawDate.empty() ? "2008-01-01" : schedule.rawDate;
    // The factor spreads small numbers over a wide range in 64-bit arithmetic: "86400" becomes
    // 86400000 seconds.
    const TimeSeconds after = LeadingInteger(std::string(NextLine(input))) * 1000LL;

    (void)ParseLocalTime(schedule.time, "%H:%M:%S");
    (void)ParseLocalTime(schedule.date, "%Y-%m-%d");
    (void)ParseLocalTime(std::string(input), kStampFormat);
    (void)StoredWeekdayToIndex(LeadingInteger(schedule.rawDate));
    // Having no next slot is accepted; only a returned one is checked.
    const auto slot = NextScheduledSlot(schedule, after);
    if (slot && *slot <= after) std::abort();  // the next slot is strictly later
    return 0;
}
