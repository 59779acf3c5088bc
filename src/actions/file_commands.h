// APPEND, TOUCH and DELETEFILE: the commands that act on plain files.
#pragma once

#include "rules/rule_context.h"

namespace ossmek {

CommandDef AppendCommand();
CommandDef TouchCommand();
CommandDef DeleteFileCommand();

}  // namespace ossmek
