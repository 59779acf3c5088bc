// SETFLAG and CLEARFLAG: one attribute of the current message on or off.
#pragma once

#include "rules/rule_context.h"

namespace ossmek {

void SetClearFlag(RuleContext& ctx, bool value, bool execute);
void SetFlagCommand(RuleContext& ctx, bool execute);
void ClearFlagCommand(RuleContext& ctx, bool execute);

}  // namespace ossmek
