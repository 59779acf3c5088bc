#include "runctl/deferred_deletes.h"

#include <algorithm>
#include <utility>

#include "area/run_state.h"
#include "area/text_utils.h"
#include "area/warnings.h"

namespace ossmek {

void DeferredDeletes::Add() {
  if (pending_.empty())
    state_.Bases.commits.DeferUntilCommitted([this, alive = std::weak_ptr<bool>(alive_)](bool committed) {
      if (!alive.expired()) Apply(committed);
    });
  MessageMoves& moves = state_.Script.CurrentMoves;
  pending_.push_back({area_.GetMsgNum(), area_.StoredIdentity(), {moves.source, std::move(moves.made)}});
  moves.made.clear();
}

// Durable before the first source goes; a state that cannot keep them
// costs only the rerun's recognition (a power failure in between then
// doubles), not the move.
void DeferredDeletes::KeepMovedCopies(const std::vector<Pending>& pending) {
  if (store_ == nullptr) return;
  std::vector<StateStore::SourceCopies> sources;
  for (const Pending& p : pending)
    if (!p.moved.source.empty() && !p.moved.copies.empty()) sources.push_back(p.moved);
  if (!sources.empty() && !store_->KeepMovedCopies(areaKey_, sources))
    ReportWarning(state_, "WARNING: Unable to keep the copies moved out of " + tag_.str() + " in " + store_->FileName());
}

void DeferredDeletes::Apply(bool committed) {
  std::vector<Pending> pending = std::move(pending_);
  pending_.clear();
  if (!committed) {
    for (const Pending& p : pending) NotDeleted(p);
    return;
  }
  // One walk up the numbers finds them all.
  std::stable_sort(pending.begin(), pending.end(),
                   [](const Pending& a, const Pending& b) { return a.number < b.number; });
  KeepMovedCopies(pending);
  area_.SeekFrom(pending.front().number);
  for (const Pending& p : pending) {
    if (!DeleteOne(p)) {
      NotDeleted(p);
      continue;
    }
    if (store_ != nullptr && !p.moved.source.empty()) store_->ForgetMovedCopies(areaKey_, p.moved.source);
  }
  area_.SeekFrom(resumeFrom_);
}

// The walk up the numbers reads each message it stands on (a number is
// known once read); it stops on the first past the one sought, which the
// next may be. A damaged base can hold a number twice: the identity tells
// them apart.
bool DeferredDeletes::DeleteOne(const Pending& pending) {
  for (; area_.Found(); area_.SeekNext()) {
    area_.ReadMessage();
    if (area_.ReadError() != 0 || area_.GetMsgNum() < pending.number) continue;
    if (area_.GetMsgNum() > pending.number) return false;
    if (pending.identity.empty() || area_.StoredIdentity() != pending.identity) continue;
    const bool deleted = area_.DeleteMessage() == 0;
    if (deleted) state_.Bases.commits.DeferCommitOfChanges(area_);
    area_.SeekNext();
    return deleted;
  }
  return false;
}

void DeferredDeletes::NotDeleted(const Pending& pending) {
  if (state_.Report.Counters.Deleted > 0) --state_.Report.Counters.Deleted;
  ReportWarning(state_, (Text("WARNING: Unable to delete message ") + LongToText(pending.number) + " in area " + tag_).view());
  if (notDeleted_) notDeleted_(pending.number);
}

}  // namespace ossmek
