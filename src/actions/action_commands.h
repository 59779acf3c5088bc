#pragma once

#include "area/run_state.h"

namespace ossmek {

// Enters FORWARD, BOUNCE, POST, SETFLAG, CLEARFLAG, APPEND, TOUCH and
// DELETEFILE into the run's command table.
void RegisterActionCommands(RunState& state);

}  // namespace ossmek
