// The deletes a scan puts off until the copies made before them are durable
// (group commit, deferred_commits.h): a move's source is deleted only after
// its copy was committed. For the rules, the log and the counters a put-off
// delete is done at once; only the disk sees it later. It is made on the
// message it was meant for, found again by its number and the identity the
// driver gives it (its file, frame or record), whatever other programs
// changed in the base meanwhile; one that is not found, or whose copies
// could not be committed, is left in place with a warning and not counted.
// The copies the moves made (the rules run's CurrentMoves) are kept in the
// run state after they are committed and before any source is deleted, and
// dropped with the next state commit once the source is gone: a rerun after
// a failure in between takes the copy over rather than make another.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "area/message_area.h"
#include "area/run_state.h"
#include "area/state_store.h"
#include "area/text.h"

namespace ossmek {

class DeferredDeletes {
 public:
  // `store` and `areaKey`: where the moves' copies are kept (none without a store).
  DeferredDeletes(RunState& state, MessageArea& area, const Text& tag, StateStore* store, std::string areaKey)
      : state_(state), area_(area), tag_(tag), store_(store), areaKey_(std::move(areaKey)) {}
  DeferredDeletes(const DeferredDeletes&) = delete;
  DeferredDeletes& operator=(const DeferredDeletes&) = delete;

  // The current message, read, to be deleted once the batch is committed.
  void Add();
  // Where the walk is to go on after the batch: the first message from
  // `number` on (the area is left there; a delete ends at a seek, which
  // also ends a driver's run of deletes under one lock).
  void ResumeFrom(std::int32_t number) { resumeFrom_ = number; }
  // Told the number of each message whose delete was not made after all.
  void OnNotDeleted(std::function<void(std::int32_t number)> told) { notDeleted_ = std::move(told); }

 private:
  struct Pending {
    std::int32_t number = 0;
    std::string identity;
    StateStore::SourceCopies moved;  // the copies its moves made, and the source as the state knows it
  };
  void Apply(bool committed);
  void KeepMovedCopies(const std::vector<Pending>& pending);
  bool DeleteOne(const Pending& pending);
  void NotDeleted(const Pending& pending);

  RunState& state_;
  MessageArea& area_;
  Text tag_;
  StateStore* store_;
  std::string areaKey_;
  std::vector<Pending> pending_;
  std::int32_t resumeFrom_ = 0;
  std::function<void(std::int32_t)> notDeleted_;
  // A batch whose commit never came (it failed itself) finds the object
  // gone, and its deletes are not made: the sources stay.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ossmek
