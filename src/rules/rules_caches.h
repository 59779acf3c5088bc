// What the rules engine keeps for one run of the program, from one message's
// rules run to the next: the commands its scripts may use, the trees of the
// scripts it met, the patterns it compiled, and the sessions that share one
// message's facts. It lives in the run state's script part, made at its
// first use, so that two run states share nothing.
//
// Not here, by design: the byte-folding tables (derived from the system's
// charsets alone, the same for every run) and the kept copies of list files
// with the number of rules runs that orders them (held by the list code).
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "area/message_area.h"
#include "area/script_state.h"
#include "area/text.h"
#include "rules/message_facts.h"
#include "rules/rule_context.h"
#include "rules/script_tree.h"
#include "rules/text_match.h"

namespace ossmek {

struct RulesCaches {
  CommandTable commands;
  // The scripts parsed, most used first: a rules text and an EXEC text or two.
  std::vector<std::shared_ptr<const ScriptTree>> parsedScripts;
  // Compiled MATCHES patterns by their UTF-8 text.
  std::unordered_map<std::string, std::shared_ptr<const TextPattern>> patterns;
  MessageFactsStack facts;
};

RulesCaches& CachesOf(ScriptState& state);
MessageFactsStack& FactsOf(ScriptState& state);

// The run's command table.
void RegisterCommand(ScriptState& state, const CommandDef& def);  // a second one for a word replaces the first
const CommandDef* FindCommand(ScriptState& state, const Text& word);  // null when none
std::vector<std::string_view> CommandWords(ScriptState& state);

// An action that changed the current message of `area` (its flags, its text
// or control lines) says so: what was learnt of it is learnt again.
void MessageChanged(ScriptState& state, MessageArea& area);

// The compiled pattern for `utf8`, kept for the run; FatalError when it is bad.
std::shared_ptr<const TextPattern> KeptPattern(ScriptState& state, const std::string& utf8);

}  // namespace ossmek
