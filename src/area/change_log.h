// LOGLEVEL 2 and 3: a log line for every change a run makes, and for every
// message it scans, so that the log tells what was done to which message.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "area/charset.h"
#include "area/message_area.h"
#include "area/text.h"

namespace ossmek {

struct RunOptions;
struct RunState;

constexpr std::uint8_t kLogChanges = 2;   // one line per change
constexpr std::uint8_t kLogMessages = 3;  // and one line per message scanned

// The message's charset, asked for only when a field is not ASCII.
using MessageCharsetOf = std::function<const Charset&()>;

// "VERB TAG #N from SENDER: SUBJECT" (then `detail`) in UTF-8, or empty when
// the log level is below `level`. The sender and subject are decoded by the
// message's charset whatever the locale, as the log takes every line.
// Control characters are blanks.
std::string MessageLogLine(const RunOptions& options, std::uint8_t level, std::string_view verb, const Text& tag,
                           MessageArea& area, const MessageCharsetOf& charset, std::string_view detail = {});
// The same line, logged.
void LogMessage(RunState& state, std::uint8_t level, std::string_view verb, const Text& tag, MessageArea& area,
                const MessageCharsetOf& charset, std::string_view detail = {});
// A change that is not to a message: "Appended to seen.lst".
void LogChange(RunState& state, std::string_view text);

}  // namespace ossmek
