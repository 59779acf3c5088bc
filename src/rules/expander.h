#pragma once

#include <string>

#include "area/charset.h"
#include "area/message_area.h"
#include "area/run_state.h"
#include "area/text.h"

namespace ossmek {

// Replaces @-expandables in `text`. `area` is null in a run without a message
// (message-based expandables then give empty text).
Text Expand(RunState& state, const Text& text, const Text& tag, MessageArea* area);

// The same as UTF-8: the operator's own text decoded by `literal` (null: as
// operator text is), what the current message contributes by the message's
// charset. For texts that go into another message or to a UTF-8 console;
// not cut, as UTF-8 may take more bytes than the charset the text goes into.
std::string ExpandAsUtf8(RunState& state, const Text& text, const Text& tag, MessageArea* area,
                         const Charset* literal = nullptr);

// The same, for text that becomes a file name: what the current message
// contributes may not add a directory separator, drive prefix or "..".
Text ExpandFileName(RunState& state, const Text& text, const Text& tag, MessageArea* area);

}  // namespace ossmek
