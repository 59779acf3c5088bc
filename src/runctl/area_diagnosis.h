// Why an area could not be opened, in the operator's terms: a missing
// directory or file of the base, a file of the wrong kind, or a base of
// another kind than the area line says (and the switch that would fit).
#pragma once

#include <string>

#include "area/run_state.h"
#include "area/text.h"

namespace ossmek {

// The reason for the line after "WARNING: Unable to open area TAG"; empty
// when nothing on disk explains the failure.
std::string AreaOpenFailureReason(const RunState& state, const Text& tag);

}  // namespace ossmek
