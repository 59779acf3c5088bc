// Where the program is reading, for the line that follows an error report:
// "  at areas.cfg line 3". Every reader of a configuration, script, header,
// footer or POST file keeps its file on the state's stack while it reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "area/text.h"

namespace ossmek {

struct RunState;
struct ScanReport;

// Pushes a place for its lifetime. When it ends by an exception the entry is
// left on the stack, so that the report still names the innermost place; the
// code that handles the exception trims the stack (TrimPlaces).
class PlaceScope {
 public:
  PlaceScope(RunState& state, const Text& file, bool isScript = false);
  ~PlaceScope();
  PlaceScope(const PlaceScope&) = delete;
  PlaceScope& operator=(const PlaceScope&) = delete;

  void SetLine(std::uint32_t line);

 private:
  RunState& state_;
  std::size_t index_;
  int exceptionsAtStart_;
};

// Drops the places above `depth`, after an exception has been dealt with.
void TrimPlaces(ScanReport& report, std::size_t depth);

// "  at FILE line N" for the innermost place, then ", file NAME" when a
// failure was caused by another file; empty when there is nothing to name.
std::string PlaceLine(const RunState& state, std::string_view failedFile = {});

}  // namespace ossmek
