#include "rules/control_lines.h"

#include <cstdint>
#include <string_view>

namespace ossmek {

namespace {

constexpr char kControl = 1;
constexpr std::uint16_t kLineLimit = 250;

// Walks the leading control lines for the first one starting with `prefix` and
// returns what follows after `skip` characters. The caller's reading position
// and wrap state are put back afterwards, so a lookup made while an action is
// copying the text does not restart that copy.
Text ScanLeadingControlLines(MessageArea& area, std::string_view prefix, std::size_t skip) {
  const std::int32_t savedPos = area.GetTextPos();
  const bool savedWrapped = area.LineWrapped();
  const bool savedEnd = area.TextEnd();

  Text result;
  area.RewindText();
  while (!area.TextEnd()) {
    Text line = area.ReadLine(kLineLimit);
    if (line.empty() || line[0] != kControl) break;
    if (line.starts_with(prefix)) {
      result = line.substr(skip);
      break;
    }
  }

  // SetTextPos leaves the end flag as it is: rewind first when the scan set it,
  // read on to the end when the caller had reached it.
  if (savedEnd) {
    while (!area.TextEnd()) area.ReadChar();
  } else if (area.TextEnd()) {
    area.RewindText();
  }
  area.SetTextPos(savedPos);
  area.SetLineWrapped(savedWrapped);
  return result;
}

}  // namespace

Text FindMsgId(MessageArea& area) { return ScanLeadingControlLines(area, "\x01MSGID: ", 8); }

Text FindReplyId(MessageArea& area) { return ScanLeadingControlLines(area, "\x01REPLY: ", 8); }

Text FindKludge(MessageArea& area, const Text& name) {
  return ScanLeadingControlLines(area, name.view(), name.size() + 2);
}

}  // namespace ossmek
