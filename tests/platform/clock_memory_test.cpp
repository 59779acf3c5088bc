#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/memory.h"

namespace ossmek {
namespace {

TEST(ClockTest, TestsReplaceAndRestoreTheClock) {
  LocalTime fixed;
  fixed.year = 1998;
  fixed.month = 2;
  fixed.day = 4;
  fixed.hour = 14;
  fixed.minute = 3;
  fixed.second = 7;
  fixed.dayOfWeek = 3;
  SetClockForTesting([fixed] { return fixed; });
  LocalTime now = Now();
  EXPECT_EQ(now.year, 1998);
  EXPECT_EQ(now.dayOfWeek, 3);
  EXPECT_EQ(SecondsOfDay(), 14u * 3600 + 3 * 60 + 7);
  SetClockForTesting(nullptr);
  now = Now();
  EXPECT_GE(now.year, 2020);
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);
  EXPECT_LT(SecondsOfDay(), 86400u);
}

TEST(MemoryTest, ReportsAvailableMemory) { EXPECT_GT(FreeMemoryBytes(), 0u); }

}  // namespace
}  // namespace ossmek
