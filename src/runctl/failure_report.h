// The two ways a run ends early, reported on the console and in the log:
// a FatalError the program found itself, and a run-time failure with a code.
#pragma once

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

#include "area/run_state.h"
#include "area/text.h"
#include "platform/errors.h"

namespace ossmek {

constexpr int kFatalExitStatus = 255;
// Codes for failures without a code of their own.
constexpr int kRangeCheckError = 201;
constexpr int kGeneralProtectionFault = 216;

// The program's own text for a run-time failure code.
Text RunErrorText(int code);

// The index of a source file in the program's fixed table of sources;
// 0xFFFF for a file that is not in it.
std::uint16_t SourceFileIndex(std::string_view fileName);
// "HHHH:HHHH": the source file's index and the line, in upper-case hex.
std::string FailureLocation(const std::source_location& where);
std::string FormatLocation(std::uint16_t segment, std::uint16_t offset);

// Both reports end with the place line ("  at FILE line N") when the state
// knows where it was reading.
// Console and log report of a FatalError; closes the log. Returns the exit status.
int ReportFatalError(RunState& state, const FatalError& error);
// Console and log report of a run-time failure; closes the log. Returns the
// exit status. `failedFile` names the file whose operation failed, if any.
int ReportRunError(RunState& state, int code, const std::source_location& where,
                   std::string_view failedFile = {});

}  // namespace ossmek
