// The walk a scan makes, with what rules that change a flag and FORWARD
// into the scanned area do to each message: a copy saved into the same base
// by a second area object, and the flag written back. For the damaged-base
// fuzzers: however damaged the base, the walk ends, never takes a copy, and
// takes no more messages than the base held at the start.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "area/message_area.h"
#include "area/text.h"

namespace ossmek::testing {

inline constexpr const char* kWalkCopyFrom = "Copying walk";

// `writer` is open on the same base. Stops after `maxSteps` positions, which
// a walk that ends never reaches on the fuzzers' small bases.
inline void WalkCopyingIntoItself(MessageArea& area, MessageArea& writer, std::int64_t maxSteps = 1000) {
  const std::int64_t fixed = area.FixWalk();
  std::int64_t taken = 0, steps = 0;
  for (area.SeekFrom(1); area.Found() && taken < fixed && steps < maxSteps; area.SeekNext(), ++steps) {
    if (!area.TakeIntoWalk()) continue;
    ++taken;
    area.ReadMessage();
    if (area.ReadError() != 0) continue;
    EXPECT_NE(area.GetFrom().str(), kWalkCopyFrom) << "the walk took a copy saved after it began";
    writer.NewMessage();
    writer.SetFrom(Text(kWalkCopyFrom));
    writer.SetTo(area.GetTo());
    writer.SetSubject(area.GetSubject());
    writer.WriteLine(Text("A copy"));
    (void)writer.SaveNew();  // a damaged base may refuse
    area.Set(Flag::Received, !area.Has(Flag::Received));
    (void)area.UpdateMessage();
  }
  EXPECT_LT(steps, maxSteps) << "the walk never ends";
}

}  // namespace ossmek::testing
