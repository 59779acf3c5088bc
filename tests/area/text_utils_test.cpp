/*
 * Checks the small text helpers: number conversion, word extraction, padding, trimming, letter
 * case and fixed-size byte fields. Most tests run a table of inputs through one helper, with edge
 * cases beside plain ones. Failures show up as plain values such as 0 or an empty text, not as
 * exceptions. Letter handling is limited to ASCII, so bytes above 127 must pass through unchanged.
 */
#include "area/text_utils.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <string>

namespace ossmek {
namespace {

TEST(TextToLong, AcceptsOnlyWholeNumbers) {
  // A leading "$" marks hexadecimal and the sign goes before it, so "-$10" is -16. Blanks around
  // the number are allowed.
  const std::pair<const char*, std::int32_t> valid[] = {
      {"12", 12},
      {" 12 ", 12},
      {"-12", -12},
      {"+7", 7},
      {"0", 0},
      {"$1F", 31},
      {"$ff", 255},
      {"-$10", -16},
      {"2147483647", 2147483647},
      {"-2147483648", std::numeric_limits<std::int32_t>::min()},
      {"$7FFFFFFF", 2147483647},
  };
  for (const auto& [text, value] : valid) {
    SCOPED_TRACE(text);
    std::int32_t got = -99;
    EXPECT_TRUE(TryTextToLong(text, got));
    EXPECT_EQ(got, value);
    // This form has no way to report failure: it gives 0 both for "0" and for a bad text. Callers
    // that must tell them apart need TryTextToLong.
    EXPECT_EQ(TextToLong(text), value);
  }
  // "$FFFFFFFF" is out of range, not -1, and 2147483648 is one above the largest value. A leading
  // tab is refused although a blank is not.
  const char* invalid[] = {"",   "   ",  "12a", "a12",       "1 2", "99999999999", "2147483648", "-2147483649",
                           "$",  "-",    "+",   "$FFFFFFFF", "$G",  "0x10",        "--1",        "\t5",
                           "1.5"};
  for (const char* text : invalid) {
    SCOPED_TRACE(text);
    // The odd start value shows that a failed conversion stores 0 instead of leaving the variable
    // alone.
    std::int32_t got = -99;
    EXPECT_FALSE(TryTextToLong(text, got));
    EXPECT_EQ(got, 0);
    EXPECT_EQ(TextToLong(text), 0);
  }
}

TEST(LongToText, PlainDecimal) {
  EXPECT_EQ(LongToText(0), "0");
  EXPECT_EQ(LongToText(-45), "-45");
  // The smallest value has no positive counterpart in 32 bits, so formatting by negating first
  // would break here.
  EXPECT_EQ(LongToText(std::numeric_limits<std::int32_t>::min()), "-2147483648");
}

TEST(ExtractWord, CountsWordsBetweenBlanksTabsAndSemicolons) {
  struct Case {
    const char* text;
    int n;
    const char* expected;
  };
  // A semicolon ends a word but stays at the front of the next, so "a;b" gives "a" and then ";b".
  // Before a blank it is dropped: the second word of "a; b" is "b". Words count from 1, and a
  // number outside the text gives an empty result.
  const Case cases[] = {
      {"INTL 2:3/4 1:2/3", 2, "2:3/4"},
      {"INTL 2:3/4 1:2/3", 3, "1:2/3"},
      {"INTL 2:3/4 1:2/3", 4, ""},
      {"a;b", 1, "a"},
      {"a;b", 2, ";b"},
      {"a ;b", 2, ";b"},
      {"a; b", 2, "b"},
      {";lead", 1, ";lead"},
      {"  \t x\ty ", 2, "y"},
      {"", 1, ""},
      {"word", 0, ""},
      {"word", -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " #" + std::to_string(c.n));
    EXPECT_EQ(ExtractWord(c.text, c.n), c.expected);
  }
}

TEST(Padding, CutsOrFillsToTheWidth) {
  // Cutting keeps the first characters even when padding on the left: the result is "20", not
  // "23".
  EXPECT_EQ(PadLeft("2023", '0', 2), "20");
  EXPECT_EQ(PadLeft("7", '0', 3), "007");
  EXPECT_EQ(PadLeft("abc", ' ', 3), "abc");
  EXPECT_EQ(PadLeft("", '*', 0), "");
  EXPECT_EQ(PadRight("abcdef", '.', 3), "abc");
  EXPECT_EQ(PadRight("ab", '.', 4), "ab..");
  // A width beyond what a Text can hold is limited to Text::kMax.
  EXPECT_EQ(PadRight("ab", '.', 1000).size(), Text::kMax);
  EXPECT_EQ(PadLeft("ab", '.', 1000).size(), Text::kMax);
}

TEST(CaseChange, OnlyAsciiLettersChange) {
  EXPECT_EQ(UpperText("abc XYZ 09 \x84\xE1"), "ABC XYZ 09 \x84\xE1");
  EXPECT_EQ(LowerChar('Q'), 'q');
  // '[' comes right after 'Z', and '{' below right after 'z', so these catch a range check that is
  // off by one.
  EXPECT_EQ(LowerChar('['), '[');
  EXPECT_EQ(LowerChar('\x8E'), '\x8E');
  EXPECT_EQ(UpperChar('z'), 'Z');
  EXPECT_EQ(UpperChar('{'), '{');
}

TEST(Trim, RemovesEveryOccurrenceAtTheEnds) {
  EXPECT_EQ(TrimChar("  x  ", ' '), "x");
  EXPECT_EQ(TrimChar("     ", ' '), "");
  EXPECT_EQ(TrimChar("", ' '), "");
  EXPECT_EQ(TrimChar(" a b ", ' '), "a b");
  EXPECT_EQ(TrimLeftChar("00120", '0'), "120");
  EXPECT_EQ(TrimRightChar("00120", '0'), "0012");
}

TEST(Backslash, AppendsOnlyWhenMissing) {
  // An empty path stays empty, since a lone backslash would turn it into the root directory.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"C:\\MAIL", "C:\\MAIL\\"},
      {"C:\\MAIL\\", "C:\\MAIL\\"},
      {"\\", "\\"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    Text t = in;
    AddBackslash(t);
    EXPECT_EQ(t, out);
    EXPECT_EQ(WithBackslash(in), out);
  }
}

TEST(FixedFields, ReadStopsAtNulAndWriteAlwaysTerminates) {
  const std::uint8_t padded[] = {'A', 'B', 0, 'C', 'D'};
  EXPECT_EQ(FixedToText(padded, 5), "AB");
  const std::uint8_t full[] = {'A', 'B', 'C'};
  EXPECT_EQ(FixedToText(full, 3), "ABC");
  EXPECT_EQ(FixedToText(full, 0), "");

  struct Case {
    const char* text;
    std::size_t n;
    std::array<std::uint8_t, 6> expected;
  };
  // The size includes the closing NUL, so "ABC" into 3 bytes keeps only "AB". Bytes behind the NUL
  // are not cleared, and a size of 0 writes nothing at all.
  const Case cases[] = {
      {"ABC", 3, {'A', 'B', 0, 0xEE, 0xEE, 0xEE}},
      {"AB", 5, {'A', 'B', 0, 0xEE, 0xEE, 0xEE}},
      {"ABCDE", 5, {'A', 'B', 'C', 'D', 0, 0xEE}},
      {"", 4, {0, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
      {"AB", 1, {0, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
      {"AB", 0, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " into " + std::to_string(c.n));
    std::array<std::uint8_t, 6> buffer;
    // The filler shows which bytes were touched, including any written past the field.
    buffer.fill(0xEE);
    TextToFixed(c.text, c.n, buffer.data());
    EXPECT_EQ(buffer, c.expected);
  }
}

TEST(CharClasses, AsciiOnly) {
  EXPECT_TRUE(IsAsciiLetter('a'));
  EXPECT_TRUE(IsAsciiLetter('Z'));
  EXPECT_FALSE(IsAsciiLetter('\x84'));
  EXPECT_FALSE(IsAsciiLetter('1'));
  EXPECT_TRUE(IsAsciiDigit('0'));
  EXPECT_FALSE(IsAsciiDigit('a'));
}

}  // namespace
}  // namespace ossmek
