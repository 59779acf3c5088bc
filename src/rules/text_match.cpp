#include "rules/text_match.h"

#include <re2/re2.h>

#include <algorithm>
#include <cstring>

#include "platform/ascii.h"

namespace ossmek {

namespace {

// The field compared as folded with a folded value, without making the
// folded field: a test runs for every message.
bool MatchesFoldedAt(std::string_view field, std::size_t at, std::string_view folded) {
  for (std::size_t i = 0; i < folded.size(); ++i)
    if (UpperChar(field[at + i]) != folded[i]) return false;
  return true;
}

}  // namespace

std::string FoldText(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) c = UpperChar(c);
  return folded;
}

bool EqualsFolded(std::string_view field, std::string_view folded) {
  return field.size() == folded.size() && MatchesFoldedAt(field, 0, folded);
}

bool ContainsFolded(std::string_view field, std::string_view folded) {
  if (folded.empty() || folded.size() > field.size()) return false;
  const std::size_t last = field.size() - folded.size();
  const char first = folded[0];
  const char lower = LowerChar(first);
  // A header field is short: try every place. A body line is long: jump from
  // one possible first byte to the next.
  constexpr std::size_t kShortField = 48;
  if (field.size() <= kShortField) {
    for (std::size_t at = 0; at <= last; ++at)
      if (UpperChar(field[at]) == first && MatchesFoldedAt(field, at + 1, folded.substr(1))) return true;
    return false;
  }
  for (std::size_t at = 0; at <= last;) {
    const char* upperHit = static_cast<const char*>(std::memchr(field.data() + at, first, last - at + 1));
    const char* lowerHit =
        lower == first ? nullptr : static_cast<const char*>(std::memchr(field.data() + at, lower, last - at + 1));
    const char* hit = upperHit == nullptr ? lowerHit : lowerHit == nullptr ? upperHit : std::min(upperHit, lowerHit);
    if (hit == nullptr) return false;
    at = static_cast<std::size_t>(hit - field.data());
    if (MatchesFoldedAt(field, at + 1, folded.substr(1))) return true;
    ++at;
  }
  return false;
}

bool LikeFolded(std::string_view field, std::string_view foldedPattern) {
  // Greedy walk that, on a mismatch, lets the last '*' take one byte more.
  std::size_t f = 0, p = 0;
  std::size_t starP = std::string_view::npos, starF = 0;
  while (f < field.size()) {
    if (p < foldedPattern.size() && foldedPattern[p] == '*') {
      starP = p++;
      starF = f;
    } else if (p < foldedPattern.size() && (foldedPattern[p] == '?' || foldedPattern[p] == UpperChar(field[f]))) {
      ++p;
      ++f;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      f = ++starF;
    } else {
      return false;
    }
  }
  while (p < foldedPattern.size() && foldedPattern[p] == '*') ++p;
  return p == foldedPattern.size();
}

struct TextPattern::Compiled {
  explicit Compiled(std::string_view pattern, const RE2::Options& options) : re(pattern, options) {}
  RE2 re;
};

TextPattern::TextPattern(std::unique_ptr<Compiled> compiled) : compiled_(std::move(compiled)) {}
TextPattern::~TextPattern() = default;

std::shared_ptr<const TextPattern> TextPattern::Compile(std::string_view pattern, std::string& error) {
  RE2::Options options;
  // Texts are bytes in no known charset: every byte is one character.
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_case_sensitive(false);
  options.set_log_errors(false);
  auto compiled = std::make_unique<Compiled>(pattern, options);
  if (!compiled->re.ok()) {
    error = compiled->re.error();
    return nullptr;
  }
  return std::shared_ptr<const TextPattern>(new TextPattern(std::move(compiled)));
}

bool TextPattern::FoundIn(std::string_view field) const { return RE2::PartialMatch(field, compiled_->re); }

}  // namespace ossmek
