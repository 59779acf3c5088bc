// BOUNCE: the current message returned to its sender, control lines shown.
#pragma once

#include "rules/rule_context.h"

namespace ossmek {

CommandDef BounceCommand();

}  // namespace ossmek
