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

bool TextTest(RunState& state, const Text& field, ScriptReader& reader);
// The operator over several lines: true when some line passes it; for "<>"
// and "!=", when no line equals the value.
bool LinesTest(RunState& state, const std::vector<std::string>& lines, ScriptReader& reader);
// A number operator (= == <> != < > <= >=) and a whole number, applied to `value`.
bool NumberTest(std::uint32_t value, ScriptReader& reader);
bool ListHasLine(RunState& state, const Text& fileName, std::string_view foldedText);
bool ListLineContains(RunState& state, const Text& fileName, std::string_view foldedText);

}  // namespace ossmek
