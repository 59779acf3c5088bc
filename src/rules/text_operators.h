#pragma once

#include "area/run_state.h"
#include "area/text.h"
#include "rules/script_reader.h"

namespace ossmek {

// `text` is UTF-8; tests ignore case by Unicode case folding.
bool TextTest(RunState& state, const Text& text, ScriptReader& reader);
bool ListHasLine(RunState& state, const Text& fileName, const Text& upperText);
bool ListLineContains(RunState& state, const Text& fileName, const Text& upperText);

}  // namespace ossmek
