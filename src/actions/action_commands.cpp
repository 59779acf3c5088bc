/*
 * Binds each action word of the rules language to the handler that carries it out. The handlers
 * take the same arguments, a rule context and an execute flag, so the interpreter can call them
 * alike.
 */
#include "actions/action_commands.h"

#include "actions/bounce.h"
#include "actions/file_commands.h"
#include "actions/flag_commands.h"
#include "actions/forward.h"
#include "actions/post.h"
#include "rules/rule_context.h"

namespace ossmek {

void RegisterActionCommands() {
  RegisterCommand("FORWARD", Forward);
  RegisterCommand("BOUNCE", Bounce);
  RegisterCommand("POST", Post);
  RegisterCommand("SETFLAG", SetFlagCommand);
  RegisterCommand("CLEARFLAG", ClearFlagCommand);
  RegisterCommand("APPEND", AppendToFile);
  RegisterCommand("TOUCH", TouchFile);
  RegisterCommand("DELETEFILE", RemoveFile);
}

}  // namespace ossmek
