#pragma once

namespace ossmek {

// Enters FORWARD, BOUNCE, POST, SETFLAG, CLEARFLAG, APPEND, TOUCH and
// DELETEFILE into the interpreter's command table.
void RegisterActionCommands();

}  // namespace ossmek
