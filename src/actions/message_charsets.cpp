/*
 * Converts text added to a message into that message's charset and answers which charset a file or
 * text is in. The conversions share a WrittenCharset, which names the target and notes lost
 * characters, so ReportLostCharacters belongs after the last added text.
 */
#include "actions/message_charsets.h"

#include <string>

#include "area/run_charsets.h"
#include "area/warnings.h"
#include "platform/file.h"

namespace ossmek {

std::string AddedBytes(std::string_view bytes, const Charset& from, WrittenCharset& written) {
  if (written.into == nullptr) return std::string(bytes);
  return Recode(bytes, from, *written.into, &written.lost);
}

Text AddedText(std::string_view bytes, const Charset& from, WrittenCharset& written) {
  if (written.into == nullptr) return Text(bytes);
  const std::string converted = AddedBytes(bytes, from, written);
  // A UTF-8 line is cut before a character, never inside one.
  return Text(written.into == &Utf8Charset() ? CutUtf8(converted, Text::kMax) : converted);
}

// The charset is judged from these bytes alone, whereas FileCharset judges the whole file so that
// its lines are all read alike.
Text AddedOperatorText(const RunState& run, std::string_view bytes, WrittenCharset& written) {
  return AddedText(bytes, OperatorTextCharset(run, bytes), written);
}

const Charset& FileCharset(const RunState& run, const Text& name) {
  std::string content;
  if (ReadWholeFile(name.view(), content) != 0) return RunDefaultCharset(run);
  return OperatorTextCharset(run, content);
}

bool FileIsAscii(const Text& name) {
  std::string content;
  // An unreadable file counts as ASCII.
  return ReadWholeFile(name.view(), content) != 0 || IsAscii(content);
}

bool MessageTextIsAscii(MessageArea& message) {
  const bool ascii = message.TextIsAscii();
  // The test reads the text, so the position is put back for the next reader.
  message.RewindText();
  return ascii;
}

Text ChrsLine(const Charset& charset) {
  // The split after \x01 keeps the C, a hex digit, out of the escape.
  return Text("\x01" "CHRS: " + std::string(charset.chrsName) + " " + std::to_string(charset.level));
}

void ReportLostCharacters(RunState& run, const WrittenCharset& written, const Text& areaTag) {
  if (!written.lost || written.into == nullptr) return;
  ReportWarning(run, "WARNING: Characters " + std::string(written.into->chrsName) +
                         " cannot hold written as \"?\" in a message to " + areaTag.str());
}

}  // namespace ossmek
