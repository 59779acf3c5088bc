// Why an area could not be opened, in the operator's terms: a missing
// directory or file of the base, a file of the wrong kind, or a base of
// another kind than the area line says (and the switch that would fit).
#pragma once

#include <memory>
#include <string>

#include "area/area_table.h"
#include "area/message_area.h"

#include "area/run_state.h"
#include "area/text.h"

namespace ossmek {

// The reason for the line after "WARNING: Unable to open area TAG"; empty
// when nothing on disk explains the failure.
std::string AreaOpenFailureReason(const RunState& state, const Text& tag);

// Opens the area of `spec` (null on failure). `createRefused` tells that the
// open failed in a trial run only because the driver would have made the
// missing base: the real run would make it, then find it empty.
std::unique_ptr<MessageArea> OpenScannedArea(const AreaSpec& spec, RunBases& bases, bool& createRefused);

}  // namespace ossmek
