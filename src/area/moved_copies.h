// The copies a move made of a message, as the run state keeps them from
// before its source is deleted until the source is gone: a rerun after an
// interruption in between finds the copy there and makes no second one
// (a copy with a new MSGID could not be told from another message).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ossmek {

struct MovedCopy {
  std::string target;    // the target area's state key (AreaStateKey)
  std::int32_t number = 0;  // the copy's number there
  std::string msgId;     // and its MSGID (a new one, or the source's kept)
};

// The current message's moves, for the rules run over it.
struct MessageMoves {
  // The message as the state knows it (its number and duplicate key),
  // worked out when a copy is first kept (MovesSource); empty until then.
  std::string source;
  bool keepsCopies = false;  // the scan keeps the copies of its moves
  std::vector<MovedCopy> made;  // this run's copies (those it took over too)
  std::vector<MovedCopy> kept;  // what an interrupted run made, not yet taken over
  std::map<std::string, std::string> targetKeys;  // the scan's area tags (its own, its targets) and their state keys
};

}  // namespace ossmek
