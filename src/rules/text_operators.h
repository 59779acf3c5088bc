#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "area/run_state.h"
#include "area/text.h"
#include "rules/script_reader.h"
#include "rules/script_tree.h"

namespace ossmek {

class TextPattern;
struct Charset;

// `text` is UTF-8; tests ignore case by Unicode case folding.
bool TextTest(RunState& state, const Text& text, const TextOpNode& op);
// The same for a text already in the form tests compare (ComparisonText).
bool ComparedTextTest(RunState& state, const Text& compared, const TextOpNode& op);
// A UTF-8 text in that form: ASCII as it is, anything else case-folded.
Text ComparisonText(const Text& utf8);
// The same with the operator read from `reader`.
bool TextTest(RunState& state, const Text& text, ScriptReader& reader);
// The operator over several lines: true when some line passes it; for "<>"
// and "!=", when no line equals the value.
// `lines` are the message's own bytes, in `charset`.
bool LinesTest(RunState& state, const std::vector<std::string>& lines, const Charset& charset, const TextOpNode& op);
bool LinesTest(RunState& state, const std::vector<std::string>& lines, const Charset& charset, ScriptReader& reader);
// A number operator (= == <> != < > <= >=) and a whole number, applied to `value`.
bool NumberTest(std::uint32_t value, const NumberOpNode& op);
bool NumberTest(std::uint32_t value, ScriptReader& reader);

bool ListHasLine(RunState& state, const Text& fileName, std::string_view foldedText);
bool ListLineContains(RunState& state, const Text& fileName, std::string_view foldedText);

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
