// Saves the state does not confirm yet: a rerun after an interrupted run
// takes a message that run left as the one it is about to save, each at
// most once, and reads nothing when no run was interrupted.
#include <gtest/gtest.h>

#include <string>

#include "action_fixture.h"
#include "actions/unconfirmed_saves.h"
#include "area/state_store.h"

namespace ossmek::testing {
namespace {

int targetReads = 0;

// The ECHO base, counting what is read of it.
class CountingArea : public MemoryArea {
 public:
  CountingArea() : MemoryArea(LetterBase('S')) {}
  void ReadMessage() override {
    ++targetReads;
    MemoryArea::ReadMessage();
  }
};

std::unique_ptr<MessageArea> MakeCountingArea(RunBases&) { return std::make_unique<CountingArea>(); }

class UnconfirmedSavesTest : public ActionTest {
 protected:
  void SetUp() override {
    ActionTest::SetUp();
    RegisterAreaFactory(kStorageSquish, MakeCountingArea);
    targetReads = 0;
    news = WriteFile("news.txt", "Line one\nLine two\n");
  }

  void Post() { Run("POST (FILE='" + news + "' AREA=ECHO SUBJECT=News)"); }

  // The run is cut here: what it kept of its saves stays in the state, and
  // the next run starts.
  void Interrupt() {
    for (MemoryStateStore::Unconfirmed& u : stateStore.unconfirmed) u.own = false;
    stateStore.ownUnconfirmed.clear();
    state.Unconfirmed.reset();
  }

  std::string news;
};

TEST_F(UnconfirmedSavesTest, ARunKeepsWhereItsSavesStartOncePerBatch) {
  Post();
  Post();
  ASSERT_EQ(stateStore.unconfirmed.size(), 1u);
  EXPECT_EQ(stateStore.unconfirmed[0].start, 0) << "an empty base";
  EXPECT_EQ(stateStore.unconfirmed[0].target, AreaStateKey(FindArea(state, "ECHO")));
  ASSERT_TRUE(stateStore.Commit(0));
  EXPECT_TRUE(stateStore.unconfirmed.empty()) << "the batch's state commit drops it";
  Post();
  ASSERT_EQ(stateStore.unconfirmed.size(), 1u) << "the next batch keeps its own";
  EXPECT_EQ(stateStore.unconfirmed[0].start, 2);
}

TEST_F(UnconfirmedSavesTest, NothingIsReadWhenNoRunWasInterrupted) {
  Post();
  Post();
  ASSERT_TRUE(stateStore.Commit(0));
  state.Unconfirmed.reset();  // the next run
  Post();
  EXPECT_EQ(SavedCount('S'), 3u);
  EXPECT_EQ(targetReads, 0);
}

TEST_F(UnconfirmedSavesTest, APostAnInterruptedRunLeftIsNotPostedAgain) {
  Post();
  Interrupt();
  Post();
  EXPECT_EQ(SavedCount('S'), 1u);
  EXPECT_EQ(state.Report.Counters.Posted, 2u) << "counted as posted";
  EXPECT_GT(targetReads, 0);
  // Taken once: the run posts the same file again.
  Post();
  EXPECT_EQ(SavedCount('S'), 2u);
}

TEST_F(UnconfirmedSavesTest, EachOfTwoSameMessagesTakesOneOfThoseLeft) {
  Post();
  Post();
  Interrupt();
  for (int i = 0; i < 3; ++i) Post();
  EXPECT_EQ(SavedCount('S'), 3u) << "two taken over, one saved";
}

TEST_F(UnconfirmedSavesTest, OnlyTheSameMessageIsTakenOver) {
  Post();
  Interrupt();
  Run("POST (FILE='" + news + "' AREA=ECHO SUBJECT=Other)");
  std::string other = WriteFile("other.txt", "Line one\nLine three\n");
  Run("POST (FILE='" + other + "' AREA=ECHO SUBJECT=News)");
  EXPECT_EQ(SavedCount('S'), 3u);
}

TEST_F(UnconfirmedSavesTest, AMessageTakenOverAnotherWayIsNotTakenAgain) {
  Post();
  Interrupt();
  RunUnconfirmedSaves(state)->TakenElsewhere(AreaStateKey(FindArea(state, "ECHO")), 1);
  Post();
  EXPECT_EQ(SavedCount('S'), 2u);
}

TEST_F(UnconfirmedSavesTest, MessagesBelowTheStartAreNoneOfThem) {
  Post();
  ASSERT_TRUE(stateStore.Commit(0));
  Post();
  Interrupt();
  Post();
  Post();
  EXPECT_EQ(SavedCount('S'), 3u) << "the first, confirmed, is not taken over";
}

TEST_F(UnconfirmedSavesTest, ARunThatEndsNormallyDropsWhatInterruptedRunsLeft) {
  Post();
  Interrupt();
  ASSERT_FALSE(stateStore.unconfirmed.empty());
  state.Unconfirmed = std::make_shared<UnconfirmedSaves>(stateStore);
  state.Unconfirmed->RunEnded();
  EXPECT_TRUE(stateStore.unconfirmed.empty());
}

class RefusingStore : public MemoryStateStore {
 public:
  bool KeepUnconfirmedSaves(const std::string&, const std::function<std::int32_t()>&) override { return false; }
};

TEST_F(UnconfirmedSavesTest, AStateThatCannotKeepWhereSavesStartWarnsAndTheSaveIsMade) {
  RefusingStore refusing;
  state.State = [&refusing] { return static_cast<StateStore*>(&refusing); };
  Post();
  EXPECT_EQ(SavedCount('S'), 1u);
  EXPECT_EQ(state.Report.Counters.Warnings, 1u);
  EXPECT_NE(console.Text().find("WARNING: Unable to keep the saves into ECHO in memory"), std::string::npos)
      << console.Text();
}

TEST_F(UnconfirmedSavesTest, SyncOffKeepsNothing) {
  state.Sync = false;
  Post();
  EXPECT_TRUE(stateStore.unconfirmed.empty());
}

}  // namespace
}  // namespace ossmek::testing
