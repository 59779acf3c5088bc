/*
 * Reads the wall clock and the boot time, each through a replaceable function looked up at every
 * call, and sleeps for given delays. While a replacement is empty, the system's clocks answer.
 * SecondsOfDay goes through Now, so a replaced clock moves it too.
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

std::function<std::int64_t()>& BootTimeOverride() {
  static std::function<std::int64_t()> bootTime;
  return bootTime;
}

std::int64_t NanosecondsOf(clockid_t clock) {
  timespec t{};
  if (::clock_gettime(clock, &t) != 0) return -1;
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The wall clock less the time since the start (suspended time included),
// taken once: the start does not move during a run.
std::int64_t SystemBootTime() {
  static const std::int64_t boot = [] {
    const std::int64_t since = NanosecondsOf(CLOCK_BOOTTIME);
    const std::int64_t now = NanosecondsOf(CLOCK_REALTIME);
    // A failed reading (-1), or a wall clock not past the time since the start, gives 0, which is
    // then kept for the run.
    return since < 0 || now < 0 || now <= since ? 0 : now - since;
  }();
  return boot;
}

}  // namespace

std::int64_t BootTimeNs() {
  const auto& bootTime = BootTimeOverride();
  return bootTime ? bootTime() : SystemBootTime();
}

void SetBootTimeForTesting(std::function<std::int64_t()> bootTime) { BootTimeOverride() = std::move(bootTime); }

LocalTime Now() {
  const auto& clock = ClockOverride();
  return clock ? clock() : SystemNow();
}

void SetClockForTesting(std::function<LocalTime()> clock) { ClockOverride() = std::move(clock); }

void SleepMilliseconds(int ms) {
  if (ms <= 0) return;
  // tv_nsec must stay below one second: 2500 ms becomes 2 s and 500,000,000 ns.
  timespec wait{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  // Receives what a signal left of the wait, so the loop sleeps only the remainder.
  timespec left{};
  while (::nanosleep(&wait, &left) != 0 && errno == EINTR) wait = left;
}

std::uint32_t SecondsOfDay() {
  LocalTime t = Now();
  // 01:02:03 gives 3723.
  return static_cast<std::uint32_t>(t.hour * 3600 + t.minute * 60 + t.second);
}

}  // namespace ossmek
