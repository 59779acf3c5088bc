// What the rules learn from the whole current message: its lines (the body
// and the control lines), the size of its text and its age. The text is read
// once per rules run and shared by every test and expandable of that run:
// the leading control lines first (what the KLUDGE, MSGID, REPLYTO and
// charset lookups need), the rest of the lines only when a test asks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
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

class MessageFactsSession;

// The sessions of one run state (rules/rules_caches.h holds it): the
// innermost one, and the room of the lines the last one read, kept for the
// next, as one session follows another, message after message.
struct MessageFactsStack {
  MessageFactsSession* innermost = nullptr;
  MessageLines spareLines;
  // What a reading outside any session last gave, held for its caller.
  MessageLines unsharedLines, unsharedLeading;
};

// The current message's lines, as its area reads them. The caller's text
// position is kept, as by the next functions.
const MessageLines& LinesOf(MessageFactsStack& facts, MessageArea& area);
// The control lines before the first ordinary line, each whole, without its ^A.
std::span<const std::string> LeadingControlLinesOf(MessageFactsStack& facts, MessageArea& area);
// The bytes of its text as the area holds it, line ends and control lines included.
std::size_t TextSizeOf(MessageFactsStack& facts, MessageArea& area);

// Whole days from the written date and time to `now`; 0 for a date in the
// future; nothing when the date or time cannot be read.
std::optional<std::uint32_t> AgeInDays(MessageArea& area, const LocalTime& now);

// The age the rules see (AGE, @AGE@): a date that cannot be read counts as
// age 0, so that no purge by age takes a message whose age is unknown; a run
// says so once per message (a check says nothing: it has no message).
std::uint32_t AgeForRules(RunState& state, MessageFactsStack& facts, MessageArea& area, const Text& tag);

// What was learnt of the current message of `area` is learnt again
// (MessageChanged in rules/rules_caches.h says why).
void ForgetMessageFacts(MessageFactsStack& facts, MessageArea& area);

// While one lives, the functions above share one reading of its area's
// current message. A rules run holds one, as its message stays the same
// throughout. The reading is made again for another message, after
// MessageChanged, and when anything else has moved the text position since
// (the text may have changed under it). Sessions nest; a null area shares nothing.
class MessageFactsSession {
 public:
  MessageFactsSession(MessageFactsStack& facts, MessageArea* area);
  ~MessageFactsSession();
  MessageFactsSession(const MessageFactsSession&) = delete;
  MessageFactsSession& operator=(const MessageFactsSession&) = delete;

 private:
  friend class MessageFactsReading;
  enum class Read : std::uint8_t { Nothing, Leading, Whole };
  MessageFactsStack& stack_;
  MessageArea* area_;
  MessageFactsSession* outer_;
  bool known_ = false;
  std::int32_t message_ = 0;
  // The text position as the last reading left it.
  std::int32_t pos_ = 0;
  bool wrapped_ = false;
  bool atEnd_ = false;
  Read read_ = Read::Nothing;
  std::size_t resumeAt_ = 0;  // where the lines after the leading ones begin
  std::size_t leading_ = 0;    // how many of lines_.controls lead the text
  std::size_t bodyUsed_ = 0, controlsUsed_ = 0;  // the lines read so far
  bool holdsSpare_ = false;      // lines_ holds the room of an earlier session
  MessageLines lines_;
  std::optional<std::size_t> size_;
  bool dateWarned_ = false;
};

}  // namespace ossmek
