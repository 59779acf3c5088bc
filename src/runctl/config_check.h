// --check: the configuration is read as for a run, but SCAN and EXEC lines
// only check their area and script, and an error ends only its own line.
#pragma once

#include <functional>

#include "area/run_state.h"
#include "area/text.h"

namespace ossmek {

// Runs one step of the check (a configuration line, a rules text): an error
// that would end a run is reported as a problem at the place where it
// happened, and the check goes on.
void CheckStep(RunState& state, const std::function<void()>& step);

// A rules text that no SCAN line used, when another RULES line replaces it
// or the configuration ends: it is read through once all the same.
void CheckUnscannedRules(RunState& state);

// The SCAN line in a check: the tag, the rules text and the area are checked
// and the area is opened and closed again; the rules text loaded last is read
// through once, every branch of it, the first time an area would use it.
void CheckScan(RunState& state, const Text& tag);

}  // namespace ossmek
