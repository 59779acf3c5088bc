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
const Charset& MessageCharset(RunState& state, MessageArea& message, const Text& tag);
// Bytes of the current message as UTF-8. ASCII needs no charset, so the
// message's control lines are read only for a text that is not ASCII.
std::string MessageTextAsUtf8(RunState& state, MessageArea& message, const Text& tag, std::string_view bytes);

}  // namespace ossmek
