// The one way a warning reaches the operator, so that every warning is
// treated alike (where it is shown, whether it is logged, how it is counted).
#pragma once

#include <string_view>

namespace ossmek {

struct RunState;

// `text` is the whole warning, for example "WARNING: Unable to open area NETMAIL".
// Warnings go to standard error and to the log, and are counted for the scan
// summary; in a check each is a problem and its place is named.
void ReportWarning(RunState& state, std::string_view text);

// A problem --check found: "ERROR: " + text and its place, on standard error.
void ReportProblem(RunState& state, std::string_view text);

// What a trial run (--dry-run) would have done, as one console line:
// "would delete message 12 in NETMAIL". Control characters become blanks.
void ReportWouldDo(RunState& state, std::string_view text);

}  // namespace ossmek
