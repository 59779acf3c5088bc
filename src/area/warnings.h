// The one way a warning reaches the operator, so that every warning is
// treated alike (where it is shown, whether it is logged, how it is counted).
#pragma once

#include <string_view>

namespace ossmek {

struct RunState;

// `text` is the whole warning, for example "WARNING: Unable to open area NETMAIL".
// Warnings go to standard error and to the log, and are counted for the scan
// summary; in a check each is a problem and its place is named. A `reason`
// follows as its own indented line ("  reason: ...").
void ReportWarning(RunState& state, std::string_view text, std::string_view reason = {});

// The reason line that follows a report: "  reason: " + reason, with control
// characters as blanks; empty for an empty reason.
std::string ReasonLine(std::string_view reason);

// A problem --check found: "ERROR: " + text and its place, on standard error.
void ReportProblem(RunState& state, std::string_view text);

// What a trial run (--dry-run) would have done, as one console line:
// "would delete message 12 in NETMAIL". Control characters become blanks.
void ReportWouldDo(RunState& state, std::string_view text);
// The same for a UTF-8 text: shown decoded where the console shows decoded text.
void ReportWouldDoUtf8(RunState& state, std::string_view utf8);

}  // namespace ossmek
