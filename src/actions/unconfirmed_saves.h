// Saves a power failure may still take back. From a message's save into a
// base until the batch's commit has synced that base and kept the run state,
// a cut can leave the message there whole or take it out, and the rerun does
// the batch again: it must not save a message a second time that is there
// (a copy with a new MSGID, a POST, cannot be told from another message).
// So before a run's first save into a base in a batch, the state keeps
// durably where its saves start there (one record per base and batch, one
// state commit; the batch's state commit drops it). A rerun that finds
// records an interrupted run left reads, at its first save into that base,
// the messages from the lowest such start on, once, and takes a message
// there that is the one it is about to save (message_fingerprint.h) as that
// save, each such message at most once. A run that ends normally drops what
// interrupted runs left. Without such records nothing is read.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "area/message_area.h"
#include "area/message_fingerprint.h"
#include "area/run_state.h"
#include "area/state_store.h"

namespace ossmek {

// A message an interrupted run saved, taken as this save.
struct SavedBefore {
  std::int32_t number = 0;
  Text msgId;
};

class UnconfirmedSaves {
 public:
  explicit UnconfirmedSaves(StateStore& store) : store_(store) {}

  // Before composing a message for `target` (the base of state key `key`,
  // open): whether an interrupted run left saves there that the message may
  // be one of. The first call for a key reads them from `target`.
  bool MayBeSavedBefore(const std::string& key, MessageArea& target);
  // The message an interrupted run left in `key`'s base with `fingerprint`
  // that no save of this run took yet; taken now.
  std::optional<SavedBefore> Take(const std::string& key, Fingerprint fingerprint);
  // The message `number` of `key`'s base was taken over another way (the
  // copy a move's record names): no save takes it here.
  void TakenElsewhere(const std::string& key, std::int32_t number) { takenElsewhere_[key].insert(number); }
  // Just before a save into `target` (`key`'s base): where this batch's
  // saves start there, kept. False when the state could not keep it.
  bool BeforeSave(const std::string& key, MessageArea& target);
  // The run ended normally.
  void RunEnded() { store_.EndUnconfirmedSaves(); }

  // The state keys of the areas saved into, by tag.
  std::map<std::string, std::string> targetKeys;

 private:
  struct Left {
    std::int32_t number = 0;
    Fingerprint fingerprint = 0;
    Text msgId;
    bool taken = false;
  };
  void ReadLeft(MessageArea& target, std::int32_t start, std::vector<Left>& left);
  // What interrupted runs left in each base, read at this run's first save there.
  std::map<std::string, std::vector<Left>> left_;
  std::map<std::string, std::set<std::int32_t>> takenElsewhere_;
  StateStore& store_;
};

// The run's saves the state does not confirm yet, made at the first call;
// none without a state, or under SYNC OFF, which asks for no such care.
UnconfirmedSaves* RunUnconfirmedSaves(RunState& run);

// Messages read from each base at most: a damaged base never holds the run.
inline constexpr std::size_t kUnconfirmedReadMax = 100000;

}  // namespace ossmek
