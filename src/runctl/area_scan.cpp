#include "runctl/area_scan.h"

#include <memory>

#include "area/area_table.h"
#include "area/deferred_commits.h"
#include "area/source_place.h"
#include "area/text_utils.h"
#include "area/warnings.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "rules/interpreter.h"
#include "runctl/config_check.h"

namespace ossmek {

namespace {

const char* StorageName(std::uint8_t storage) {
  switch (storage) {
    case kStorageSquish: return "Squish";
    case kStorageHudson: return "Hudson";
    case kStorageJam: return "Jam";
    default: return "*.msg";
  }
}

const char* KindName(std::uint8_t kind) {
  switch (kind) {
    case kKindBad: return " bad";
    case kKindDupe: return " dupe";
    case kKindEcho: return " echomail";
    default: return " netmail";
  }
}

}  // namespace

Text ScanStatusText(const RunState& state, const Text& tag) {
  const AreaEntry& entry = FindArea(state, tag);
  return Text("Scanning ") + StorageName(entry.Storage()) + KindName(entry.Kind()) + " area " + tag;
}

namespace {

Text MessageWarning(const char* what, MessageArea& area, const Text& tag) {
  return Text("WARNING: Unable to ") + what + " message " + LongToText(area.GetMsgNum()) + " in area " + tag;
}

// One rules run for the current message. What the run asked of the message
// itself (DELETEMSG, changed flags) is carried out only when the run ended
// normally: a fatal error or run-time failure passes through and leaves the
// message as it was.
void RunMessage(RunState& state, MessageArea& area, const Text& tag) {
  state.CurrentMessageChanged = false;
  state.CurrentMessageDeleted = false;
  state.CurrentOrigin.reset();
  state.Counters.PendingFlags = 0;
  ++state.Counters.Scanned;
  RunRules(state, &area, tag, state.RulesText);
  if (state.CurrentMessageDeleted) {
    if (area.DeleteMessage() == 0) {
      ++state.Counters.Deleted;
      return;
    }
    ReportWarning(state, MessageWarning("delete", area, tag).view());
  }
  if (!state.CurrentMessageChanged) return;
  if (area.UpdateMessage() != 0)
    ReportWarning(state, MessageWarning("update", area, tag).view());
  else
    state.Counters.FlagsChanged += state.Counters.PendingFlags;
}

}  // namespace

void ScanMessages(RunState& state, MessageArea& area, const Text& tag) {
  // Messages the rules write into this same area (or another program tosses
  // meanwhile) get numbers above this mark and are not walked: the scan ends.
  const std::int32_t highestAtStart = area.HighestMsgNum();
  area.SeekFrom(1);
  while (area.Found()) {
    area.ReadMessage();
    if (area.GetMsgNum() > highestAtStart) break;
    // A message that could not be read is not run as an empty one: a BOUNCE
    // would answer nothing and a DELETEMSG would delete unread mail.
    if (area.ReadError() != 0) {
      ReportWarning(state, MessageWarning("read", area, tag).view());
    } else {
      RunMessage(state, area, tag);
    }
    area.SeekNext();
  }
}

Text ScanSummaryText(const ScanCounters& c, const Text& tag, bool dryRun) {
  auto count = [](std::uint32_t n, const char* what) { return std::to_string(n) + " " + what; };
  std::string text = "Summary of " + tag.str() + ": " + count(c.Scanned, "messages scanned, ") +
                     count(c.Deleted, "deleted, ") + count(c.Forwarded, "forwarded, ") +
                     count(c.Bounced, "bounced, ") + count(c.Posted, "posted, ") +
                     count(c.FlagsChanged, "flags changed, ") + count(c.Warnings, "warnings");
  if (dryRun) text += " (dry run: nothing was changed)";
  return Text(text);
}

void ReportFailedCommits(RunState& state) {
  for (const std::string& base : CommitDeferred())
    ReportWarning(state, "WARNING: Unable to commit " + base);
}

void ScanArea(RunState& state, const Text& tag) {
  if (tag.empty()) throw FatalError("Expected an area tag!");
  Text spec = AreaSpec(state, tag);
  if (!state.RulesLoaded) throw FatalError("No rules file loaded for Scan");

  state.Counters = ScanCounters{};
  const std::uint64_t refusedBefore = RefusedChanges();
  std::unique_ptr<MessageArea> area = OpenAreaSpec(spec);
  if (!area && RefusedChanges() != refusedBefore) {
    // Only a trial run gets here: the real run would make the base, then find it empty.
    Text status = ScanStatusText(state, tag);
    ConsoleWriteLine((Text(" \xFE ") + status).view());
    ConsoleWriteLine((Text("would create the message base of ") + tag).view());
  } else if (area) {
    Text status = ScanStatusText(state, tag);
    ConsoleWriteLine((Text(" \xFE ") + status).view());
    state.LogLine(' ', status);
    {
      PlaceScope place(state, state.RulesFileName, true);
      ScanMessages(state, *area, tag);
    }
    if (!CloseAreaSpec(area)) ReportWarning(state, (Text("WARNING: Unable to close msg area ") + tag).view());
  } else {
    ReportWarning(state, (Text("WARNING: Unable to open area ") + tag).view());
  }
  ReportFailedCommits(state);

  const Text summary = ScanSummaryText(state.Counters, tag, state.DryRun);
  ConsoleWriteLine((Text(" \xFE ") + summary).view());
  state.LogLine(' ', summary);
}

void ScanKeyword(RunState& state, const Text& argument) {
  if (state.CheckOnly) {
    CheckScan(state, argument);
    return;
  }
  if (!state.ScanEnabled) return;
  ScanArea(state, argument);
  state.ScriptLineNumber = 0;
}

}  // namespace ossmek
