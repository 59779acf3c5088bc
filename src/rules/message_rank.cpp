/*
 * Notes the message numbers of an area in one walk, then finds a message's rank by binary search
 * in that sorted list.
 */
#include "rules/message_rank.h"

#include <algorithm>

#include "area/text_utils.h"

namespace ossmek {

bool ScriptTestsRank(std::string_view script) { return MentionsWord(script, "RANK"); }

void NoteRanks(ScriptState& state, MessageArea& area) {
  ScriptState::ScanRankMemo& ranks = state.ScanRanks;
  ranks.area = &area;
  ranks.numbers.clear();
  // The scan's own bounds: each message once, however damaged the base.
  std::int64_t unwalked = area.FixWalk();
  area.SeekFrom(1);
  while (unwalked > 0 && area.Found()) {
    if (area.TakeIntoWalk()) {
      --unwalked;
      area.ReadMessage();
      // A message that fails to read is not noted, so its rank is 0.
      if (area.ReadError() == 0) ranks.numbers.push_back(area.GetMsgNum());
    }
    area.SeekNext();
  }
  // RankOf's lower_bound needs ascending order.
  std::sort(ranks.numbers.begin(), ranks.numbers.end());
}

std::uint32_t RankOf(const ScriptState::ScanRankMemo& ranks, MessageArea& area) {
  if (ranks.area != &area) return 0;
  const std::int32_t number = area.GetMsgNum();
  const auto at = std::lower_bound(ranks.numbers.begin(), ranks.numbers.end(), number);
  if (at == ranks.numbers.end() || *at != number) return 0;
  // With 3, 7 and 9 noted, message 7 is at index 1 and ranks 3 - 1 = 2.
  return static_cast<std::uint32_t>(ranks.numbers.end() - at);
}

}  // namespace ossmek
