/*
 * Declares the condition evaluator; every function taking a reader or context moves the script
 * position forward past what it reads.
 */
#pragma once

#include <cstdint>

#include "area/ftn_address.h"
#include "rules/rule_context.h"

namespace ossmek {

// Both bounds are included, so the default matches only 0.
struct AddressRange {
  std::uint16_t low = 0, high = 0;
};

bool EvalCondition(RuleContext& ctx);
bool EvalTerm(RuleContext& ctx);
bool AddressTest(RunState& state, const FtnAddress& address, ScriptReader& reader);
AddressRange ReadRange(ScriptReader& reader);
bool EntryExists(const Text& name);

}  // namespace ossmek
