// The charset of a message Ossmek writes, and the text Ossmek adds to it
// (header, footer and POST files, option values, tear and origin lines)
// converted into it. Copied text keeps its bytes.
#pragma once

#include <string_view>

#include "area/charset.h"
#include "area/message_area.h"
#include "area/run_state.h"
#include "area/text.h"

namespace ossmek {

// What a message being written is in, and whether a character of added text
// could not be held (it was written as "?").
struct WrittenCharset {
  const Charset* into = nullptr;  // null: added text keeps its bytes
  bool lost = false;
};

// Added text from `from` into the written message's charset.
Text AddedText(std::string_view bytes, const Charset& from, WrittenCharset& written);
// The same for a line of any length, kept whole.
std::string AddedBytes(std::string_view bytes, const Charset& from, WrittenCharset& written);
// Operator text of the configuration (TEARLINE, ORIGIN) or of a value.
Text AddedOperatorText(const RunState& run, std::string_view bytes, WrittenCharset& written);

// A header, footer, include or POST file is UTF-8 when the whole file is;
// otherwise in the run's default. A file that cannot be read is the default.
const Charset& FileCharset(const RunState& run, const Text& name);
bool FileIsAscii(const Text& name);
// The whole text of the current message, read from its start.
bool MessageTextIsAscii(MessageArea& message);

// "^ACHRS: CP866 2"
Text ChrsLine(const Charset& charset);
// The one warning for a message that got "?" for what its charset lacks.
void ReportLostCharacters(RunState& run, const WrittenCharset& written, const Text& areaTag);

}  // namespace ossmek
