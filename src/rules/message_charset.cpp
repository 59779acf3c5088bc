/*
 * Picks the charset of the current message and keeps the answer in the run state, so that asking
 * again for the same message skips the search. On a miss the control lines are tried first, then
 * the area default; a name that gives no charset is reported on the way.
 */
#include "rules/message_charset.h"

#include <string>

#include "area/run_charsets.h"
#include "area/warnings.h"
#include "rules/control_lines.h"

namespace ossmek {

namespace {

// The name as a warning shows it: a stranger's control bytes never reach the terminal.
std::string Shown(const Text& value) {
  std::string shown = value.str();
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
  return shown;
}

const Charset* Declared(RunState& state, const Text& value, const Charset* (*lookup)(std::string_view)) {
  const Charset* charset = lookup(value.view());
  // The insert succeeds only for a name new to the set, so each warns once; the set holds the raw
  // name, not the masked one.
  if (charset == nullptr && state.UnknownCharsets.insert(value.str()).second)
    ReportWarning(state, "WARNING: Unknown charset " + Shown(value) + " declared, area default used");
  return charset;
}

const Charset& FindMessageCharset(RunState& state, MessageArea& message, const Text& tag) {
  // CODEPAGE is looked at only when CHRS is missing or empty: an unknown CHRS name goes straight
  // to the area default.
  if (const Text chrs = FindKludge(state, message, "\x01" "CHRS"); !chrs.empty()) {
    if (const Charset* charset = Declared(state, chrs, &CharsetOfChrs)) return *charset;
  } else if (const Text codepage = FindKludge(state, message, "\x01" "CODEPAGE"); !codepage.empty()) {
    if (const Charset* charset = Declared(state, codepage, &CharsetOfCodepage)) return *charset;
  }
  return AreaDefaultCharset(state, tag);
}

}  // namespace

const Charset& MessageCharset(RunState& state, MessageArea& message, const Text& tag) {
  const std::int32_t number = message.GetMsgNum();
  if (state.Script.CurrentCharset && state.Script.CurrentCharset->area == &message &&
      state.Script.CurrentCharset->number == number)
    return *state.Script.CurrentCharset->charset;
  const Charset& charset = FindMessageCharset(state, message, tag);
  // Only the charset's address is kept, so the charset must outlive the memo.
  state.Script.CurrentCharset = ScriptState::CharsetMemo{&message, number, &charset};
  return charset;
}

}  // namespace ossmek
