// FORWARD: a copy of the current message as a new message.
#pragma once

#include "rules/rule_context.h"

namespace ossmek {

void Forward(RuleContext& ctx, bool execute);

}  // namespace ossmek
