/*
 * Keeps the stack of files being read in the run state and words its innermost entry for error
 * reports. Scopes must end in reverse order of creation, as each cuts the stack back to the depth
 * it found.
 */
#include "area/source_place.h"

#include <exception>

#include "area/run_state.h"

namespace ossmek {

PlaceScope::PlaceScope(RunState& state, const Text& file, bool isScript)
    : state_(state), index_(state.Places.size()), exceptionsAtStart_(std::uncaught_exceptions()) {
  state_.Places.push_back(SourcePlace{file, 0, isScript});
}

PlaceScope::~PlaceScope() {
  // Compared with the count at construction, not with zero, so a scope opened during unwinding
  // still pops when it ends normally.
  if (std::uncaught_exceptions() > exceptionsAtStart_) return;  // kept for the report
  TrimPlaces(state_, index_);
}

void PlaceScope::SetLine(std::uint32_t line) {
  if (index_ < state_.Places.size()) state_.Places[index_].Line = line;
}

void TrimPlaces(RunState& state, std::size_t depth) {
  if (state.Places.size() > depth) state.Places.resize(depth);
}

std::string PlaceLine(const RunState& state, std::string_view failedFile) {
  if (state.Places.empty()) return failedFile.empty() ? std::string() : "  at " + std::string(failedFile);
  const SourcePlace& place = state.Places.back();
  std::string line = "  at " + place.File.str();
  // A script's line comes from the run state, so SetLine does not affect it.
  const std::uint32_t number = place.IsScript ? state.ScriptLineNumber : place.Line;
  if (number > 0) line += " line " + std::to_string(number);
  if (!failedFile.empty() && failedFile != place.File.view()) line += ", file " + std::string(failedFile);
  return line;
}

}  // namespace ossmek
