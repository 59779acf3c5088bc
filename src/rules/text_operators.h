#pragma once

#include "area/run_state.h"
#include "area/text.h"
#include "rules/script_reader.h"

namespace ossmek {

bool TextTest(RunState& state, const Text& field, ScriptReader& reader);
bool ListHasLine(RunState& state, const Text& fileName, const Text& upperText);
bool ListLineContains(RunState& state, const Text& fileName, const Text& upperText);

// A list file is asked whether it changed once per rules run (less often
// still while the kernel's watch reports no change): commands of the run that
// change files by other means than APPEND make the next test ask again.
void ForgetListChecks();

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
