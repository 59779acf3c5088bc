// Reads a script text into its tree, once. The parser never throws for what
// the text holds: a fault becomes a LazyError in the tree where it was met.
#pragma once

#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "area/run_state.h"
#include "rules/script_reader.h"
#include "rules/script_tree.h"

namespace ossmek {

// The whole script; `text` without its terminator. Its lines count from 1.
std::unique_ptr<ScriptTree> ParseScript(RunState& state, std::string_view text);

// A condition read from `reader`, which is left after it (or at its fault).
// `placed`: its nodes carry the reader's lines; otherwise (an expandable's
// condition) they carry none and a fault is raised on the walk's own line.
ConditionNode ParseCondition(ScriptReader& reader, bool placed);

// The words a condition's term may start with (for the hint after an
// unknown one), from the tables the parser reads them by.
std::span<const std::string_view> ConditionWords();

// One text or number operator and its value; a fault is a FatalError.
TextOpNode ReadTextOperation(ScriptReader& reader);
NumberOpNode ReadNumberOperation(ScriptReader& reader);

// The expandables of an operator's text, read once; a fault is kept as the
// piece where reading stopped (raised on the walk's own line).
std::shared_ptr<const ParsedExpandable> ParseExpandable(RunState& state, std::string_view text);

// A value as the walk meets it: a variable is looked up now.
ScriptValue ValueOf(const RunState& state, const ValueNode& value);
// The value as text tests compare it; `scratch` holds a variable's.
const Text& FoldedValueOf(const RunState& state, const ValueNode& value, Text& scratch);

}  // namespace ossmek
