/*
 * Gathers commits, and the changes that depend on them, into one pending batch that CommitDeferred
 * runs. Whatever enters pending_ goes through NoteChange, which starts the clock that CommitDue
 * reads. The records in savedSinceCommit_ are kept apart from the batch and stay until
 * TakeSavedSinceCommit removes them for their key.
 */
#include "area/deferred_commits.h"

#include <algorithm>
#include <utility>

#include "area/message_area.h"

namespace ossmek {

void DeferredCommits::NoteChange() {
  // Only the first change sets the time, so later ones cannot push the age limit back.
  if (pending_.started) return;
  pending_.started = true;
  pending_.first = std::chrono::steady_clock::now();
}

void DeferredCommits::DeferCommit(const std::string& key, std::function<int()> commit) {
  auto& pending = pending_.commits;
  NoteChange();
  auto it = std::find_if(pending.begin(), pending.end(), [&](const Deferred& d) { return d.key == key; });
  // Replaced in place, so the key keeps its turn in the order of commits.
  if (it != pending.end()) it->commit = std::move(commit);
  else pending.push_back({key, std::move(commit)});
}

void DeferredCommits::DeferCommitOfChanges(MessageArea& area) {
  const std::string key = area.CommitKey();
  if (key.empty()) return;
  // DeferCommit would replace the commit already waiting; here that one must stay.
  if (CommitIsDeferred(key)) return;
  DeferCommit(key, area.CommitOfChanges());
}

void DeferredCommits::NoteSavedSinceCommit(const std::string& key, std::int64_t record) {
  savedSinceCommit_[key].push_back(record);
}

std::vector<std::int64_t> DeferredCommits::TakeSavedSinceCommit(const std::string& key) {
  auto found = savedSinceCommit_.find(key);
  if (found == savedSinceCommit_.end()) return {};
  std::vector<std::int64_t> records = std::move(found->second);
  savedSinceCommit_.erase(found);
  return records;
}

bool DeferredCommits::CommitIsDeferred(const std::string& key) const {
  const auto& pending = pending_.commits;
  return std::any_of(pending.begin(), pending.end(), [&](const Deferred& d) { return d.key == key; });
}

bool DeferredCommits::CommitsDeferredBesides(const std::string& key) const {
  const auto& pending = pending_.commits;
  return std::any_of(pending.begin(), pending.end(), [&](const Deferred& d) { return d.key != key; });
}

void DeferredCommits::DeferUntilCommitted(std::function<void(bool committed)> change) {
  NoteChange();
  pending_.waiting.push_back(std::move(change));
}

bool DeferredCommits::CommitDue(std::uint32_t messages) const {
  if (!pending_.started) return false;
  return messages >= batchMessages_ || std::chrono::steady_clock::now() - pending_.first >= kBatchAge;
}

void DeferredCommits::SetBatchMessagesForTesting(std::uint32_t messages) {
  batchMessages_ = messages == 0 ? kBatchMessages : messages;
}

std::vector<std::string> DeferredCommits::CommitDeferred(bool sync) {
  std::vector<std::string> failed;
  // The waiting changes defer commits in turn (those of their own bases),
  // made in the next round.
  while (!pending_.commits.empty() || !pending_.waiting.empty()) {
    // Moved out first, because the changes called below may defer more work, and adding to a
    // vector while it is being looped over would break the loop.
    Batch batch = std::exchange(pending_, Batch{});
    // Runs the commits once, in the order they were first deferred.
    if (sync) {
      for (Deferred& d : batch.commits)
        if (d.commit() != 0) failed.push_back(std::move(d.key));
    }
    // `failed` spans all rounds: after one failure the changes of later rounds are told false too.
    // Without `sync` it stays empty, so they are told true.
    for (auto& change : batch.waiting) change(failed.empty());
  }
  return failed;
}

}  // namespace ossmek
