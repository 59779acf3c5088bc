// What a rules run hands to every block and command, and the command table
// through which the interpreter reaches the actions.
#pragma once

#include <string_view>
#include <vector>

#include "area/message_area.h"
#include "area/run_state.h"
#include "area/text.h"
#include "rules/script_reader.h"

namespace ossmek {

struct RuleContext {
  RunState& state;
  MessageArea* area;  // the current message's area; null in a run without one
  Text tag;           // the scanned area's tag as written; empty without one
  ScriptReader& reader;
  // --check: every path through the statements of the block read so far
  // reaches a STOP, so the text may end after it.
  bool blockStops = false;
};

// A command reads its own word and arguments from ctx.reader, which stands
// before the command word; with execute false it reads the same and does nothing.
using CommandHandler = void (*)(RuleContext& ctx, bool execute);

void RegisterCommand(std::string_view word, CommandHandler handler);  // word upper-case
CommandHandler FindCommand(const Text& word);  // null when none
std::vector<std::string_view> CommandWords();  // the registered words, in the order registered

}  // namespace ossmek
