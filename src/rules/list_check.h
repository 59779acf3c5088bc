// --check: list-file lines that can never match as the operator meant.
#pragma once

#include "area/run_state.h"
#include "area/text.h"

namespace ossmek {

// Warns once per file about lines that start or end with a blank: a name
// "Sysop " matches no field "Sysop". Does nothing outside a check.
void CheckListFileLines(RunState& state, const Text& fileName);

}  // namespace ossmek
