#include "area/message_area.h"

namespace ossmek {

namespace {
constexpr char kCarriageReturn = 13;
constexpr char kLineFeed = 10;
constexpr char kSoftReturn = static_cast<char>(141);
}  // namespace

Text MessageArea::ReadLineCommon(std::uint16_t maxLen, bool skipNul) {
  bool previousWrapped = lineWrapped_;
  lineWrapped_ = true;
  Text line;
  std::size_t limit = maxLen < Text::kMax ? maxLen : Text::kMax;
  std::size_t breakLength = 0;
  std::int32_t breakPos = 0;
  bool haveBreak = false;

  while (line.size() < limit) {
    char c = ReadChar();
    if (c == 0 && TextEnd()) return line;
    if (c == kCarriageReturn) {
      lineWrapped_ = false;
      return line;
    }
    if (c == kLineFeed || c == kSoftReturn || (c == 0 && skipNul)) continue;
    if (c == ' ') {
      if (line.empty() && previousWrapped) {
        previousWrapped = false;  // skip one leading space of a wrapped continuation
        continue;
      }
      line += c;
      breakLength = line.size();
      breakPos = GetTextPos();
      haveBreak = true;
      continue;
    }
    line += c;
  }
  // maxLen reached: wrap at the last space when there is one.
  if (haveBreak) {
    line.resize(breakLength);
    SetTextPos(breakPos);
  }
  return line;
}

}  // namespace ossmek
