/*
 * Checks the replaceable clock and boot time, and that free memory reads above zero. Both
 * replacements affect later calls in the process. The fixed clock ends with its scope, and the
 * boot time is restored by setting an empty function.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <limits>
#include <string>

#include "platform/clock.h"
#include "platform/memory.h"
#include "support/fixed_clock.h"

namespace ossmek {
namespace {

TEST(ClockTest, TestsReplaceAndRestoreTheClock) {
  LocalTime now;
  {
    testing::FixedClock clock(LocalTime{1998, 2, 4, 14, 3, 7, 3});
    now = Now();
    EXPECT_EQ(now.year, 1998);
    EXPECT_EQ(now.dayOfWeek, 3);
    // 14:03:07 is 50400 + 180 + 7 = 50587 seconds after midnight.
    EXPECT_EQ(SecondsOfDay(), 14u * 3600 + 3 * 60 + 7);
  }
  now = Now();
  EXPECT_GE(now.year, 2020);
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);
  EXPECT_LT(SecondsOfDay(), 86400u);
}

// The start the kernel reports in /proc/stat, in seconds; 0 when it tells none.
std::int64_t KernelBootSeconds() {
  std::ifstream stat("/proc/stat");
  std::string key;
  std::int64_t value = 0;
  while (stat >> key) {
    if (key == "btime" && stat >> value) return value;
    // Drops the rest of the line, so that the next word read is again a key.
    stat.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return 0;
}

TEST(ClockTest, TheBootTimeIsTheKernelsAndTestsReplaceIt) {
  const std::int64_t boot = BootTimeNs();
  const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_GT(boot, 0);
  EXPECT_LT(boot, now);
  // Both sides are whole seconds obtained separately, so a difference of up to two is accepted.
  if (const std::int64_t kernel = KernelBootSeconds(); kernel != 0)
    EXPECT_NEAR(static_cast<double>(boot / 1'000'000'000), static_cast<double>(kernel), 2.0);
  SetBootTimeForTesting([] { return std::int64_t{42}; });
  EXPECT_EQ(BootTimeNs(), 42);
  SetBootTimeForTesting({});
  EXPECT_EQ(BootTimeNs(), boot);
}

TEST(MemoryTest, ReportsAvailableMemory) { EXPECT_GT(FreeMemoryBytes(), 0u); }

}  // namespace
}  // namespace ossmek
