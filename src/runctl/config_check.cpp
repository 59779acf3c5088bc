#include "runctl/config_check.h"

#include <functional>
#include <memory>
#include <string>

#include "area/area_table.h"
#include "area/blank_area.h"
#include "area/source_place.h"
#include "area/text_utils.h"
#include "area/warnings.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/system_error.h"
#include "rules/interpreter.h"
#include "runctl/area_diagnosis.h"
#include "runctl/failure_report.h"

namespace ossmek {

namespace {

// The message a check reads the rules against: every field empty, no flag
// set, no text. Nothing is ever stored through it.
using BlankMessage = BlankArea;

// Reads the loaded rules text through once, against `tag` and a blank message.
void CheckLoadedRules(RunState& state, const Text& tag) {
  if (!state.RulesLoaded || state.RulesChecked) return;
  state.RulesChecked = true;
  CheckStep(state, [&] {
    PlaceScope place(state, state.RulesFileName, true);
    BlankMessage message;
    CheckRules(state, &message, tag, state.RulesText);
  });
}

bool WillBeCreated(RunState& state, const AreaSpec& spec, const Text& tag) {
  if (!state.Report.WrittenAreas.contains(UpperText(tag).str())) return false;
  std::unique_ptr<MessageArea> area = NewMessageArea(spec, state.Bases);
  return area && !area->AreaExists();
}

}  // namespace

void CheckStep(RunState& state, const std::function<void()>& step) {
  const std::size_t depth = state.Report.Places.size();
  try {
    step();
  } catch (const FatalError& error) {
    ReportProblem(state, error.text());
  } catch (const RunError& failure) {
    std::string text = RunErrorText(failure.code()).str();
    if (!failure.file().empty()) {
      text += ": " + failure.file();
      if (state.Report.FailureReason.empty())
        state.Report.FailureReason = FileFailureReason(failure.file(), failure.code());
    }
    ReportProblem(state, text);
  }
  TrimPlaces(state.Report, depth);
  state.Script.ScriptLineNumber = 0;
  state.Script.StopRequested = false;
}


void CheckUnscannedRules(RunState& state) {
  // Read as for the area defined first (with no area at all, for none).
  CheckLoadedRules(state, state.Areas.empty() ? Text() : state.Areas.front().tag);
}

void CheckScan(RunState& state, const Text& tag) {
  if (tag.empty()) throw FatalError("Expected an area tag!");
  const AreaSpec spec = AreaSpecOf(state, tag);
  if (!state.RulesLoaded) throw FatalError("No rules file loaded for Scan");

  bool createRefused = false;
  std::unique_ptr<MessageArea> area = OpenScannedArea(spec, state.Bases, createRefused);
  // An area whose driver would make its base on opening is no problem, nor
  // one whose base a FORWARD, BOUNCE or POST read so far would make.
  if (!area) {
    if (createRefused) {
    } else if (WillBeCreated(state, spec, tag)) {
      ConsoleWriteLine((Text(" \xFE Area ") + tag + " will be created: a FORWARD, BOUNCE or POST writes into it").view());
    } else {
      ReportWarning(state, (Text("WARNING: Unable to open area ") + tag).view(), AreaOpenFailureReason(state, tag));
    }
  } else if (!CloseAreaSpec(area)) {
    ReportWarning(state, (Text("WARNING: Unable to close msg area ") + tag).view());
  }

  CheckLoadedRules(state, tag);
}

}  // namespace ossmek
