// What tells one message from another in the state: the key a scanned
// message is recorded under, and the ISDUPE condition over it.
#pragma once

#include <string>
#include <string_view>

#include "area/message_area.h"
#include "area/run_state.h"
#include "area/state_store.h"
#include "rules/rule_context.h"

namespace ossmek {

// One key for one message, whatever kind of base holds it: "MSGID " + the
// value of its first non-empty ^AMSGID line (a leading one, a JAM subfield,
// or one further down the text). Otherwise "HASH " + 32 hex digits of the
// 128-bit FNV-1a hash of the sender, the recipient, the subject, the date
// and time ("MM-DD-YY HH:MM": not every kind keeps seconds), each followed
// by a zero byte, then the lines of the text each followed by a zero byte, and
// last the header's origin net/node.point when no origin line says where
// the message comes from. Lines are taken as the rules read them (CR, LF,
// soft CR and NUL do not count), without trailing blanks; empty lines,
// control lines, SEEN-BY lines and a leading AREA: line are left out, as
// they differ between systems and bases. Worked out once per message.
const std::string& DuplicateKey(RunState& state, MessageArea& message);

// The key earlier versions gave a message without MSGID, as the state's
// records from before keep it ("HASH1 " + hex); empty for a message with
// one, whose key has not changed. Used only while the state holds such
// records (StateStore::HoldsEarlierKeys).
std::string EarlierDuplicateKey(RunState& state, MessageArea& message);

// Whether `key` (a SCAN ... NEW mark's) is the message's, under its key or
// the one an earlier version gave it.
bool IsKeyOf(RunState& state, MessageArea& message, const std::string& key);

// ISDUPE: the key was recorded within the last DUPEDAYS days for another
// message (in any area of the state, or another number in this one).
bool IsDuplicate(RuleContext& ctx);

// Whether a script may test ISDUPE: only then does a scan record what it
// sees. A mention anywhere (a comment, a quoted text) counts.
bool ScriptTestsDuplicates(std::string_view script);

// Records the current message of a scan under its key, once.
void RecordSighting(RunState& state, StateStore& store, MessageArea& message, const std::string& areaKey);

// The message just saved under `number` in the area of `targetTag` is our
// copy of the current message of `ctx`: recorded so that neither is ever
// the other's duplicate. Nothing without a state or a number.
void RecordOwnCopy(RuleContext& ctx, const Text& targetTag, std::int32_t number);

// The area of `tag` as the state knows it (AreaStateKey), worked out once
// per scan.
const std::string& ScanAreaKey(RunState& state, const Text& tag);

// The current message as the state keeps its moves' copies (its number and
// key, MessageMoves::source), worked out once per message.
const std::string& MovesSource(RunState& state, MessageArea& message);

// The time before which records no longer count (DUPEDAYS ago).
std::int64_t OldestCountedSighting(const RunState& state);

}  // namespace ossmek
