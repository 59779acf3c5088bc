// The charset of the current message: what its CHRS (or older CODEPAGE)
// control line declares, else its area's default, else the run's.
#pragma once

#include "area/charset.h"
#include "area/message_area.h"
#include "area/run_state.h"
#include "area/text.h"

namespace ossmek {

// Found once per message and rules run; an unknown name is a warning (once
// per name and run) and gives the area's default.
// Callers ask only for text that is not ASCII, which needs no charset.
const Charset& MessageCharset(RunState& state, MessageArea& message, const Text& tag);

}  // namespace ossmek
