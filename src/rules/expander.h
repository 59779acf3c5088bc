#pragma once

#include "area/message_area.h"
#include "area/run_state.h"
#include "area/text.h"

namespace ossmek {

// Replaces @-expandables in `text`. `area` is null in a run without a message
// (message-based expandables then give empty text).
Text Expand(RunState& state, const Text& text, const Text& tag, MessageArea* area);

// The same, for text that becomes a file name: what the current message
// contributes may not add a directory separator, drive prefix or "..".
Text ExpandFileName(RunState& state, const Text& text, const Text& tag, MessageArea* area);

}  // namespace ossmek
