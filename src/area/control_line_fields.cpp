/*
 * Reads keywords, words and point numbers out of control lines in place, as views into the
 * caller's text. PointOfLine joins the other two: KeywordIs admits the line, then WordOf picks the
 * second word to be read as a number.
 */
#include "area/control_line_fields.h"

#include "area/text.h"
#include "area/text_utils.h"
#include "platform/ascii.h"

namespace ossmek {

namespace {

bool IsWordSeparator(char c) { return c == ' ' || c == '\t' || c == ';'; }

}  // namespace

bool KeywordIs(std::string_view line, std::string_view keyword) {
  if (line.size() < keyword.size()) return false;
  for (std::size_t i = 0; i < keyword.size(); ++i)
    if (UpperChar(line[i]) != keyword[i]) return false;
  return true;
}

std::string_view WordOf(std::string_view line, int n, bool& afterSemicolon) {
  int count = 0;
  std::size_t i = 0;
  afterSemicolon = false;
  while (i < line.size()) {
    while (i < line.size() && IsWordSeparator(line[i])) ++i;
    if (i >= line.size()) break;
    const std::size_t start = i;
    while (i < line.size() && !IsWordSeparator(line[i])) ++i;
    if (++count == n) {
      // Only the character directly before the word counts: in "FMPT ;5" word 2 is marked, in
      // "FMPT; 5" it is not.
      afterSemicolon = start > 0 && line[start - 1] == ';';
      return line.substr(start, i - start);
    }
  }
  return {};
}

bool PointOfLine(std::string_view line, std::string_view keyword, std::uint16_t& point) {
  if (!KeywordIs(line, keyword)) return false;
  bool afterSemicolon = false;
  const std::string_view word = WordOf(line, 2, afterSemicolon);
  std::int32_t value = 0;
  // The length is tested before a Text is built from the word. `point` stays untouched whenever
  // the result is false.
  if (afterSemicolon || word.empty() || word.size() > Text::kMax || !TryTextToLong(Text(word), value) || value < 0 ||
      value > 0xFFFF)
    return false;
  point = static_cast<std::uint16_t>(value);
  return true;
}

}  // namespace ossmek
