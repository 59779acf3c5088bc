// POST: a new message whose text is a file.
#pragma once

#include "rules/rule_context.h"

namespace ossmek {

void Post(RuleContext& ctx, bool execute);

}  // namespace ossmek
