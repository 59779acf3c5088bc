// Read-only lookups of the leading control lines of the current message. They
// restore the caller's text position and state afterwards.
#pragma once

#include <cstdint>
#include <vector>

#include "area/message_area.h"
#include "area/text.h"

namespace ossmek {

Text FindMsgId(MessageArea& area);
Text FindReplyId(MessageArea& area);
Text FindKludge(MessageArea& area, const Text& name);  // name includes its leading ^A

// While one lives, the lookups on `area` share one reading of its control
// lines: a rules run holds one, as its message stays the same throughout.
// The reading is made again when anything else has moved the text position
// since the last lookup, or another message was read. Sessions nest; a null
// area shares nothing.
class ControlLineSession {
 public:
  explicit ControlLineSession(MessageArea* area);
  ~ControlLineSession();
  ControlLineSession(const ControlLineSession&) = delete;
  ControlLineSession& operator=(const ControlLineSession&) = delete;

 private:
  friend class ControlLineReading;
  MessageArea* area_;
  ControlLineSession* outer_;
  bool read_ = false;
  // The message and its text position as the last lookup left them.
  std::int32_t message_ = 0;
  std::int32_t pos_ = 0;
  bool wrapped_ = false;
  bool atEnd_ = false;
  std::vector<Text> lines_;
};

}  // namespace ossmek
