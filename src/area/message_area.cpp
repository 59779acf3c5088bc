/*
 * Fallbacks for drivers that bring none of their own, built on the virtual reading and numbering
 * calls.
 */
#include "area/message_area.h"

#include <limits>

namespace ossmek {

void MessageArea::ReadToTextEnd() {
  while (!TextEnd()) (void)ReadLine(Text::kMax);
}

bool MessageArea::TextIsAscii() {
  RewindText();
  for (;;) {
    const char c = ReadChar();
    // A NUL can be a byte of the text, so TextEnd decides.
    if (c == 0 && TextEnd()) break;
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::int64_t MessageArea::FixWalk() {
  walkHighest_ = HighestMsgNum();
  walkTaken_ = 0;
  return std::numeric_limits<std::int64_t>::max();  // no count known: the numbers bound the walk
}

bool MessageArea::TakeIntoWalk() {
  const std::int32_t number = GetMsgNum();
  // With highest 5 and 3 taken, 4 passes; 0, 3 and 6 do not.
  if (number <= walkTaken_ || number > walkHighest_) return false;
  walkTaken_ = number;
  return true;
}

}  // namespace ossmek
