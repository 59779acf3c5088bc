// The lists CONTAINSANY and MATCHESANY test a field against: every line of
// the file in one RE2::Set, compiled when the file is first met and again
// only after it changed. A field is searched once, whatever the list's length.
#pragma once

#include <memory>
#include <string_view>

#include "area/run_state.h"
#include "area/text.h"

namespace ossmek {

enum class WordListKind {
  Words,     // CONTAINSANY: each line a text the field contains
  Patterns,  // MATCHESANY: each line a regular expression found in the field
};

class WordList {
 public:
  struct Compiled;
  explicit WordList(std::unique_ptr<Compiled> compiled);
  ~WordList();
  // `field` is in the form the text tests compare (ComparisonText): some
  // line is found in it, without regard to case.
  bool FoundIn(std::string_view field) const;

 private:
  std::unique_ptr<Compiled> compiled_;
};

// The list file as it stands, looked at once per rules run (less often
// while the file watch reports no change). Null when the file does not
// exist: warned once, and the test is false. A line that does not compile
// is a FatalError naming the file and the line.
std::shared_ptr<const WordList> WordListOf(RunState& state, const Text& fileName, WordListKind kind);

}  // namespace ossmek
