// The line writer shared by FORWARD, BOUNCE and POST. A tear line, origin and
// the SEEN-BY and PATH lines after it are held back; when more text follows
// they are written in forms other software will not take for the end of a
// message, and when nothing follows the action closes the message with them.
#pragma once

#include <deque>
#include <vector>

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
};

void CopyLine(MessageArea& target, const Text& line, bool wrapped, CopyState& state);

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
// entries are dropped.
void WriteClosingLines(RunState& run, MessageArea& target, const Text& areaTag,
                       const FtnAddress& originAddress, CopyState& state);

}  // namespace ossmek
