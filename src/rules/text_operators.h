#pragma once

#include "area/run_state.h"
#include "area/text.h"
#include "rules/script_reader.h"

namespace ossmek {

bool TextTest(RunState& state, const Text& field, ScriptReader& reader);
bool ListHasLine(RunState& state, const Text& fileName, const Text& upperText);
bool ListLineContains(RunState& state, const Text& fileName, const Text& upperText);

}  // namespace ossmek
