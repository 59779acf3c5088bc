// LOGLEVEL 2 and 3: a log line for every change a run makes, and for every
// message it scans, so that the log tells what was done to which message.
#pragma once

#include <cstdint>
#include <string_view>

#include "area/message_area.h"
#include "area/text.h"

namespace ossmek {

struct RunState;

constexpr std::uint8_t kLogChanges = 2;   // one line per change
constexpr std::uint8_t kLogMessages = 3;  // and one line per message scanned

// "VERB TAG #N from SENDER: SUBJECT" (then `detail`) when the log level is
// at least `level`. Control characters from the message are blanks.
void LogMessage(RunState& state, std::uint8_t level, std::string_view verb, const Text& tag, MessageArea& area,
                std::string_view detail = {});
// A change that is not to a message: "Appended to seen.lst".
void LogChange(RunState& state, std::string_view text);

}  // namespace ossmek
