// Read-only lookups of the leading control lines of the current message. They
// restore the caller's text position and state afterwards. Within a rules
// run they share the run's one reading of the message (message_facts.h).
#pragma once

#include "area/message_area.h"
#include "area/script_state.h"
#include "area/text.h"

namespace ossmek {

Text FindMsgId(ScriptState& state, MessageArea& area);
Text FindReplyId(ScriptState& state, MessageArea& area);
Text FindKludge(ScriptState& state, MessageArea& area, const Text& name);

// The same for a message no rules run stands on (a target read back): read afresh.
Text FindMsgId(MessageArea& area);
Text FindReplyId(MessageArea& area);
Text FindKludge(MessageArea& area, const Text& name);  // name includes its leading ^A

}  // namespace ossmek
