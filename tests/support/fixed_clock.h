// Holds the clock at one moment while it lives; the system clock afterwards.
#pragma once

#include "platform/clock.h"

namespace ossmek::testing {

class FixedClock {
 public:
  explicit FixedClock(LocalTime moment) {
    SetClockForTesting([moment] { return moment; });
  }
  ~FixedClock() { SetClockForTesting({}); }
  FixedClock(const FixedClock&) = delete;
  FixedClock& operator=(const FixedClock&) = delete;
};

}  // namespace ossmek::testing
