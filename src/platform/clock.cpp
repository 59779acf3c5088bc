/*
 * Supplies local time from the system or from a replacement function held in one static, and
 * sleeps for a given time. The seconds of the day are taken from the same source and so follow a
 * replacement, while sleeping always takes real time.
 */
#include "platform/clock.h"

#include <time.h>

#include <cerrno>
#include <utility>

namespace ossmek {
namespace {

LocalTime SystemNow() {
  time_t now = ::time(nullptr);
  struct tm parts {};
  ::localtime_r(&now, &parts);
  LocalTime t;
  t.year = parts.tm_year + 1900;
  t.month = parts.tm_mon + 1;
  t.day = parts.tm_mday;
  t.hour = parts.tm_hour;
  t.minute = parts.tm_min;
  t.second = parts.tm_sec > 59 ? 59 : parts.tm_sec;  // a leap second stays within the minute
  t.dayOfWeek = parts.tm_wday;
  return t;
}

std::function<LocalTime()>& ClockOverride() {
  static std::function<LocalTime()> clock;
  return clock;
}

}  // namespace

LocalTime Now() {
  const auto& clock = ClockOverride();
  return clock ? clock() : SystemNow();
}

void SetClockForTesting(std::function<LocalTime()> clock) { ClockOverride() = std::move(clock); }

void SleepMilliseconds(int ms) {
  if (ms <= 0) return;
  // The nanosecond part must stay below one second: 1500 ms becomes 1 s and 500000000 ns.
  timespec wait{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  timespec left{};
  while (::nanosleep(&wait, &left) != 0 && errno == EINTR) wait = left;
}

std::uint32_t SecondsOfDay() {
  LocalTime t = Now();
  return static_cast<std::uint32_t>(t.hour * 3600 + t.minute * 60 + t.second);
}

}  // namespace ossmek
