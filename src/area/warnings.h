// The one way a warning reaches the operator, so that every warning is
// treated alike (where it is shown, whether it is logged, how it is counted).
#pragma once

#include <string_view>

namespace ossmek {

struct RunState;

// `text` is the whole warning, for example "WARNING: Unable to open area NETMAIL".
void ReportWarning(RunState& state, std::string_view text);

}  // namespace ossmek
