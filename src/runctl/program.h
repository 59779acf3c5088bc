// The run sequence from banner to exit status, callable from tests.
#pragma once

#include <string>
#include <vector>

#include "area/run_state.h"

namespace ossmek {

// Runs the whole program with the arguments that follow the program name and
// returns the exit status: 0, 255 after a fatal error, or a failure code.
int RunProgram(const std::vector<std::string>& arguments);

// The steps after the banner, on a given state; errors propagate as exceptions.
void RunConfiguration(RunState& state, const std::vector<std::string>& arguments);

}  // namespace ossmek
