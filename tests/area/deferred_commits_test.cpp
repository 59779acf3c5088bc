/*
 * Checks that deferred commits run only when the run that holds them asks, and that what waits on
 * them is told how they ended. The callables append to a shared vector, so a comparison shows both
 * which ran and in what order. A callable returns 0 for success, and CommitDeferred gives back the
 * names of those that did not.
 */
#include "area/deferred_commits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ossmek {
namespace {

TEST(DeferredCommits, EachRunCommitsOnlyItsOwnBatch) {
  DeferredCommits one, other;
  std::vector<std::string> made;
  one.DeferCommit("A", [&] { made.push_back("A"); return 0; });
  other.DeferCommit("B", [&] { made.push_back("B"); return 0; });
  other.NoteSavedSinceCommit("A", 7);

  EXPECT_TRUE(one.CommitIsDeferred("A"));
  EXPECT_FALSE(other.CommitIsDeferred("A"));
  EXPECT_TRUE(one.TakeSavedSinceCommit("A").empty()) << "the other run's records";
  EXPECT_TRUE(one.CommitDeferred().empty());
  EXPECT_EQ(made, std::vector<std::string>{"A"});
  EXPECT_FALSE(one.CommitDue(kBatchMessages)) << "an empty batch is never due";
  EXPECT_TRUE(other.CommitDue(kBatchMessages));
  EXPECT_EQ(other.TakeSavedSinceCommit("A"), std::vector<std::int64_t>{7});
}

TEST(DeferredCommits, WaitingChangesFollowTheCommitsAndDeferTheirOwn) {
  DeferredCommits commits;
  std::vector<std::string> made;
  commits.DeferCommit("A", [&] { made.push_back("commit A"); return 5; });
  commits.DeferCommit("A", [&] { made.push_back("commit A again"); return 0; });  // replaces the first
  commits.DeferCommit("B", [&] { made.push_back("commit B"); return 3; });
  commits.DeferUntilCommitted([&](bool committed) {
    made.push_back(committed ? "change made" : "change dropped");
    commits.DeferCommit("C", [&] { made.push_back("commit C"); return 0; });
  });
  // The first callable for A would have returned 5, but it was replaced and never ran, so only B
  // is named.
  EXPECT_EQ(commits.CommitDeferred(), std::vector<std::string>{"B"});
  // B's failure makes the waiting change receive false. The commit of C, deferred while that
  // change runs, is still made within the same call.
  EXPECT_EQ(made, (std::vector<std::string>{"commit A again", "commit B", "change dropped", "commit C"}));
  EXPECT_FALSE(commits.CommitIsDeferred("C"));
}

}  // namespace
}  // namespace ossmek
