// APPEND, TOUCH and DELETEFILE: the commands that act on plain files.
#pragma once

#include "rules/rule_context.h"

namespace ossmek {

void AppendToFile(RuleContext& ctx, bool execute);
void TouchFile(RuleContext& ctx, bool execute);
void RemoveFile(RuleContext& ctx, bool execute);

}  // namespace ossmek
