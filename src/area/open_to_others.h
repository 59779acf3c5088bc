// --check: the files that steer a run (configurations, scripts, list files,
// programs, texts that are expanded) should be open to changes by their
// owner and root alone. A run as root reads them, so whoever else can write
// one decides what the run does.
#pragma once

#include <string>
#include <string_view>

#include "area/run_state.h"
#include "platform/file_permissions.h"

namespace ossmek {

// Warns once per file name when someone besides the owner and root could
// change the file `name`: "WARNING: Rules file rules.rul can be changed by
// others", with a reason line that says who and through which file or
// directory. `what` names the kind of file ("Rules file"). Does nothing
// outside a check.
void WarnIfOthersCanChange(RunState& state, std::string_view what, std::string_view name);

// "everyone may write /srv/fido/rules.rul (mode 0666)", "group staff may
// rename and replace the files in /srv/fido (mode 0775, no sticky bit)".
std::string ForeignWriteReason(const ForeignWriteAccess& access);

}  // namespace ossmek
