// RANK: a message's place counted from the area's newest, as the scan found
// the area when it started (1 for the newest). Deletes during the scan move
// no message's rank, so "RANK > 500" keeps the 500 newest.
#pragma once

#include <cstdint>
#include <string_view>

#include "area/message_area.h"
#include "area/script_state.h"

namespace ossmek {

// Whether a script may test RANK: only then does a scan note the numbers.
// A quoted "FRANK" makes it note them for nothing, never miss them.
bool ScriptTestsRank(std::string_view script);
// Notes the numbers of the messages `area` holds now, walked as a scan
// walks it; the area's position is left anywhere.
void NoteRanks(ScriptState& state, MessageArea& area);
// The current message's rank; 0 for a message the scan did not start with
// (one a rule wrote, or the blank message of a check).
std::uint32_t RankOf(const ScriptState::ScanRankMemo& ranks, MessageArea& area);

}  // namespace ossmek
