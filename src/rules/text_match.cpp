#include "rules/text_match.h"

#include <re2/re2.h>

#include <algorithm>
#include <cstring>

#include "area/charset.h"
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
  if (!IsAscii(text)) return FoldForComparison(text);
  std::string folded(text);
  for (char& c : folded) c = UpperChar(c);
  return folded;
}

bool EqualsFolded(std::string_view field, std::string_view folded) {
  return field.size() == folded.size() && MatchesFoldedAt(field, 0, folded);
}

bool ContainsFolded(std::string_view field, std::string_view folded) {
  if (folded.empty() || folded.size() > field.size()) return false;
  const std::size_t end = field.size() - folded.size() + 1;  // places a match can start before
  const char upper = folded[0];
  const char lower = LowerChar(upper);
  // The next place of each case of the first byte, each searched for again
  // only once it has been passed, so that a long line is walked once.
  auto next = [&](char c, std::size_t from) {
    const void* hit = from < end ? std::memchr(field.data() + from, c, end - from) : nullptr;
    return hit == nullptr ? end : static_cast<std::size_t>(static_cast<const char*>(hit) - field.data());
  };
  std::size_t nextUpper = next(upper, 0);
  std::size_t nextLower = lower == upper ? end : next(lower, 0);
  for (;;) {
    const std::size_t at = std::min(nextUpper, nextLower);
    if (at == end) return false;
    if (MatchesFoldedAt(field, at + 1, folded.substr(1))) return true;
    if (nextUpper == at) nextUpper = next(upper, at + 1);
    if (nextLower == at) nextLower = next(lower, at + 1);
  }
}

bool LikeFolded(std::string_view field, std::string_view foldedPattern) {
  // '?' takes one character: all its bytes when the field is UTF-8.
  auto charLength = [&](std::size_t at) {
    const unsigned char lead = static_cast<unsigned char>(field[at]);
    std::size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    while (n > 1 && (at + n > field.size())) --n;
    return n;
  };
  // Greedy walk that, on a mismatch, lets the last '*' take one character more.
  std::size_t f = 0, p = 0;
  std::size_t starP = std::string_view::npos, starF = 0;
  while (f < field.size()) {
    if (p < foldedPattern.size() && foldedPattern[p] == '*') {
      starP = p++;
      starF = f;
    } else if (p < foldedPattern.size() && foldedPattern[p] == '?') {
      ++p;
      f += charLength(f);
    } else if (p < foldedPattern.size() && foldedPattern[p] == UpperChar(field[f])) {
      ++p;
      ++f;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      starF += charLength(starF);
      f = starF;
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
  // Fields and patterns reach the matcher decoded, as UTF-8.
  options.set_encoding(RE2::Options::EncodingUTF8);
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

std::string PatternUtf8(const Text& written, const Charset& charset) {
  if (IsAscii(written.view())) return written.str();
  return DecodeToUtf8(written.view(), charset);
}

}  // namespace ossmek
