// POST: a new message whose text is a file.
#pragma once

#include "rules/rule_context.h"

namespace ossmek {

CommandDef PostCommand();

}  // namespace ossmek
