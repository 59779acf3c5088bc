// The command line: -c file, --, and the switch words.
#pragma once

#include <string>
#include <vector>

#include "area/run_state.h"

namespace ossmek {

// Reads the arguments that follow the program name, left to right, into the
// command-line settings of `state`. Every error is a FatalError.
void ReadCommandLine(RunState& state, const std::vector<std::string>& arguments);

}  // namespace ossmek
