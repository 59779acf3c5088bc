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

// When the system last started, in ns since the epoch (0 when unknown): a
// file last changed before it is none that a running program is writing.
std::int64_t BootTimeNs();
// Tests replace the boot time; an empty function restores the system's.
void SetBootTimeForTesting(std::function<std::int64_t()> bootTime);

void SleepMilliseconds(int ms);
// Seconds since midnight, for seeding the random generator.
std::uint32_t SecondsOfDay();

}  // namespace ossmek
