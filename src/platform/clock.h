// The local clock behind one replaceable function, plus delays.
#pragma once

#include <cstdint>
#include <functional>

namespace ossmek {

struct LocalTime {
  int year = 1980, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;
  int dayOfWeek = 0;  // 0 = Sunday
};

LocalTime Now();
// Tests replace the clock; an empty function restores the system clock.
void SetClockForTesting(std::function<LocalTime()> clock);

void SleepMilliseconds(int ms);
// Seconds since midnight, for seeding the random generator.
std::uint32_t SecondsOfDay();

}  // namespace ossmek
