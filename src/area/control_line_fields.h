// What the drivers that keep addresses in the text (*.MSG, Hudson) read from
// its control lines: the lines themselves, their words, and the points of
// the FMPT and TOPT lines. One reading for both, so that they cannot drift.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace ossmek {

// Each control line of `text` (lines end at CR; LF and soft CR before the
// ^A are skipped), given to `visit` without its ^A and line end. The lines
// between are passed over without being looked at byte by byte.
template <typename Visit>
void ForEachControlLine(std::string_view text, Visit&& visit) {
  constexpr char kControl = 1, kCarriageReturn = 13, kLineFeed = 10;
  constexpr char kSoftReturn = static_cast<char>(141);
  std::size_t at = 0;
  while (at < text.size()) {
    const void* found = std::memchr(text.data() + at, kControl, text.size() - at);
    if (found == nullptr) return;
    const std::size_t control = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    std::size_t start = control;
    while (start > 0 && (text[start - 1] == kLineFeed || text[start - 1] == kSoftReturn)) --start;
    const std::size_t end = std::min(text.find(kCarriageReturn, control), text.size());
    if (start == 0 || text[start - 1] == kCarriageReturn) visit(text.substr(control + 1, end - control - 1));
    at = end + 1;
  }
}

// The first characters of `line`, upper-cased, are `keyword` (upper-case).
bool KeywordIs(std::string_view line, std::string_view keyword);

// Word n (1-based) of a control line, split at blanks, tabs and ";" as
// ExtractWord splits; `afterSemicolon` tells a word that follows a ";".
std::string_view WordOf(std::string_view line, int n, bool& afterSemicolon);

// The point of a control line (without its ^A) that starts with `keyword`
// ("FMPT", "TOPT"): its second word as a number that fits a point; false
// for any other line.
bool PointOfLine(std::string_view line, std::string_view keyword, std::uint16_t& point);

}  // namespace ossmek
