/*
 * Checks that a fixed clock replaces the real one for the length of a scope, and that the platform
 * reports some free memory.
 */
#include <gtest/gtest.h>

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
    // 14:03:07 is 50400 + 180 + 7 = 50587 seconds.
    EXPECT_EQ(SecondsOfDay(), 14u * 3600 + 3 * 60 + 7);
  }
  now = Now();
  EXPECT_GE(now.year, 2020);
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);
  EXPECT_LT(SecondsOfDay(), 86400u);
}

TEST(MemoryTest, ReportsAvailableMemory) { EXPECT_GT(FreeMemoryBytes(), 0u); }

}  // namespace
}  // namespace ossmek
