// The run sequence from banner to exit status, callable from tests.
#pragma once

#include <string>
#include <vector>

#include "area/run_state.h"

namespace ossmek {

// Runs the whole program with the arguments that follow the program name and
// returns the exit status: 0, 255 after a fatal error, or a failure code.
int RunProgram(const std::vector<std::string>& arguments);

constexpr int kCheckFailedExitStatus = 1;  // --check found problems
constexpr int kBusyExitStatus = 75;        // --no-wait, and the configuration was in use
constexpr int kNewScanSkippedExitStatus = 74;  // a SCAN ... NEW ran no rules: its state could not be used

// The steps after the banner and the command line, on a given state; errors
// propagate as exceptions. Returns the exit status of a run that ends itself.
int RunConfiguration(RunState& state);

}  // namespace ossmek
