/*
 * Everything kept here hangs off one RulesCaches object in the script state. CachesOf makes it on
 * the first call and the other functions go through CachesOf, so none of them needs a setup step.
 */
#include "rules/rules_caches.h"

#include <string>

#include "platform/errors.h"

namespace ossmek {

RulesCaches& CachesOf(ScriptState& state) {
  if (!state.RulesCache) state.RulesCache = std::make_shared<RulesCaches>();
  return *state.RulesCache;
}

MessageFactsStack& FactsOf(ScriptState& state) { return CachesOf(state).facts; }

void RegisterCommand(ScriptState& state, const CommandDef& def) { CachesOf(state).commands.Register(def); }

const CommandDef* FindCommand(ScriptState& state, const Text& word) { return CachesOf(state).commands.Find(word); }

std::vector<std::string_view> CommandWords(ScriptState& state) { return CachesOf(state).commands.Words(); }

void MessageChanged(ScriptState& state, MessageArea& area) {
  ForgetMessageFacts(FactsOf(state), area);
  // The kept origin and charset each belong to one area: a change in another area leaves them in
  // place.
  if (state.CurrentOrigin && state.CurrentOrigin->area == &area) state.CurrentOrigin.reset();
  if (state.CurrentCharset && state.CurrentCharset->area == &area) state.CurrentCharset.reset();
}

// A bad pattern throws before it is stored, so it is compiled again when asked for again. At 256
// patterns the whole map is emptied before the new one goes in; callers share ownership, so a
// pattern in use outlives that.
std::shared_ptr<const TextPattern> KeptPattern(ScriptState& state, const std::string& utf8) {
  auto& kept = CachesOf(state).patterns;
  constexpr std::size_t kMaxKeptPatterns = 256;
  auto found = kept.find(utf8);
  if (found != kept.end()) return found->second;
  std::string error;
  std::shared_ptr<const TextPattern> compiled = TextPattern::Compile(utf8, error);
  if (!compiled) throw FatalError("Bad pattern \"" + utf8 + "\": " + error);
  if (kept.size() >= kMaxKeptPatterns) kept.clear();
  return kept.emplace(utf8, std::move(compiled)).first->second;
}

}  // namespace ossmek
