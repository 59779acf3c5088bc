#include "area/source_place.h"

#include <exception>

#include "area/run_state.h"

namespace ossmek {

PlaceScope::PlaceScope(RunState& state, const Text& file, bool isScript)
    : state_(state), index_(state.Report.Places.size()), exceptionsAtStart_(std::uncaught_exceptions()) {
  state_.Report.Places.push_back(SourcePlace{file, 0, isScript});
}

PlaceScope::~PlaceScope() {
  if (std::uncaught_exceptions() > exceptionsAtStart_) return;  // kept for the report
  TrimPlaces(state_.Report, index_);
}

void PlaceScope::SetLine(std::uint32_t line) {
  if (index_ < state_.Report.Places.size()) state_.Report.Places[index_].Line = line;
}

void TrimPlaces(ScanReport& report, std::size_t depth) {
  if (report.Places.size() > depth) report.Places.resize(depth);
}

std::string PlaceLine(const RunState& state, std::string_view failedFile) {
  if (state.Report.Places.empty()) return failedFile.empty() ? std::string() : "  at " + std::string(failedFile);
  const SourcePlace& place = state.Report.Places.back();
  std::string line = "  at " + place.File.str();
  const std::uint32_t number = place.IsScript ? state.Script.ScriptLineNumber : place.Line;
  if (number > 0) line += " line " + std::to_string(number);
  if (!failedFile.empty() && failedFile != place.File.view()) line += ", file " + std::string(failedFile);
  return line;
}

}  // namespace ossmek
