// Dates in their three forms: broken down, DOS packed, Unix seconds.
#pragma once

#include <cstdint>

#include "area/text.h"

namespace ossmek {

struct DateTimeRec {
  std::uint16_t Year = 1980, Month = 1, Day = 1;
  std::uint16_t Hour = 0, Min = 0, Sec = 0;
};

// The century window of a two-digit year, one for every base and the
// rules: 80..99 are 1980..1999 (the first year a DOS date holds), 0..79
// are 2000..2079.
std::uint16_t YearOfTwoDigits(std::uint16_t yy);

std::uint32_t NowPacked();
std::uint32_t PackDateTime(const DateTimeRec& rec);
DateTimeRec UnpackDateTime(std::uint32_t packed);
std::int32_t DateToJulianDay(const DateTimeRec& rec);
void JulianDayToDate(std::int32_t jdn, std::uint16_t& year, std::uint16_t& month, std::uint16_t& day);
DateTimeRec UnixToDateTime(std::int32_t seconds);
std::int32_t DateTimeToUnix(const DateTimeRec& rec);
std::int32_t PackedToUnix(std::uint32_t packed);
Text PackedDateText(std::uint32_t packed);  // MM-DD-YY
Text PackedTimeText(std::uint32_t packed);  // HH:MM:SS
Text FormatDate(const DateTimeRec& rec, const Text& templ);
Text TwoDigits(unsigned value);  // at least two places, a leading "0" where needed
Text MonthAbbrev(int month);    // "Jan".."Dec", "???" otherwise
int MonthOfAbbrev(const Text& name);  // the other way, in any case: 1..12, 0 for no month
Text DayOfWeekName(int dow);    // 0 = "Sun" .. 6 = "Sat", "???" otherwise

}  // namespace ossmek
