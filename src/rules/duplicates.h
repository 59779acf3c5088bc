// What tells one message from another in the state: the key every scanned
// message is recorded under, and the ISDUPE condition over it.
#pragma once

#include <string>

#include "area/message_area.h"
#include "area/run_state.h"
#include "area/state_store.h"
#include "rules/rule_context.h"

namespace ossmek {

// "MSGID " + the MSGID value when the message has one. Otherwise "HASH " +
// 32 hex digits of the 128-bit FNV-1a hash of the sender, the recipient, the
// subject, date and time, the origin address and the text lines (control
// lines and SEEN-BY lines left out, as they change on the way between
// systems), each field followed by a zero byte.
std::string DuplicateKey(RunState& state, MessageArea& message);

// ISDUPE: the key was recorded within the last DUPEDAYS days for another
// message (in any area of the state, or another number in this one).
bool IsDuplicate(RuleContext& ctx);

// Records the current message of a scan under its key, once, and returns
// the key.
std::string RecordSighting(RunState& state, StateStore& store, MessageArea& message, const std::string& areaKey);

// The message just saved under `number` in the area of `targetTag` is our
// copy of the current message of `ctx`: recorded so that neither is ever
// the other's duplicate. Nothing without a state or a number.
void RecordOwnCopy(RuleContext& ctx, const Text& targetTag, std::int32_t number);

// The time before which records no longer count (DUPEDAYS ago).
std::int64_t OldestCountedSighting(const RunState& state);

}  // namespace ossmek
