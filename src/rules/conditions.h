// The walk of a parsed condition over the current message.
#pragma once

#include "area/ftn_address.h"
#include "rules/rule_context.h"
#include "rules/script_tree.h"

namespace ossmek {

// Every term is evaluated, in order, whatever the ones before gave: a test
// may set $LINE for the next, and a fault after a term is met in any case.
bool EvaluateCondition(RuleContext& ctx, const ConditionNode& condition);
bool AddressMatches(RunState& state, const FtnAddress& address, const AddressPatternNode& pattern);
bool EntryExists(const Text& name);

}  // namespace ossmek
