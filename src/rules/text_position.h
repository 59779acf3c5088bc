// Lookups that read through a message's text put the caller's reading
// position back afterwards.
#pragma once

#include <cstdint>

#include "area/message_area.h"

namespace ossmek {

// Puts the caller's reading position, wrap and end state back, as the
// control-line lookups do.
class KeepTextPosition {
 public:
  explicit KeepTextPosition(MessageArea& message)
      : message_(message), pos_(message.GetTextPos()), wrapped_(message.LineWrapped()), end_(message.TextEnd()) {}
  ~KeepTextPosition() {
    if (end_) {
      while (!message_.TextEnd()) message_.ReadChar();
    } else if (message_.TextEnd()) {
      message_.RewindText();
    }
    message_.SetTextPos(pos_);
    message_.SetLineWrapped(wrapped_);
  }
  KeepTextPosition(const KeepTextPosition&) = delete;
  KeepTextPosition& operator=(const KeepTextPosition&) = delete;

 private:
  MessageArea& message_;
  std::int32_t pos_;
  bool wrapped_, end_;
};

}  // namespace ossmek
