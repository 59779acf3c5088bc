#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "area/run_state.h"
#include "area/text.h"
#include "rules/script_reader.h"

namespace ossmek {

class TextPattern;
struct Charset;

// A text operator and its value as read from the script.
struct TextOperation {
  enum class Kind { Contains, Equals, Like, Matches, In, Within };
  Kind kind = Kind::Equals;
  bool negated = false;            // "<>" and "!=": no field equals the value
  const Text* folded = nullptr;    // the value folded; valid until the reader reads again
  const TextPattern* pattern = nullptr;  // MATCHES
  Text listName;                   // IN, WITHIN
};

TextOperation ReadTextOperation(ScriptReader& reader);
// Whether one field passes the operation, before negation.
bool Passes(RunState& state, const TextOperation& op, std::string_view field);

// `text` is UTF-8; tests ignore case by Unicode case folding.
bool TextTest(RunState& state, const Text& text, ScriptReader& reader);
// The operator over several UTF-8 lines: true when some line passes it; for "<>"
// and "!=", when no line equals the value.
// `lines` are the message's own bytes, in `charset`.
bool LinesTest(RunState& state, const std::vector<std::string>& lines, const Charset& charset, ScriptReader& reader);
// A number operator (= == <> != < > <= >=) and a whole number, applied to `value`.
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
