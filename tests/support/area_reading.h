// How the program's callers read a message area, for driver tests of every kind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "area/message_area.h"

namespace ossmek::testing {

// The callers' reading pattern: rewind, read a line, and while the text has
// not ended, keep the line and read the next.
inline std::vector<std::string> CallerLines(MessageArea& area) {
  std::vector<std::string> lines;
  area.RewindText();
  Text line = area.ReadLine(250);
  while (!area.TextEnd()) {
    lines.push_back(line.str());
    line = area.ReadLine(250);
  }
  return lines;
}

// Message numbers met by SeekFrom 1 and SeekNext.
inline std::vector<std::int32_t> WalkNumbers(MessageArea& area) {
  std::vector<std::int32_t> numbers;
  for (area.SeekFrom(1); area.Found(); area.SeekNext()) numbers.push_back(area.GetMsgNum());
  return numbers;
}

}  // namespace ossmek::testing
