// Group commit: commits to disk that drivers put off so that many changes
// cost one sync per base, and the changes that must wait for them. A driver
// hands over what it still has to commit (one commit per base); a change
// that may reach the disk only once what was saved before it is durable (the
// delete of a moved message's source) waits in the same batch. The run
// commits the batch when it is due (kBatchMessages messages run, or kBatchAge
// since its first change), at the end of each SCAN and before it ends, in this
// order: every commit; then the changes that waited, only when those commits
// all succeeded; then the commits those changes asked for. The run state is
// committed after that, so it never says done of a change not yet durable.
// Until then a killed run loses nothing (the data is written); only a power
// failure could, and then no more than the batch.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace ossmek {

class MessageArea;

inline constexpr std::uint32_t kBatchMessages = 10000;
inline constexpr std::chrono::milliseconds kBatchAge{1000};

// The batch of one run. Drivers reach it through the run's bases (run_bases.h).
class DeferredCommits {
 public:
  // One commit per key is kept (a later one replaces it): a driver keys them
  // by base, so that every save into a base since its last commit costs one.
  // The commit returns 0 or the code of its first failure.
  void DeferCommit(const std::string& key, std::function<int()> commit);
  // The commit the area names for its changes so far, unless one is deferred
  // for its base already; nothing for an area that commits on its own.
  void DeferCommitOfChanges(MessageArea& area);
  bool CommitIsDeferred(const std::string& key) const;
  // True when the batch holds a commit or a change that waits for one.
  bool CommitsDeferred() const { return !pending_.commits.empty() || !pending_.waiting.empty(); }
  // True when a commit of another base than `key`'s waits.
  bool CommitsDeferredBesides(const std::string& key) const;
  // A change that waits until every commit deferred before the batch commits:
  // it is told whether they all succeeded (when not, it must not be made). It
  // runs once, at the next CommitDeferred.
  void DeferUntilCommitted(std::function<void(bool committed)> change);
  // True when the batch holds a change and should be committed now, after
  // `messages` messages run since the last commit: kBatchMessages of them, or
  // its first change is kBatchAge old.
  bool CommitDue(std::uint32_t messages) const;
  // Tests make batches of a few messages (0 restores kBatchMessages).
  void SetBatchMessagesForTesting(std::uint32_t messages);
  // Where a driver notes the records it saved into a base (by the base's
  // commit key) with a mark that its commit clears once the files are
  // synced, and where that commit takes them back.
  void NoteSavedSinceCommit(const std::string& key, std::int64_t record);
  std::vector<std::int64_t> TakeSavedSinceCommit(const std::string& key);
  // Commits the batch in the order above and forgets it; the keys of the
  // commits that failed. Without `sync` (SYNC OFF) the commits are dropped
  // unmade and the waiting changes are made at once.
  std::vector<std::string> CommitDeferred(bool sync = true);

 private:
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

  void NoteChange();

  Batch pending_;
  std::uint32_t batchMessages_ = kBatchMessages;
  std::map<std::string, std::vector<std::int64_t>> savedSinceCommit_;
};

}  // namespace ossmek
