// How the text operators compare: every comparison that ignores case goes
// through these few functions, so that what "the same letter" means is
// decided in one place. Values handed in as "folded" were made with FoldText.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "area/text.h"

namespace ossmek {

struct Charset;

// The form in which UTF-8 texts are compared: ASCII letters upper-cased, the
// letters of every other script case-folded by Unicode.
std::string FoldText(std::string_view text);

bool EqualsFolded(std::string_view field, std::string_view folded);
// An empty value never occurs.
bool ContainsFolded(std::string_view field, std::string_view folded);
// The whole field against a wild-card pattern: '*' any run, '?' one character.
bool LikeFolded(std::string_view field, std::string_view foldedPattern);

// A regular expression, compiled once, that finds a match somewhere in a
// field without regard to case. Matching takes time linear in the field
// whatever the pattern (no backtracking), as fields come from strangers.
class TextPattern {
 public:
  // Null when the pattern does not compile; `error` then says why.
  static std::shared_ptr<const TextPattern> Compile(std::string_view pattern, std::string& error);
  ~TextPattern();
  bool FoundIn(std::string_view field) const;

 private:
  struct Compiled;
  explicit TextPattern(std::unique_ptr<Compiled> compiled);
  std::unique_ptr<Compiled> compiled_;
};

// A MATCHES value written in `charset`, as UTF-8.
std::string PatternUtf8(const Text& written, const Charset& charset);

}  // namespace ossmek
