// What the rules learn from the whole current message: its lines (the body
// and the control lines), the size of its text and its age. The text is read
// once per rules run and shared by every test of that run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "area/message_area.h"
#include "area/run_state.h"
#include "platform/clock.h"

namespace ossmek {

struct MessageLines {
  std::vector<std::string> body;      // without control lines and SEEN-BY lines, each line whole
  std::vector<std::string> controls;  // the control lines without their ^A
};

// The current message's lines, as its area reads them. The caller's text
// position is kept, as by the next function.
const MessageLines& LinesOf(MessageArea& area);
// The bytes of its text as the area holds it, line ends and control lines included.
std::size_t TextSizeOf(MessageArea& area);

// Whole days from the written date and time to `now`; 0 for a date in the
// future; nothing when the date or time cannot be read.
std::optional<std::uint32_t> AgeInDays(MessageArea& area, const LocalTime& now);

// The age the rules see (AGE, @AGE@): a date that cannot be read counts as
// age 0, so that no purge by age takes a message whose age is unknown; a run
// says so once per message (a check says nothing: it has no message).
std::uint32_t AgeForRules(RunState& state, MessageArea& area, const Text& tag);

// While one lives, LinesOf shares one reading of its area's current message.
// A rules run holds one, as its message stays the same throughout.
class MessageFactsSession {
 public:
  explicit MessageFactsSession(MessageArea* area);
  ~MessageFactsSession();
  MessageFactsSession(const MessageFactsSession&) = delete;
  MessageFactsSession& operator=(const MessageFactsSession&) = delete;

 private:
  friend const MessageLines& LinesOf(MessageArea& area);
  friend std::size_t TextSizeOf(MessageArea& area);
  friend std::uint32_t AgeForRules(RunState& state, MessageArea& area, const Text& tag);
  static MessageFactsSession* For(MessageArea& area);
  MessageArea* area_;
  MessageFactsSession* outer_;
  bool known_ = false;
  std::int32_t message_ = 0;
  bool read_ = false;
  bool holdsSpare_ = false;  // lines_ holds the room of an earlier session
  MessageLines lines_;
  std::optional<std::size_t> size_;
  bool dateWarned_ = false;
};

}  // namespace ossmek
