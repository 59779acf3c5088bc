// The address a message comes from, as every reader of it sees it: the
// conditions, the expandables and the actions.
#pragma once

#include "area/ftn_address.h"
#include "area/message_area.h"
#include "area/run_state.h"

namespace ossmek {

// The header's origin address when it has one. Tossers leave the header
// addresses of echomail empty (net and node 0); the address is then the one
// in the last parentheses of the last " * Origin:" line, or else the one of
// the MSGID line; the header's when neither gives one. A header origin
// that is one of this system's own addresses is what a tosser (hpt, in
// Squish) stores for tossed echomail: the origin line's address then
// stands, when it has one. The caller's text
// position is kept. What the text gave is kept in `state` for the rest of
// the message's run.
FtnAddress OriginAddress(RunState& state, MessageArea& message);

}  // namespace ossmek
