#include "platform/Clock.h"

#include <cerrno>
#include <cstring>
#include <ctime>

TimeSeconds CSystemClock::Now() const {
    // Not time(): it reads the kernel's coarse clock, which can still show the second before a
    // deadline that a timer on the precise real-time clock has just reached.
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<TimeSeconds>(ts.tv_sec);
}

std::uint32_t CSystemClock::TickCount() const {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    const auto ms =
        static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
    // Callers measure elapsed times with unsigned subtraction, which survives the wrap.
    return static_cast<std::uint32_t>(ms);
}

void CSystemClock::Sleep(std::uint32_t milliseconds) {
    timespec left{static_cast<time_t>(milliseconds / 1000u),
                  static_cast<long>(milliseconds % 1000u) * 1000000L};
    // A signal cuts nanosleep short; sleep what is left so the period is honoured.
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

namespace {

LocalDateTime FromTm(const std::tm& tm) {
    LocalDateTime local;
    local.year = tm.tm_year + 1900;
    local.month = tm.tm_mon + 1;
    local.day = tm.tm_mday;
    local.hour = tm.tm_hour;
    local.minute = tm.tm_min;
    local.second = tm.tm_sec;
    local.weekday = tm.tm_wday;
    local.isDst = tm.tm_isdst;
    return local;
}

bool LocalTm(TimeSeconds t, std::tm& tm) {
    const auto tt = static_cast<time_t>(t);
    if (static_cast<TimeSeconds>(tt) != t) return false;
    std::memset(&tm, 0, sizeof tm);
    return ::localtime_r(&tt, &tm) != nullptr;
}

// mktime returns -1 both for failure and for the second before the epoch; a sentinel in tm_wday,
// which mktime always overwrites on success, tells the two apart.
std::optional<TimeSeconds> MakeTime(std::tm& tm) {
    tm.tm_wday = -1;
    const time_t t = ::mktime(&tm);
    if (t == static_cast<time_t>(-1) && tm.tm_wday == -1) return std::nullopt;
    return static_cast<TimeSeconds>(t);
}

}  // namespace

std::optional<LocalDateTime> ToLocal(TimeSeconds t) {
    std::tm tm;
    if (!LocalTm(t, tm)) return std::nullopt;
    return FromTm(tm);
}

std::optional<TimeSeconds> FromLocal(const LocalDateTime& local) {
    std::tm tm{};
    tm.tm_year = local.year - 1900;
    tm.tm_mon = local.month - 1;
    tm.tm_mday = local.day;
    tm.tm_hour = local.hour;
    tm.tm_min = local.minute;
    tm.tm_sec = local.second;
    tm.tm_isdst = local.isDst;
    return MakeTime(tm);
}

std::string FormatLocalTime(TimeSeconds t, const char* format) {
    std::tm tm;
    if (format == nullptr || *format == '\0' || !LocalTm(t, tm)) return {};
    char buffer[256];
    const std::size_t n = ::strftime(buffer, sizeof buffer, format, &tm);
    if (n > 0) return std::string(buffer, n);
    // A long format (or one whose result is empty): try a larger buffer once.
    std::string big(4096, '\0');
    big.resize(::strftime(big.data(), big.size(), format, &tm));
    return big;
}

std::optional<TimeSeconds> ParseLocalTime(std::string_view text, const char* format) {
    if (format == nullptr) return std::nullopt;
    // strptime needs a terminated string; the text may also hold a NUL, which is garbage here.
    const std::string copy(text);
    if (copy.size() != std::strlen(copy.c_str())) return std::nullopt;
    std::tm tm{};
    const char* end = ::strptime(copy.c_str(), format, &tm);
    if (end == nullptr || *end != '\0') return std::nullopt;
    tm.tm_isdst = -1;
    return MakeTime(tm);
}
