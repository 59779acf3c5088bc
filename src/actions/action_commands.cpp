/*
 * Builds the definitions of the actions that write messages, set flags or change files, and enters
 * them one after another into the run's command table.
 */
#include "actions/action_commands.h"

#include "actions/bounce.h"
#include "actions/file_commands.h"
#include "actions/flag_commands.h"
#include "actions/forward.h"
#include "actions/post.h"
#include "rules/rules_caches.h"

namespace ossmek {

void RegisterActionCommands(RunState& state) {
  for (const CommandDef& def : {ForwardCommand(), BounceCommand(), PostCommand(), SetFlagCommand(), ClearFlagCommand(),
                                AppendCommand(), TouchCommand(), DeleteFileCommand()})
    RegisterCommand(state, def);
}

}  // namespace ossmek
