#pragma once

#include <string>

#include "area/charset.h"
#include "area/message_area.h"
#include "area/run_state.h"
#include "area/text.h"
#include "rules/script_reader.h"

namespace ossmek {
struct RuleContext;
}

namespace ossmek {

// Replaces @-expandables in what the operator wrote; a variable's value is
// taken as it is. `area` is null in a run without a message (message-based
// expandables then give empty text). A plain Text is the operator's.
Text Expand(RunState& state, const ScriptValue& value, const Text& tag, MessageArea* area);

// The same as UTF-8: the operator's own text decoded by `literal` (null: as
// operator text is), what the current message contributes by the message's
// charset. For texts that go into another message or to a UTF-8 console;
// not cut, as UTF-8 may take more bytes than the charset the text goes into.
std::string ExpandAsUtf8(RunState& state, const ScriptValue& value, const Text& tag, MessageArea* area,
                         const Charset* literal = nullptr);

// The same, for text that becomes a file name: what strangers contribute
// (the current message, a list line) keeps only letters, digits and "._-",
// and starts no name with "-".
Text ExpandFileName(RunState& state, const ScriptValue& value, const Text& tag, MessageArea* area);

// The three for a value of a statement the walk stands on: in a branch not
// taken, or a check, a RUN in an @IF[...]@ runs nothing either.
Text ExpandHere(const RuleContext& ctx, const ScriptValue& value);
std::string ExpandHereAsUtf8(const RuleContext& ctx, const ScriptValue& value, const Charset* literal);
Text ExpandFileNameHere(const RuleContext& ctx, const ScriptValue& value);

}  // namespace ossmek
