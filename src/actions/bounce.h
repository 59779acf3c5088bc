// BOUNCE: the current message returned to its sender, control lines shown.
#pragma once

#include "rules/rule_context.h"

namespace ossmek {

void Bounce(RuleContext& ctx, bool execute);

}  // namespace ossmek
