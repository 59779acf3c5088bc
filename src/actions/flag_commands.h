// SETFLAG and CLEARFLAG: one attribute of the current message on or off.
#pragma once

#include "rules/rule_context.h"

namespace ossmek {

CommandDef SetFlagCommand();
CommandDef ClearFlagCommand();

}  // namespace ossmek
