/*
 * Default text reading for message areas, built on the drivers' own character operations.
 */
#include "area/message_area.h"

namespace ossmek {

Text MessageArea::ReadLineCommon(std::uint16_t maxLen, bool skipNul) {
  return ReadLineFrom(*this, lineWrapped_, maxLen, skipNul);
}

void MessageArea::ReadToTextEnd() {
  while (!TextEnd()) (void)ReadLine(Text::kMax);
}

bool MessageArea::TextIsAscii() {
  RewindText();
  for (;;) {
    const char c = ReadChar();
    // A NUL may be part of the text; only TextEnd tells.
    if (c == 0 && TextEnd()) break;
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace ossmek
