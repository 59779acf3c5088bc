#include "area/message_area.h"

namespace ossmek {

Text MessageArea::ReadLineCommon(std::uint16_t maxLen, bool skipNul) {
  return ReadLineFrom(*this, lineWrapped_, maxLen, skipNul);
}

}  // namespace ossmek
