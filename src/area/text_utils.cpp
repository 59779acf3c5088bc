/*
 * Converts texts to and from 32-bit numbers and fixed byte fields, and cuts, trims, pads and
 * searches them. The functions share no state; AddBackslash is the one that changes the Text it is
 * given. Numbers are parsed by TryTextToLong, which TextToLong wraps, and TrimChar copies what
 * TrimmedOf finds.
 */
#include "area/text_utils.h"

#include <limits>
#include <string>

namespace ossmek {

namespace {

bool IsWordSeparator(char c) { return c == ' ' || c == '\t' || c == ';'; }

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

Text UpperText(const Text& text) {
  Text result = text;
  for (std::size_t i = 0; i < result.size(); ++i) result[i] = UpperChar(result[i]);
  return result;
}

Text LongToText(std::int32_t value) { return Text(std::to_string(value)); }

// Takes blanks around the number, one sign and then an optional $ for hex: " -$1F " gives -31. On
// false `value` is 0, never a partial number.
bool TryTextToLong(std::string_view text, std::int32_t& value) {
  value = 0;
  const std::string_view s = TrimmedOf(text, ' ');
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < s.size() && s[i] == '$') {
    base = 16;
    ++i;
  }
  if (i >= s.size()) return false;
  // Accumulate the magnitude in 64 bits; anything beyond 2^31 cannot fit.
  const std::int64_t limit = static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1;
  std::int64_t magnitude = 0;
  for (; i < s.size(); ++i) {
    int digit = base == 16 ? HexDigitValue(s[i]) : (IsAsciiDigit(s[i]) ? s[i] - '0' : -1);
    if (digit < 0) return false;
    magnitude = magnitude * base + digit;
    // Tested after each digit, so the product above stays far below the 64-bit limit however many
    // digits follow.
    if (magnitude > limit) return false;
  }
  // The limit itself, 2147483648, fits with a minus sign alone.
  if (!negative && magnitude == limit) return false;
  value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
  return true;
}

std::int32_t TextToLong(const Text& text) {
  std::int32_t value = 0;
  return TryTextToLong(text, value) ? value : 0;
}

// Words count from 1; an `n` below that or past the last word gives an empty text. A semicolon
// parts words but is put back on a word right after it: word 2 of "a ;b" is ";b", of "a; b" just
// "b".
Text ExtractWord(const Text& text, int n) {
  int count = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsWordSeparator(text[i])) ++i;
    if (i >= text.size()) break;
    std::size_t start = i;
    while (i < text.size() && !IsWordSeparator(text[i])) ++i;
    if (++count == n) {
      Text word = text.substr(start, i - start);
      if (start > 0 && text[start - 1] == ';') return ";" + word;
      return word;
    }
  }
  return Text();
}

// A longer text keeps its first `width` characters: "12345" at width 3 becomes "123".
Text PadLeft(const Text& text, char fill, std::size_t width) {
  if (text.size() >= width) return text.substr(0, width);
  return Text(width - text.size(), fill) + text;
}

Text PadRight(const Text& text, char fill, std::size_t width) {
  if (text.size() >= width) return text.substr(0, width);
  Text result = text;
  while (result.size() < width && result.size() < Text::kMax) result += fill;
  return result;
}

Text TrimLeftChar(const Text& text, char c) {
  std::size_t start = 0;
  while (start < text.size() && text[start] == c) ++start;
  return text.substr(start);
}

Text TrimRightChar(const Text& text, char c) {
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == c) --end;
  return text.substr(0, end);
}

Text TrimChar(const Text& text, char c) { return Text(TrimmedOf(text.view(), c)); }

std::string_view TrimmedOf(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

// An empty text stays empty, since a lone backslash would name the root.
void AddBackslash(Text& text) {
  if (!text.empty() && text.back() != '\\') text += '\\';
}

Text WithBackslash(const Text& text) {
  Text result = text;
  AddBackslash(result);
  return result;
}

Text FixedToText(const std::uint8_t* buffer, std::size_t n) {
  Text result;
  for (std::size_t i = 0; i < n && buffer[i] != 0; ++i) result += static_cast<char>(buffer[i]);
  return result;
}

// Stores at most n - 1 characters and a NUL: "ABCDE" in 4 bytes becomes "ABC". Bytes after the NUL
// keep their old content.
void TextToFixed(const Text& text, std::size_t n, std::uint8_t* buffer) {
  if (n == 0) return;  // no room even for the terminator
  std::size_t count = text.size() < n ? text.size() : n - 1;
  for (std::size_t i = 0; i < count; ++i) buffer[i] = static_cast<std::uint8_t>(text[i]);
  buffer[count] = 0;
}

// `upperWord` must already be in upper case, as only the text is folded; an empty one is found in
// every text.
bool MentionsWord(std::string_view text, std::string_view upperWord) {
  if (text.size() < upperWord.size()) return false;
  for (std::size_t at = 0; at + upperWord.size() <= text.size(); ++at) {
    std::size_t i = 0;
    while (i < upperWord.size() && UpperChar(text[at + i]) == upperWord[i]) ++i;
    if (i == upperWord.size()) return true;
  }
  return false;
}

}  // namespace ossmek
