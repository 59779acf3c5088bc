// FORWARD: a copy of the current message as a new message.
#pragma once

#include "rules/rule_context.h"

namespace ossmek {

CommandDef ForwardCommand();

}  // namespace ossmek
