#include "actions/msgid_serial.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <set>
#include <vector>

#include "support/memory_state_store.h"

namespace ossmek::testing {
namespace {

// Counts sixteenths of a second since the epoch, cut to 32 bits, the unit the serials are compared
// in.
std::uint32_t ClockNow() {
  using Sixteenths = std::chrono::duration<std::int64_t, std::ratio<1, 16>>;
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<Sixteenths>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// A state whose file refuses every reservation (a full disk).
class RefusingStore : public MemoryStateStore {
 public:
  std::optional<std::uint32_t> NextMsgIdSerial(std::uint32_t) override { return std::nullopt; }
};

TEST(MsgIdSerial, WithoutAStateSerialsKeepToTheProcessAndNeverWait) {
  RefusingStore refusing;
  for (bool withRefusingState : {false, true}) {
    RunState run;
    if (withRefusingState) run.State = [&] { return static_cast<StateStore*>(&refusing); };
    const std::uint32_t start = ClockNow();
    std::uint32_t last = 0;
    // Far more than sixteen a second: the serials run ahead of the clock.
    for (int i = 0; i < 2000; ++i) {
      const std::uint32_t serial = NextMsgIdSerial(run);
      EXPECT_EQ(serial % 2, 1u) << "a state's serials are even";
      EXPECT_EQ(serial / 2 % 128, static_cast<std::uint32_t>(::getpid()) % 128) << "two runs at once would meet";
      EXPECT_GE(serial, start);
      if (i > 0) {
        EXPECT_EQ(serial, last + 256) << withRefusingState;
      }
      last = serial;
    }
  }
}

TEST(MsgIdSerial, WithAStateTheStateGivesThem) {
  MemoryStateStore store;
  const std::uint32_t ahead = ClockNow() + 1000;
  store.lastSerial = ahead;
  RunState run;
  run.State = [&] { return static_cast<StateStore*>(&store); };
  const std::uint32_t first = NextMsgIdSerial(run);
  const std::uint32_t second = NextMsgIdSerial(run);
  EXPECT_EQ(first, StateStore::KeptSerialFrom(ahead + 1));
  EXPECT_EQ(second, first + 2);
  EXPECT_FALSE(run.LastMsgIdSerial);
}

// A state that refuses part way (a full disk), and a run without a state
// before one with it: the serials of the two never meet, however far ahead
// of the clock either has run.
class PartWayStore : public MemoryStateStore {
 public:
  bool refusing = false;
  std::optional<std::uint32_t> NextMsgIdSerial(std::uint32_t clock) override {
    if (refusing) return std::nullopt;
    return MemoryStateStore::NextMsgIdSerial(clock);
  }
};

TEST(MsgIdSerial, SerialsWithAndWithoutAStateNeverMeet) {
  struct Run {
    bool stateless;
    int refuseFrom;  // the message from which the state refuses; -1: never
  };
  const std::vector<std::vector<Run>> sequences = {
      {{false, 1500}, {false, -1}},  // the disk fills part way, then has room again
      {{true, -1}, {false, -1}},     // a run without a state, then one with it
  };
  for (const std::vector<Run>& sequence : sequences) {
    PartWayStore store;
    store.lastSerial = ClockNow();
    std::set<std::uint32_t> given;
    for (const Run& r : sequence) {
      RunState run;
      if (!r.stateless) run.State = [&] { return static_cast<StateStore*>(&store); };
      store.refusing = false;
      for (int i = 0; i < 3000; ++i) {
        if (i == r.refuseFrom) store.refusing = true;
        EXPECT_TRUE(given.insert(NextMsgIdSerial(run)).second) << "message " << i;
      }
    }
  }
}

}  // namespace
}  // namespace ossmek::testing
