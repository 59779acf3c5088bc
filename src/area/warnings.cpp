#include "area/warnings.h"

#include <string>

#include "area/run_state.h"
#include "area/source_place.h"
#include "platform/console.h"

namespace ossmek {

void ReportWarning(RunState& state, std::string_view text) {
  ConsoleErrorLine(text);
  ++state.Counters.Warnings;
  if (state.CheckOnly) {
    // A check names every problem's place; a run would go on past it.
    ++state.ProblemCount;
    if (std::string place = PlaceLine(state); !place.empty()) ConsoleErrorLine(place);
  }
  state.LogLine(' ', Text(text));
}

void ReportProblem(RunState& state, std::string_view text) {
  ++state.ProblemCount;
  ConsoleErrorLine("ERROR: " + std::string(text));
  if (std::string place = PlaceLine(state); !place.empty()) ConsoleErrorLine(place);
}

namespace {

// The lines a trial run is made for show under --quiet as well.
class LoudScope {
 public:
  LoudScope() : quiet_(ConsoleQuiet()) { SetConsoleQuiet(false); }
  ~LoudScope() { SetConsoleQuiet(quiet_); }
  LoudScope(const LoudScope&) = delete;
  LoudScope& operator=(const LoudScope&) = delete;

 private:
  bool quiet_;
};

}  // namespace

void ReportWouldDo(RunState&, std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) c = ' ';
  }
  LoudScope loud;
  ConsoleWriteLine(line);
}

}  // namespace ossmek
