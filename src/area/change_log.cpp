#include "area/change_log.h"

#include <string>

#include "area/run_state.h"
#include "area/text_utils.h"
#include "platform/console.h"

namespace ossmek {

namespace {

// A field as its log line shows it, decoded by the message's charset; its
// control bytes are blanks before it is decoded, as in an expansion.
std::string ShownField(const Text& field, const MessageCharsetOf& charset) {
  const std::string bytes = WithoutControls(field.view(), TextForm::ToBeDecoded);
  if (IsAscii(bytes)) return bytes;
  return DecodeToUtf8(bytes, charset());
}

}  // namespace

std::string MessageLogLine(const RunOptions& options, std::uint8_t level, std::string_view verb, const Text& tag,
                           MessageArea& area, const MessageCharsetOf& charset, std::string_view detail) {
  if (options.LogLevel < level) return std::string();
  const std::string text = std::string(verb) + " " + tag.str() + " #" + std::to_string(area.GetMsgNum()) + " from " +
                           ShownField(area.GetFrom(), charset) + ": " + ShownField(area.GetSubject(), charset) +
                           std::string(detail);
  return std::string(CutUtf8(WithoutControls(ShowableUtf8(text), TextForm::Utf8), Text::kMax));
}

void LogMessage(RunState& state, std::uint8_t level, std::string_view verb, const Text& tag, MessageArea& area,
                const MessageCharsetOf& charset, std::string_view detail) {
  const std::string line = MessageLogLine(state.Options, level, verb, tag, area, charset, detail);
  if (!line.empty()) state.LogLine(' ', Text(line));
}

void LogChange(RunState& state, std::string_view text) {
  if (state.Options.LogLevel < kLogChanges) return;
  // The log blanks its controls; a name in UTF-8 keeps its letters.
  state.LogLine(' ', Text(text));
}

}  // namespace ossmek
