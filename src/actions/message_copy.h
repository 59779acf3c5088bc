// The line writer shared by FORWARD, BOUNCE and POST. A tear line, origin and
// the SEEN-BY and PATH lines after it are held back; when more text follows
// they are written in forms other software will not take for the end of a
// message, and when nothing follows the action closes the message with them.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "actions/message_charsets.h"
#include "area/ftn_address.h"
#include "area/message_area.h"
#include "area/run_state.h"
#include "area/text.h"

namespace ossmek {

struct CopyState {
  Text PendingTear;
  Text PendingOrigin;
  std::vector<Text> SeenByLines;  // written back newest first
  std::deque<Text> PathLines;     // written back oldest first
  // A line passed with wrapped true is not finished: the pieces that follow
  // belong to it, whatever they start with, and go where its first piece went.
  enum class OpenLine : std::uint8_t { None, Written, Held } Open = OpenLine::None;
  // The charset of the message written: header and footer lines and the
  // configured tear and origin lines go into it.
  WrittenCharset Written;
  // The copy is the same message (it keeps the source's MSGID): the SEEN-BY
  // and PATH lines held after an origin line close it as they came, even
  // when more text follows them.
  bool KeepsSeenByAndPath = false;
};

// `wrapped`: the line is a piece of a longer one and more of it follows.
void CopyLine(MessageArea& target, const Text& line, bool wrapped, CopyState& state);
// A line of any length, through CopyLine in pieces.
void CopyWholeLine(MessageArea& target, std::string_view line, CopyState& state);
// A control line of any length as one line of the target.
void WriteControlLine(MessageArea& target, std::string_view line);

// The source message's text as the copying actions walk it, from its start.
// A control line (its first piece starts with ^A) comes whole, however many
// pieces the read cut it into; an ordinary line comes piece by piece, so that
// no length limit applies to it. A last line without a line end comes too.
class SourceLines {
 public:
  explicit SourceLines(MessageArea& source);
  bool Next();  // false at the end of the text
  bool IsControl() const { return control_; }
  const std::string& Control() const { return whole_; }  // the whole control line
  const Text& Piece() const { return piece_; }            // an ordinary line or a piece of one
  bool Wrapped() const { return wrapped_; }                // more of this ordinary line follows

 private:
  void ReadAhead();

  MessageArea& source_;
  Text next_;
  bool nextWrapped_ = false, nextAtEnd_ = false;
  Text piece_;
  std::string whole_;
  bool control_ = false, wrapped_ = false, done_ = false;
};

// Header and footer files: every line expanded against the source message;
// an "@INCLUDE[name]" line (after expansion) copies that file instead.
// A file that cannot be opened ends the run with RunError(its DOS code).
void CopyTextFile(RunState& run, MessageArea* source, const Text& tag, const Text& name,
                  MessageArea& target, CopyState& state);

// Every line of the file, expanded, through CopyLine.
void IncludeFile(RunState& run, MessageArea* source, const Text& tag, const Text& name,
                 MessageArea& target, CopyState& state);

// The end of a composed message: the pending tear line or the configured one
// (when AddTear is on), then the pending origin or, for an echomail target,
// the configured origin with `originAddress`. Pending SEEN-BY and PATH
// entries follow when the state keeps them, and are dropped otherwise.
void WriteClosingLines(RunState& run, MessageArea& target, const Text& areaTag,
                       const FtnAddress& originAddress, CopyState& state);

}  // namespace ossmek
