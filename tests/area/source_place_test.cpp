/*
 * Checks the text that tells where a report arose. Places form a stack in the run state: a
 * PlaceScope adds one, SetLine gives it a line, and PlaceLine describes the innermost. A file name
 * passed along is added only when it differs from that place's own.
 */
#include "area/source_place.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "area/run_state.h"

namespace ossmek {
namespace {

TEST(PlaceLineTest, NamesTheInnermostPlace) {
  RunState state;
  EXPECT_EQ(PlaceLine(state), "");
  EXPECT_EQ(PlaceLine(state, "standard output"), "  at standard output");

  PlaceScope config(state, "ossmek.cfg");
  EXPECT_EQ(PlaceLine(state), "  at ossmek.cfg");
  config.SetLine(4);
  EXPECT_EQ(PlaceLine(state), "  at ossmek.cfg line 4");
  EXPECT_EQ(PlaceLine(state, "areas.cfg"), "  at ossmek.cfg line 4, file areas.cfg");
  EXPECT_EQ(PlaceLine(state, "ossmek.cfg"), "  at ossmek.cfg line 4");
  {
    // A script's line is the script line counter, whatever it is now.
    PlaceScope script(state, "rules.rul", true);
    state.Script.ScriptLineNumber = 12;
    EXPECT_EQ(PlaceLine(state), "  at rules.rul line 12");
  }
  EXPECT_EQ(PlaceLine(state), "  at ossmek.cfg line 4");
}

TEST(PlaceLineTest, APlaceLeftByAnExceptionStaysForTheReport) {
  RunState state;
  PlaceScope config(state, "ossmek.cfg");
  config.SetLine(2);
  try {
    PlaceScope header(state, "bounce.hdr");
    header.SetLine(3);
    throw std::runtime_error("stop");
  } catch (const std::runtime_error&) {
    // Unwinding has already destroyed the header scope, yet its place can still be read here.
    // TrimPlaces then cuts the stack back to one place, the configuration's.
    EXPECT_EQ(PlaceLine(state), "  at bounce.hdr line 3");
    TrimPlaces(state.Report, 1);
  }
  EXPECT_EQ(PlaceLine(state), "  at ossmek.cfg line 2");
}

}  // namespace
}  // namespace ossmek
