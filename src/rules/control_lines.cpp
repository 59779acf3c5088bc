#include "rules/control_lines.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "rules/rules_caches.h"

namespace ossmek {

namespace {

constexpr char kControl = 1;

// The first leading control line starting with `prefix` (its ^A included),
// from its character `skip` on; empty when there is none. A line is taken
// as a text holds it, ^A and all: its first 255 characters.
Text FindControlLine(MessageFactsStack& facts, MessageArea& area, std::string_view prefix, std::size_t skip) {
  if (!prefix.empty() && prefix.front() != kControl) return Text();
  const std::string_view wanted = prefix.empty() ? prefix : prefix.substr(1);
  for (const std::string& control : LeadingControlLinesOf(facts, area)) {
    const std::string_view line = std::string_view(control).substr(0, Text::kMax - 1);
    if (line.starts_with(wanted)) return Text(line.substr(std::min(skip - 1, line.size())));
  }
  return Text();
}

Text Unshared(MessageArea& area, std::string_view prefix, std::size_t skip) {
  MessageFactsStack none;
  return FindControlLine(none, area, prefix, skip);
}

}  // namespace

Text FindMsgId(ScriptState& state, MessageArea& area) { return FindControlLine(FactsOf(state), area, "\x01MSGID: ", 8); }

Text FindReplyId(ScriptState& state, MessageArea& area) { return FindControlLine(FactsOf(state), area, "\x01REPLY: ", 8); }

Text FindKludge(ScriptState& state, MessageArea& area, const Text& name) {
  return FindControlLine(FactsOf(state), area, name.view(), name.size() + 2);
}

Text FindMsgId(MessageArea& area) { return Unshared(area, "\x01MSGID: ", 8); }

Text FindReplyId(MessageArea& area) { return Unshared(area, "\x01REPLY: ", 8); }

Text FindKludge(MessageArea& area, const Text& name) { return Unshared(area, name.view(), name.size() + 2); }

}  // namespace ossmek
