#pragma once

#include <string>

#include "area/message_area.h"
#include "area/run_state.h"
#include "area/text.h"
#include "rules/rule_context.h"

namespace ossmek {

// One run of a zero-terminated script held in memory.
void RunRules(RunState& state, MessageArea* area, const Text& tag, const std::string& text);
// --check: walks the whole tree without running anything, every branch
// included, up to its outermost STOP; its first fault is a FatalError.
void CheckRules(RunState& state, MessageArea* area, const Text& tag, const std::string& text);
void RunExecFile(RunState& state, const Text& name);
void CheckExecFile(RunState& state, const Text& name);
// The EXEC configuration keyword.
void ExecKeyword(RunState& state, const Text& argument);

}  // namespace ossmek
