/*
 * Converts dates between broken-down fields, the packed 32-bit form and Unix seconds, and turns
 * them into text. DateTimeRec is the hub: packed and Unix values are taken apart into it and built
 * from it, and the calendar arithmetic of the Unix conversions goes through Julian day numbers.
 * Packing and the conversion to Unix seconds hold values that do not fit at the limits instead of
 * failing.
 */
#include "area/date_time.h"

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>

#include "area/text_utils.h"
#include "platform/clock.h"

namespace ossmek {

namespace {

constexpr std::int64_t kUnixEpochJulianDay = 2440588;
constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::uint16_t kFirstPackedYear = 1980;
// The packed year has seven bits, so it reaches 127 years past 1980.
constexpr std::uint16_t kLastPackedYear = 1980 + 127;
constexpr std::size_t kFormatWidth = 15;
constexpr const char* kMonthAbbrevs[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Integer division and remainder rounding toward minus infinity.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  // C++ division truncates toward zero, so an inexact quotient of operands with different signs
  // comes out one too high: -1 / 4 gives 0, and the decrement makes it -1.
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
// For a positive `b` the result lies in 0..b-1 even when `a` is negative. January of year 0 needs
// this: JulianDay64 counts it in year -1, which splits into century -1 and year 99.
std::int64_t FloorMod(std::int64_t a, std::int64_t b) { return a - FloorDiv(a, b) * b; }

std::uint32_t Field(unsigned value, unsigned maxValue) { return std::min(value, maxValue); }

// Right-aligned in `width` places, blanks turned into "0".
Text ZeroPadded(unsigned value, std::size_t width) {
  Text digits(std::to_string(value));
  return digits.size() >= width ? digits : PadLeft(digits, '0', width);
}

std::int64_t JulianDay64(const DateTimeRec& rec) {
  std::int64_t y = rec.Year, m = rec.Month, d = rec.Day;
  // January and February count as months 13 and 14 of the year before, which puts the leap day at
  // the end of the counted year. After the subtraction below, March is 0 and February 11.
  if (m == 1 || m == 2) {
    y -= 1;
    m += 12;
  }
  m -= 3;
  std::int64_t c = FloorDiv(y, 100), ya = FloorMod(y, 100);
  // (153 * m + 2) / 5 is the number of days before month m counted from March: 31 for April, 61
  // for May. Four years have 1461 days and four centuries 146097. For 1 January 1970 the sum is 1
  // + 306 + 25202 + 693960 + 1721119 = 2440588, the epoch constant above.
  return d + FloorDiv(153 * m + 2, 5) + FloorDiv(1461 * ya, 4) + FloorDiv(146097 * c, 4) + 1721119;
}

// Writes `value` over `result` from `pos`; characters past the end are dropped.
void Overwrite(Text& result, std::size_t pos, const Text& value) {
  for (std::size_t i = 0; i < value.size() && pos + i < result.size(); ++i) result[pos + i] = value[i];
}

}  // namespace

Text TwoDigits(unsigned value) { return ZeroPadded(value, 2); }

// A value past 99 is added to 1900 as well, so 124 gives 2024.
std::uint16_t YearOfTwoDigits(std::uint16_t yy) {
  return static_cast<std::uint16_t>(yy < 80 ? 2000 + yy : 1900 + yy);
}

std::uint32_t NowPacked() {
  LocalTime now = Now();
  // Clamped while still an int: a negative value narrowed to 16 bits would turn into a large one,
  // which PackDateTime would then hold at the wrong limit.
  auto clampField = [](int v, int lo, int hi) { return static_cast<std::uint16_t>(std::clamp(v, lo, hi)); };
  DateTimeRec rec;
  rec.Year = clampField(now.year, 0, 65535);
  rec.Month = clampField(now.month, 0, 15);
  rec.Day = clampField(now.day, 0, 31);
  rec.Hour = clampField(now.hour, 0, 31);
  rec.Min = clampField(now.minute, 0, 63);
  rec.Sec = clampField(now.second, 0, 63);
  return PackDateTime(rec);
}

std::uint32_t PackDateTime(const DateTimeRec& rec) {
  // Fields that do not fit are held at their limits so they never spill into a neighbour.
  std::uint32_t year = std::clamp(rec.Year, kFirstPackedYear, kLastPackedYear) - kFirstPackedYear;
  // Seconds are stored halved because five bits end at 31: 59 is packed as 29 and comes back as
  // 58.
  return year << 25 | Field(rec.Month, 15) << 21 | Field(rec.Day, 31) << 16 | Field(rec.Hour, 31) << 11 |
         Field(rec.Min, 63) << 5 | Field(rec.Sec / 2u, 31);
}

DateTimeRec UnpackDateTime(std::uint32_t packed) {
  DateTimeRec rec;
  rec.Year = static_cast<std::uint16_t>(kFirstPackedYear + (packed >> 25));
  rec.Month = static_cast<std::uint16_t>((packed >> 21) & 0x0F);
  rec.Day = static_cast<std::uint16_t>((packed >> 16) & 0x1F);
  rec.Hour = static_cast<std::uint16_t>((packed >> 11) & 0x1F);
  rec.Min = static_cast<std::uint16_t>((packed >> 5) & 0x3F);
  rec.Sec = static_cast<std::uint16_t>((packed & 0x1F) * 2);
  return rec;
}

std::int32_t DateToJulianDay(const DateTimeRec& rec) { return static_cast<std::int32_t>(JulianDay64(rec)); }

void JulianDayToDate(std::int32_t jdn, std::uint16_t& year, std::uint16_t& month, std::uint16_t& day) {
  // Undoes JulianDay64 from the largest unit down: century, year within it, day counted from
  // March, then month and day. For 2440588, j is 2877875, century 19, r 102035, yy 69, t 307, k
  // 1532, m 10 and d 1, which the wrap below turns into 1 January 1970.
  std::int64_t j = 4 * (static_cast<std::int64_t>(jdn) - 1721119) - 1;
  std::int64_t century = FloorDiv(j, 146097);
  std::int64_t r = 4 * FloorDiv(FloorMod(j, 146097), 4) + 3;
  std::int64_t yy = r / 1461;
  std::int64_t t = (r % 1461 + 4) / 4;
  std::int64_t k = 5 * t - 3;
  std::int64_t m = k / 153;
  std::int64_t d = (k % 153 + 5) / 5;
  // Months 10 and 11 counted from March are January and February, which belong to the next
  // calendar year.
  if (m >= 10) {
    yy += 1;
    m -= 12;
  }
  m += 3;
  year = static_cast<std::uint16_t>(100 * century + yy);
  month = static_cast<std::uint16_t>(m);
  day = static_cast<std::uint16_t>(d);
}

DateTimeRec UnixToDateTime(std::int32_t seconds) {
  std::int64_t s = std::max<std::int32_t>(seconds, 0);  // nothing before the epoch
  DateTimeRec rec;
  JulianDayToDate(static_cast<std::int32_t>(s / kSecondsPerDay + kUnixEpochJulianDay), rec.Year, rec.Month,
                  rec.Day);
  std::int64_t r = s % kSecondsPerDay;
  rec.Hour = static_cast<std::uint16_t>(r / 3600);
  r %= 3600;
  rec.Min = static_cast<std::uint16_t>(r / 60);
  rec.Sec = static_cast<std::uint16_t>(r % 60);
  return rec;
}

std::int32_t DateTimeToUnix(const DateTimeRec& rec) {
  // Summed in 64 bits, since late years exceed 32 bits and the clamp needs the true sum. A date
  // before 1970 ends up as 0.
  std::int64_t s = (JulianDay64(rec) - kUnixEpochJulianDay) * kSecondsPerDay +
                   static_cast<std::int64_t>(rec.Hour) * 3600 + static_cast<std::int64_t>(rec.Min) * 60 + rec.Sec;
  // Held within the representable range rather than wrapped.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(s, 0, std::numeric_limits<std::int32_t>::max()));
}

std::int32_t PackedToUnix(std::uint32_t packed) { return DateTimeToUnix(UnpackDateTime(packed)); }

namespace {

// "AA<sep>BB<sep>CC", each value its last two decimal digits: the fields of
// an unpacked date are small, so every value fits.
Text ThreeTwoDigitFields(unsigned a, unsigned b, unsigned c, char separator) {
  // Eight characters with no terminating zero, so the text is built from a view that carries the
  // length.
  char out[8];
  const unsigned values[] = {a, b, c};
  for (int i = 0; i < 3; ++i) {
    out[i * 3] = static_cast<char>('0' + values[i] / 10 % 10);
    out[i * 3 + 1] = static_cast<char>('0' + values[i] % 10);
    if (i < 2) out[i * 3 + 2] = separator;
  }
  return Text(std::string_view(out, sizeof out));
}

}  // namespace

Text PackedDateText(std::uint32_t packed) {
  DateTimeRec rec = UnpackDateTime(packed);
  return ThreeTwoDigitFields(rec.Month, rec.Day, rec.Year, '-');
}

Text PackedTimeText(std::uint32_t packed) {
  DateTimeRec rec = UnpackDateTime(packed);
  return ThreeTwoDigitFields(rec.Hour, rec.Min, rec.Sec, ':');
}

Text FormatDate(const DateTimeRec& rec, const Text& templ) {
  Text result = templ.substr(0, kFormatWidth);
  Text upper = UpperText(templ);
  bool fourDigitYear = upper.find("YYYY") != Text::npos;

  // With "YYYY" in the template all four digits are written from the first "YY" on; otherwise only
  // the last two are, "24" for 2024.
  Text year = ZeroPadded(rec.Year, 4).substr(0, 4);
  if (!fourDigitYear) year = year.substr(2, 2);

  auto apply = [&](std::string_view token, const Text& value, std::size_t width) {
    // Tokens are looked up in `upper`, which stays unchanged, so letters already written into
    // `result` cannot be taken for a token. Only the first place of each token is filled.
    std::size_t pos = upper.find(token);
    if (pos != Text::npos) Overwrite(result, pos, value.substr(0, width));
  };
  apply("DD", TwoDigits(rec.Day), 2);
  apply("YY", year, year.size());
  apply("MM", TwoDigits(rec.Month), 2);
  apply("HH", PadLeft(Text(std::to_string(rec.Hour)), ' ', 2), 2);
  apply("SS", TwoDigits(rec.Sec), 2);
  // "MM" is the month, so minutes have a token of their own.
  apply("II", TwoDigits(rec.Min), 2);
  apply("NNN", MonthAbbrev(rec.Month), 3);
  return result;
}

Text MonthAbbrev(int month) {
  if (month < 1 || month > 12) return Text("???");
  return Text(kMonthAbbrevs[month - 1]);
}

int MonthOfAbbrev(const Text& name) {
  auto sameLetter = [](char a, char b) { return UpperChar(a) == UpperChar(b); };
  for (int month = 1; month <= 12; ++month) {
    std::string_view abbrev = kMonthAbbrevs[month - 1];
    // The lengths must match before std::equal runs, since it reads as many characters of `name`
    // as the abbreviation has.
    if (name.size() == abbrev.size() && std::equal(abbrev.begin(), abbrev.end(), name.view().begin(), sameLetter))
      return month;
  }
  return 0;
}

Text DayOfWeekName(int dow) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  if (dow < 0 || dow > 6) return Text("???");
  return Text(kDays[dow]);
}

}  // namespace ossmek
