/*
 * Checks the conversions between a DateTimeRec and its other forms: Unix seconds, Julian day
 * numbers, the packed 32-bit date and text. Most cases convert a value there and back or compare
 * it with a known result, and the rest push values past the range of the target form. The rule for
 * the Unix and packed forms is that such values are held at the nearest end and do not wrap.
 */
#include "area/date_time.h"

#include <gtest/gtest.h>

#include <limits>
#include <tuple>

#include "support/fixed_clock.h"

namespace ossmek {
namespace {

// Takes the values unchecked, so tests can also build impossible dates such as month 99.
DateTimeRec Rec(std::uint16_t y, std::uint16_t mo, std::uint16_t d, std::uint16_t h = 0, std::uint16_t mi = 0,
                std::uint16_t s = 0) {
  DateTimeRec rec;
  rec.Year = y;
  rec.Month = mo;
  rec.Day = d;
  rec.Hour = h;
  rec.Min = mi;
  rec.Sec = s;
  return rec;
}

// A tuple lets one EXPECT_EQ compare all six fields.
auto Fields(const DateTimeRec& r) { return std::make_tuple(r.Year, r.Month, r.Day, r.Hour, r.Min, r.Sec); }

// No time zone enters into it. For 2000-02-29 12:00, 59 days after January 1: 946684800 + 59 *
// 86400 + 43200 = 951825600. The last case is the largest 32-bit signed value.
TEST(UnixTime, KnownInstantsConvertBothWays) {
  const std::pair<DateTimeRec, std::int32_t> cases[] = {
      {Rec(1970, 1, 1), 0},
      {Rec(2000, 1, 1), 946684800},
      {Rec(2000, 2, 29, 12), 951825600},
      {Rec(1997, 7, 4, 9, 5, 3), 868007103},
      {Rec(2024, 12, 31, 23, 59, 59), 1735689599},
      {Rec(2038, 1, 19, 3, 14, 7), 2147483647},
  };
  for (const auto& [rec, seconds] : cases) {
    SCOPED_TRACE(seconds);
    EXPECT_EQ(DateTimeToUnix(rec), seconds);
    EXPECT_EQ(Fields(UnixToDateTime(seconds)), Fields(rec));
  }
}

// A packed date may lie as late as 2107, beyond what signed 32-bit seconds reach in 2038, so the
// upper end matters for ordinary input too.
TEST(UnixTime, OutOfRangeValuesAreHeldAtTheEnds) {
  EXPECT_EQ(Fields(UnixToDateTime(-1)), Fields(Rec(1970, 1, 1)));
  EXPECT_EQ(Fields(UnixToDateTime(std::numeric_limits<std::int32_t>::min())), Fields(Rec(1970, 1, 1)));
  EXPECT_EQ(DateTimeToUnix(Rec(1969, 12, 31, 23, 59, 59)), 0);
  EXPECT_EQ(DateTimeToUnix(Rec(2107, 12, 31)), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(DateTimeToUnix(Rec(65535, 12, 31)), std::numeric_limits<std::int32_t>::max());
}

TEST(JulianDay, MatchesKnownDaysAndRoundTrips) {
  EXPECT_EQ(DateToJulianDay(Rec(1970, 1, 1)), 2440588);
  EXPECT_EQ(DateToJulianDay(Rec(2000, 1, 1)), 2451545);
  EXPECT_EQ(DateToJulianDay(Rec(1600, 3, 1)), 2305508);
  // Every day of a span with ordinary, leap, century and 400-year leap years.
  const DateTimeRec start = Rec(1896, 1, 1);
  std::int32_t first = DateToJulianDay(start);
  std::int32_t last = DateToJulianDay(Rec(2104, 12, 31));
  DateTimeRec previous = start;
  for (std::int32_t jdn = first; jdn <= last; ++jdn) {
    DateTimeRec rec;
    JulianDayToDate(jdn, rec.Year, rec.Month, rec.Day);
    ASSERT_EQ(DateToJulianDay(rec), jdn);
    ASSERT_GE(rec.Day, 1);
    ASSERT_LE(rec.Day, 31);
    // The first day has no predecessor to compare with. For the others the day must go up by one
    // or restart at 1.
    if (jdn > first) {
      ASSERT_TRUE(rec.Day == previous.Day + 1 || rec.Day == 1) << jdn;
    }
    previous = rec;
  }
  DateTimeRec rec;
  // The day before March 1 shows the leap rule: the 28th in 1900, a century year, but the 29th in
  // 2000, which 400 divides.
  JulianDayToDate(DateToJulianDay(Rec(1900, 3, 1)) - 1, rec.Year, rec.Month, rec.Day);
  EXPECT_EQ(Fields(rec), Fields(Rec(1900, 2, 28)));
  JulianDayToDate(DateToJulianDay(Rec(2000, 3, 1)) - 1, rec.Year, rec.Month, rec.Day);
  EXPECT_EQ(Fields(rec), Fields(Rec(2000, 2, 29)));
}

TEST(JulianDay, ExtremeDayNumbersDoNotCrash) {
  DateTimeRec rec;
  JulianDayToDate(std::numeric_limits<std::int32_t>::min(), rec.Year, rec.Month, rec.Day);
  JulianDayToDate(std::numeric_limits<std::int32_t>::max(), rec.Year, rec.Month, rec.Day);
  EXPECT_GE(rec.Month, 1);
  EXPECT_LE(rec.Month, 12);
}

TEST(PackedDate, PacksBitFieldsAndDropsOddSeconds) {
  std::uint32_t packed = PackDateTime(Rec(1997, 7, 4, 9, 5, 59));
  // From the top: 7 bits of years since 1980, 4 of month, 5 of day, 5 of hour, 6 of minute, 5 of
  // seconds halved. 59 seconds become 29 and come back as 58.
  EXPECT_EQ(packed, (17u << 25) | (7u << 21) | (4u << 16) | (9u << 11) | (5u << 5) | 29u);
  EXPECT_EQ(Fields(UnpackDateTime(packed)), Fields(Rec(1997, 7, 4, 9, 5, 58)));
  EXPECT_EQ(Fields(UnpackDateTime(PackDateTime(Rec(2107, 12, 31, 23, 59, 58)))),
            Fields(Rec(2107, 12, 31, 23, 59, 58)));
  EXPECT_EQ(UnpackDateTime(0).Year, 1980);
}

// Seven bits of year reach from 1980 to 1980 + 127 = 2107.
TEST(PackedDate, YearsOutsideTheFieldAreHeldAtItsEnds) {
  EXPECT_EQ(UnpackDateTime(PackDateTime(Rec(1970, 5, 6))).Year, 1980);
  EXPECT_EQ(UnpackDateTime(PackDateTime(Rec(2200, 5, 6))).Year, 2107);
  // Oversized fields do not spill into their neighbours.
  DateTimeRec spilled = UnpackDateTime(PackDateTime(Rec(2000, 99, 99, 99, 99, 99)));
  // Each field stops at its largest value and is not masked: month 99 gives 15, where keeping its
  // low four bits would give 3. Seconds stop at 31 pairs, hence 62.
  EXPECT_EQ(Fields(spilled), Fields(Rec(2000, 15, 31, 31, 63, 62)));
}

// The order is month, day, year. The century is lost, so 2100 reads "00", and 9 seconds show as
// "08" because of the halving.
TEST(PackedDate, TextsHaveTwoDigitFields) {
  EXPECT_EQ(PackedDateText(PackDateTime(Rec(2005, 3, 9))), "03-09-05");
  EXPECT_EQ(PackedDateText(PackDateTime(Rec(1999, 12, 31))), "12-31-99");
  EXPECT_EQ(PackedDateText(PackDateTime(Rec(2100, 1, 1))), "01-01-00");
  EXPECT_EQ(PackedTimeText(PackDateTime(Rec(2005, 1, 1, 7, 3, 9))), "07:03:08");
  EXPECT_EQ(PackedTimeText(PackDateTime(Rec(2005, 1, 1, 23, 59, 58))), "23:59:58");
  EXPECT_EQ(PackedToUnix(PackDateTime(Rec(2000, 1, 1))), 946684800);
}

// One window for every two-digit year: 80 is the first year a DOS date
// holds, 79 the last of the next century's.
TEST(TwoDigitYear, WindowEdges) {
  const struct {
    std::uint16_t yy, year;
  } cases[] = {{0, 2000}, {1, 2001}, {79, 2079}, {80, 1980}, {81, 1981}, {99, 1999}};
  for (const auto& c : cases) EXPECT_EQ(YearOfTwoDigits(c.yy), c.year) << c.yy;
}

TEST(NowPacked, PacksTheClock) {
  // NowPacked takes no argument, so the fixed clock has to be in place before the call.
  testing::FixedClock clock(LocalTime{2001, 2, 3, 4, 5, 7, 6});
  std::uint32_t now = NowPacked();
  EXPECT_EQ(Fields(UnpackDateTime(now)), Fields(Rec(2001, 2, 3, 4, 5, 6)));
}

// Placeholders match in either case and are overwritten where they stand; other text stays. Only
// the first of each kind is filled, so "DD MM DD" keeps its last DD. Minutes are II because MM is
// the month, and hours are padded with a blank. Results end at 15 characters, which cuts
// "04-07-1997  9:05:03" to "04-07-1997  9:0".
TEST(FormatDate, FillsTemplatesByPosition) {
  const DateTimeRec date = Rec(1997, 7, 4, 9, 5, 3);
  const std::pair<const char*, const char*> cases[] = {
      {"DD NNN YY  ", "04 Jul 97  "},
      {"MM-DD-YY", "07-04-97"},
      {"HH:II", " 9:05"},
      {"HH:II:SS", " 9:05:03"},
      {"YYYY-MM-DD", "1997-07-04"},
      {"dd.mm.yyyy", "04.07.1997"},
      {"yymmdd", "970704"},
      {"DD-MM-YYYY HH:II:SS", "04-07-1997  9:0"},
      {"Date: DD/MM", "Date: 04/07"},
      {"date: nnn", "date: Jul"},
      {"", ""},
      {"DD MM DD", "04 07 DD"},
      {"0123456789ABCDEFDD", "0123456789ABCDE"},
      {"0123456789ABCDD", "0123456789ABC04"},
      {"0123456789ABCDNNN", "0123456789ABCDJ"},
  };
  for (const auto& [templ, expected] : cases) {
    SCOPED_TRACE(templ);
    EXPECT_EQ(FormatDate(date, templ), expected);
  }
}

// YYYY and YY count as one kind, so after YYYY is filled a later YY stays. A value too wide for
// its placeholder keeps its leading digits, 123 becoming "12", and does not overwrite the "|"
// behind it.
TEST(FormatDate, UnusualFieldValues) {
  EXPECT_EQ(FormatDate(Rec(1997, 13, 4), "NNN"), "???");
  EXPECT_EQ(FormatDate(Rec(1997, 7, 4, 23), "HH"), "23");
  EXPECT_EQ(FormatDate(Rec(5, 7, 4), "YYYY YY"), "0005 YY");
  EXPECT_EQ(FormatDate(Rec(2005, 7, 4), "YY"), "05");
  EXPECT_EQ(FormatDate(Rec(1997, 7, 123), "DD|"), "12|");
}

TEST(NameTables, MonthsAndDays) {
  EXPECT_EQ(MonthAbbrev(1), "Jan");
  EXPECT_EQ(MonthAbbrev(12), "Dec");
  EXPECT_EQ(MonthAbbrev(0), "???");
  EXPECT_EQ(MonthAbbrev(13), "???");
  EXPECT_EQ(DayOfWeekName(0), "Sun");
  EXPECT_EQ(DayOfWeekName(6), "Sat");
  EXPECT_EQ(DayOfWeekName(7), "???");
  EXPECT_EQ(DayOfWeekName(-1), "???");
}

}  // namespace
}  // namespace ossmek
