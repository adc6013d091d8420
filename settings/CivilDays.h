#pragma once

#include <cstdint>

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's civil-days algorithms).
// Both the schedule and the keeping rules count calendar days this way, so a set kept "for N days"
// and a run due "in N days" agree on what a day is.
// a / b rounded towards minus infinity, for days and weeks before 1970 as after.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b);

std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day);
void CivilFromDays(std::int64_t days, int& year, int& month, int& day);
