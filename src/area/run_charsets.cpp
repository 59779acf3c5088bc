#include "area/run_charsets.h"

#include <string>

#include "area/area_entry.h"
#include "area/run_state.h"
#include "area/text_utils.h"
#include "area/warnings.h"
#include "platform/console.h"

namespace ossmek {

const Charset* ConfiguredCharset(RunState& state, std::string_view name) {
  const Charset* charset = FindCharset(name);
  if (charset == nullptr) ReportWarning(state, "WARNING: Unknown charset " + std::string(name) + ", default used");
  return charset;
}

void CharsetKeyword(RunState& state, const Text& argument) {
  if (const Charset* charset = ConfiguredCharset(state, argument.view())) state.DefaultCharset = charset;
}

const Charset& RunDefaultCharset(const RunState& state) {
  return state.DefaultCharset != nullptr ? *state.DefaultCharset : Cp437Charset();
}

const Charset& AreaDefaultCharset(const RunState& state, const Text& tag) {
  const Text upper = UpperText(tag);
  // Walks from the last entry back, so of two entries with one tag the later decides, even when
  // its charset is null. Only the argument is upper-cased, so stored tags must be upper-case
  // already.
  for (auto it = state.Areas.rbegin(); it != state.Areas.rend(); ++it)
    if (it->tag == upper) return it->charset != nullptr ? *it->charset : RunDefaultCharset(state);
  return RunDefaultCharset(state);
}

void TellOperatorFileCharset(const RunState& state, std::string_view kind, const Text& name, std::string_view bytes,
                             const Charset* declared) {
  if (!state.Options.CheckOnly || IsAscii(bytes)) return;
  const Charset& charset = declared != nullptr ? *declared : OperatorTextCharset(state, bytes);
  std::string line = " \xFE " + std::string(kind) + " " + name.str() + " is read as " + charset.chrsName;
  if (declared != nullptr) {
    line += ": its CHRS line says so";
  } else if (&charset != &Utf8Charset()) {
    line += ": it is not valid UTF-8";
  }
  ConsoleWriteLine(line);
}

const Charset& OperatorFileCharset(const RunState& state) {
  return state.DefaultCharset != nullptr ? *state.DefaultCharset : Utf8Charset();
}

std::string OperatorFileText(const RunState& state, std::string_view utf8) {
  const Charset& charset = OperatorFileCharset(state);
  if (IsAscii(utf8) || &charset == &Utf8Charset()) return std::string(utf8);
  return EncodeFromUtf8(utf8, charset);
}

const Charset& OperatorTextCharset(const RunState& state, std::string_view bytes) {
  return OperatorCharset(bytes, RunDefaultCharset(state));
}

}  // namespace ossmek
