/*
 * Checks how NextMsgIdSerial picks serials with and without a state store. Without a store, or
 * with one that refuses, serials start no lower than the clock and step by 256 within the run.
 * With a working store they follow its last serial, and the run keeps none itself.
 */
#include "actions/msgid_serial.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <optional>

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
      // A step of 256 leaves the low byte alone, so it stays the process id modulo 256 through all
      // 2000 serials.
      EXPECT_EQ(serial % 256, static_cast<std::uint32_t>(::getpid()) % 256) << "two runs at once would meet";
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
  // 1000 sixteenths are 62.5 seconds, too far ahead for the clock itself to explain a result of
  // ahead + 1.
  const std::uint32_t ahead = ClockNow() + 1000;
  store.lastSerial = ahead;
  RunState run;
  run.State = [&] { return static_cast<StateStore*>(&store); };
  const std::uint32_t first = NextMsgIdSerial(run);
  const std::uint32_t second = NextMsgIdSerial(run);
  EXPECT_EQ(first, ahead + 1);
  EXPECT_EQ(second, ahead + 2);
  EXPECT_FALSE(run.LastMsgIdSerial);
}

}  // namespace
}  // namespace ossmek::testing
