#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Seconds since the epoch. 64-bit everywhere, so nothing stops at 2038.
using TimeSeconds = std::int64_t;

// The stamp format of backup sets and of the catalogue's date columns.
inline constexpr const char* kStampFormat = "%Y-%m-%d %H-%M-%S";

// What the program asks of the clock. Tests pass a fixed clock so nothing waits for real.
class IClock {
public:
    virtual ~IClock() = default;
    // Wall-clock time.
    virtual TimeSeconds Now() const = 0;
    // Milliseconds from an arbitrary start, monotonic, wrapping at 2^32 (used for elapsed times).
    virtual std::uint32_t TickCount() const = 0;
    virtual void Sleep(std::uint32_t milliseconds) = 0;
};

class CSystemClock final : public IClock {
public:
    TimeSeconds Now() const override;
    std::uint32_t TickCount() const override;
    void Sleep(std::uint32_t milliseconds) override;
};

// Broken-down local calendar time. month 1..12, weekday 0 (Sunday) .. 6.
struct LocalDateTime {
    int year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int weekday = 4;
    int isDst = -1;
};

// Local time of `t` in the process's time zone (TZ).
std::optional<LocalDateTime> ToLocal(TimeSeconds t);
// The moment of a local calendar time (mktime rules: fields out of range are normalised,
// isDst -1 lets the zone decide). nullopt when it cannot be represented.
std::optional<TimeSeconds> FromLocal(const LocalDateTime& local);

// strftime over the local time of `t`; empty text when `t` cannot be converted.
std::string FormatLocalTime(TimeSeconds t, const char* format);
// strptime of the whole text (trailing characters make it fail), read as local time.
std::optional<TimeSeconds> ParseLocalTime(std::string_view text, const char* format);
