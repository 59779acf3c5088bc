#include "area/deferred_commits.h"

#include <map>

#include <algorithm>
#include <utility>

#include "area/message_area.h"

namespace ossmek {

namespace {

struct Deferred {
  std::string key;
  std::function<int()> commit;
};

struct Batch {
  std::vector<Deferred> commits;
  std::vector<std::function<void(bool)>> waiting;
  bool started = false;
  std::chrono::steady_clock::time_point first;
};

std::uint32_t batchMessages = kBatchMessages;

Batch& Pending() {
  static Batch batch;
  return batch;
}

void NoteChange() {
  Batch& batch = Pending();
  if (batch.started) return;
  batch.started = true;
  batch.first = std::chrono::steady_clock::now();
}

// Runs the commits once, in the order they were first deferred; the keys of those that failed.
std::vector<std::string> RunCommits(std::vector<Deferred> commits, bool sync) {
  std::vector<std::string> failed;
  if (!sync) return failed;
  for (Deferred& d : commits)
    if (d.commit() != 0) failed.push_back(d.key);
  return failed;
}

}  // namespace

void DeferCommit(const std::string& key, std::function<int()> commit) {
  auto& pending = Pending().commits;
  NoteChange();
  auto it = std::find_if(pending.begin(), pending.end(), [&](const Deferred& d) { return d.key == key; });
  if (it != pending.end()) it->commit = std::move(commit);
  else pending.push_back({key, std::move(commit)});
}

void DeferCommitOfChanges(MessageArea& area) {
  const std::string key = area.CommitKey();
  if (key.empty()) return;
  if (CommitIsDeferred(key)) return;
  DeferCommit(key, area.CommitOfChanges());
}

namespace {

std::map<std::string, std::vector<std::int64_t>>& SavedSinceCommit() {
  static std::map<std::string, std::vector<std::int64_t>> saved;
  return saved;
}

}  // namespace

void NoteSavedSinceCommit(const std::string& key, std::int64_t record) { SavedSinceCommit()[key].push_back(record); }

std::vector<std::int64_t> TakeSavedSinceCommit(const std::string& key) {
  auto found = SavedSinceCommit().find(key);
  if (found == SavedSinceCommit().end()) return {};
  std::vector<std::int64_t> records = std::move(found->second);
  SavedSinceCommit().erase(found);
  return records;
}

bool CommitsDeferred() { return !Pending().commits.empty() || !Pending().waiting.empty(); }

bool CommitIsDeferred(const std::string& key) {
  const auto& pending = Pending().commits;
  return std::any_of(pending.begin(), pending.end(), [&](const Deferred& d) { return d.key == key; });
}

bool CommitsDeferredBesides(const std::string& key) {
  const auto& pending = Pending().commits;
  return std::any_of(pending.begin(), pending.end(), [&](const Deferred& d) { return d.key != key; });
}

void DeferUntilCommitted(std::function<void(bool committed)> change) {
  NoteChange();
  Pending().waiting.push_back(std::move(change));
}

bool CommitDue(std::uint32_t messages) {
  const Batch& batch = Pending();
  if (!batch.started) return false;
  return messages >= batchMessages || std::chrono::steady_clock::now() - batch.first >= kBatchAge;
}

void SetBatchMessagesForTesting(std::uint32_t messages) {
  batchMessages = messages == 0 ? kBatchMessages : messages;
}

std::vector<std::string> CommitDeferred(bool sync) {
  std::vector<std::string> failed;
  // The waiting changes defer commits in turn (those of their own bases),
  // made in the next round.
  while (CommitsDeferred()) {
    Batch batch = std::move(Pending());
    Pending() = Batch{};
    for (std::string& key : RunCommits(std::move(batch.commits), sync)) failed.push_back(std::move(key));
    for (auto& change : batch.waiting) change(failed.empty());
  }
  return failed;
}

}  // namespace ossmek
