#pragma once

#include "area/run_state.h"
#include "area/text.h"
#include "rules/script_reader.h"

namespace ossmek {

// `text` is UTF-8; tests ignore case by Unicode case folding.
bool TextTest(RunState& state, const Text& text, ScriptReader& reader);
bool ListHasLine(RunState& state, const Text& fileName, const Text& upperText);
bool ListLineContains(RunState& state, const Text& fileName, const Text& upperText);

// APPEND's side of the kept copies of list files: a line the run appends
// itself goes into the kept copy, so that the next IN need not read the whole
// file again. Made just before the append; Appended after it succeeded.
class ListFileAppend {
 public:
  explicit ListFileAppend(const Text& fileName);
  void Appended(const Text& line);

 private:
  Text fileName_;
  bool current_ = false;  // the kept copy was the file as it stood
};

}  // namespace ossmek
