/*
 * Keeps one process-wide list of put-off commits, filled by key and emptied in a single pass.
 */
#include "area/deferred_commits.h"

#include <algorithm>
#include <utility>

namespace ossmek {

namespace {

struct Deferred {
  std::string key;
  std::function<int()> commit;
};

std::vector<Deferred>& Pending() {
  static std::vector<Deferred> pending;
  return pending;
}

}  // namespace

void DeferCommit(const std::string& key, std::function<int()> commit) {
  auto& pending = Pending();
  auto it = std::find_if(pending.begin(), pending.end(), [&](const Deferred& d) { return d.key == key; });
  // The replacement keeps the entry's old place, so the order stays that of first deferral.
  if (it != pending.end()) it->commit = std::move(commit);
  else pending.push_back({key, std::move(commit)});
}

bool CommitsDeferred() { return !Pending().empty(); }

bool CommitIsDeferred(const std::string& key) {
  const auto& pending = Pending();
  return std::any_of(pending.begin(), pending.end(), [&](const Deferred& d) { return d.key == key; });
}

std::vector<std::string> CommitDeferred() {
  // The list is emptied before anything runs, so a commit that defers another adds to a fresh list
  // for the next call.
  std::vector<Deferred> pending = std::move(Pending());
  Pending().clear();
  std::vector<std::string> failed;
  for (Deferred& d : pending)
    if (d.commit() != 0) failed.push_back(d.key);
  return failed;
}

}  // namespace ossmek
