#include "area/warnings.h"

#include <string>

#include "area/charset.h"
#include "area/run_state.h"
#include "area/source_place.h"
#include "platform/console.h"

namespace ossmek {

std::string ReasonLine(std::string_view reason) {
  if (reason.empty()) return std::string();
  return WithoutControls("  reason: " + std::string(reason));
}

void ReportWarning(RunState& state, std::string_view text, std::string_view reason) {
  ConsoleErrorLine(text);
  ++state.Report.Counters.Warnings;
  if (state.Options.CheckOnly) {
    // A check names every problem's place; a run would go on past it.
    ++state.Report.ProblemCount;
    if (std::string place = PlaceLine(state); !place.empty()) ConsoleErrorLine(place);
  }
  const std::string why = ReasonLine(reason);
  if (!why.empty()) ConsoleErrorLine(why);
  state.LogLine(' ', Text(text));
  if (!why.empty()) state.LogLine(' ', Text(why));
}

void ReportProblem(RunState& state, std::string_view text) {
  ++state.Report.ProblemCount;
  ConsoleErrorLine("ERROR: " + std::string(text));
  if (std::string place = PlaceLine(state); !place.empty()) ConsoleErrorLine(place);
  // The reason belongs to this problem only.
  const std::string why = ReasonLine(state.Report.FailureReason);
  state.Report.FailureReason.clear();
  if (!why.empty()) ConsoleErrorLine(why);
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
  LoudScope loud;
  ConsoleWriteLine(text);
}

void ReportWouldDoUtf8(RunState& state, std::string_view utf8) {
  if (!ConsoleShowsUtf8()) {
    ReportWouldDo(state, utf8);
    return;
  }
  LoudScope loud;
  ConsoleWriteUtf8Line(ShowableUtf8(utf8));
}

}  // namespace ossmek
