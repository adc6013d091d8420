/*
 * Converts between dates and day numbers by counting in 400-year eras of 146097 days, with years
 * that start in March so that a leap day comes last.
 */
#include "settings/CivilDays.h"

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    // For -1 and 7 the division truncates to 0; the remainder is nonzero and the signs differ, so
    // the result is -1.
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2;
    const std::int64_t era = FloorDiv(year, 400);
    const std::int64_t yoe = year - era * 400;
    const std::int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void CivilFromDays(std::int64_t days, int& year, int& month, int& day) {
    days += 719468;
    const std::int64_t era = FloorDiv(days, 146097);
    const auto doe = static_cast<unsigned>(days - era * 146097);
    // On an era's last day, `doe` 146096, the last term keeps the year at 145999 / 365 = 399;
    // without it 146000 / 365 would give 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}
