#include "area/warnings.h"

#include "area/run_state.h"
#include "platform/console.h"

namespace ossmek {

void ReportWarning(RunState&, std::string_view text) { ConsoleWriteLine(text); }

}  // namespace ossmek
