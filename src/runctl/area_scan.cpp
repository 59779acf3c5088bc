#include "runctl/area_scan.h"

#include <memory>
#include <string>

#include "actions/target_areas.h"
#include "area/area_table.h"
#include "area/change_log.h"
#include "area/deferred_commits.h"
#include "area/source_place.h"
#include "area/state_store.h"
#include "area/text_utils.h"
#include "area/warnings.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "runctl/area_diagnosis.h"
#include "rules/duplicates.h"
#include "rules/interpreter.h"
#include "rules/message_charset.h"
#include "runctl/config_check.h"

namespace ossmek {

namespace {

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
  state.CurrentCharset.reset();
  state.Counters.PendingFlags = 0;
  ++state.Counters.Scanned;
  const MessageCharsetOf charset = [&]() -> const Charset& { return MessageCharset(state, area, tag); };
  LogMessage(state, kLogMessages, "Scanned", tag, area, charset);
  RunRules(state, &area, tag, state.RulesText);
  if (state.CurrentMessageDeleted) {
    // Described before the message is gone, and only for a log that wants it.
    const std::string deleted = MessageLogLine(state, kLogChanges, "Deleted", tag, area, charset);
    if (area.DeleteMessage() == 0) {
      ++state.Counters.Deleted;
      if (!deleted.empty()) state.LogLine(' ', Text(deleted));
      return;
    }
    ReportWarning(state, MessageWarning("delete", area, tag).view());
  }
  if (!state.CurrentMessageChanged) return;
  if (area.UpdateMessage() != 0)
    ReportWarning(state, MessageWarning("update", area, tag).view());
  else {
    state.Counters.FlagsChanged += state.Counters.PendingFlags;
    if (state.Counters.PendingFlags > 0) LogMessage(state, kLogChanges, "Flags changed on", tag, area, charset);
  }
}

// Where a SCAN ... NEW starts: after the mark, unless the base was
// renumbered or replaced since (its highest number is below the mark, or
// another message stands under the mark's number): then at its first message.
std::int32_t FirstNewMessage(RunState& state, StateStore& store, MessageArea& area, const std::string& areaKey,
                             const Text& tag, std::int32_t highestAtStart) {
  const std::optional<AreaMark> mark = store.Mark(areaKey);
  if (!mark) return 1;
  bool renumbered = highestAtStart < mark->number;
  if (!renumbered) {
    area.SeekFrom(mark->number);
    if (area.Found()) {
      area.ReadMessage();
      if (area.ReadError() == 0 && area.GetMsgNum() == mark->number) {
        state.CurrentOrigin.reset();
        renumbered = DuplicateKey(state, area) != mark->key;
      }
    }
  }
  if (!renumbered) return mark->number + 1;
  ReportWarning(state, (Text("WARNING: Area ") + tag +
                        " was renumbered or replaced since its last SCAN NEW: every message is new once")
                           .view());
  return 1;
}

void WalkMessages(RunState& state, MessageArea& area, const Text& tag, bool onlyNew, StateStore* store,
                  const std::string& areaKey) {
  // Messages the rules write into this same area (or another program tosses
  // meanwhile) are not walked, nor is any message walked twice, whatever
  // numbers a damaged base holds: the scan ends after at most as many runs
  // as the area had messages.
  std::int64_t unwalked = area.FixWalk();
  const std::int32_t highestAtStart = area.HighestMsgNum();
  const std::int32_t first =
      onlyNew && store != nullptr ? FirstNewMessage(state, *store, area, areaKey, tag, highestAtStart) : 1;
  for (area.SeekFrom(first); unwalked > 0 && area.Found(); area.SeekNext()) {
    if (!area.TakeIntoWalk()) continue;
    --unwalked;
    area.ReadMessage();
    const std::int32_t number = area.GetMsgNum();
    // A message that could not be read is not run as an empty one: a BOUNCE
    // would answer nothing and a DELETEMSG would delete unread mail.
    if (area.ReadError() != 0) {
      ReportWarning(state, MessageWarning("read", area, tag).view());
    } else {
      state.CurrentOrigin.reset();
      const std::string key = store != nullptr ? RecordSighting(state, *store, area, areaKey) : std::string();
      RunMessage(state, area, tag);
      if (onlyNew && store != nullptr) store->SetMark(areaKey, AreaMark{number, key});
    }
  }
}

// The areas the walk writes into stay open from their first message to the
// end of the walk; a run that stops still closes them, so what they saved
// is complete.
void WalkKeepingTargets(RunState& state, MessageArea& area, const Text& tag, bool onlyNew, StateStore* store,
                        const std::string& areaKey) {
  TargetAreas targets(state);
  try {
    WalkMessages(state, area, tag, onlyNew, store, areaKey);
  } catch (...) {
    targets.CloseAllQuietly();
    throw;
  }
  targets.CloseAll();
}

void KeepScanState(RunState& state, StateStore& store, const Text& tag) {
  if (!store.Commit(OldestCountedSighting(state)))
    ReportWarning(state, "WARNING: Unable to keep the state of SCAN " + tag.str() + " in " + store.FileName());
}

}  // namespace

void ScanMessages(RunState& state, MessageArea& area, const Text& tag, bool onlyNew) {
  StateStore* store = state.State();
  if (store == nullptr) {
    WalkKeepingTargets(state, area, tag, onlyNew, nullptr, std::string());
    return;
  }
  const std::string areaKey = AreaStateKey(FindArea(state, tag));
  // One transaction per scan; a scan that stops keeps what its finished
  // messages recorded, the mark of the last one among it.
  try {
    WalkKeepingTargets(state, area, tag, onlyNew, store, areaKey);
  } catch (...) {
    KeepScanState(state, *store, tag);
    throw;
  }
  KeepScanState(state, *store, tag);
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

void ScanArea(RunState& state, const Text& tag, bool onlyNew) {
  if (tag.empty()) throw FatalError("Expected an area tag!");
  AreaSpec spec = AreaSpecOf(state, tag);
  if (!state.RulesLoaded) throw FatalError("No rules file loaded for Scan");

  state.Counters = ScanCounters{};
  state.State();  // opened before the first scan is announced, so the log names it first
  bool createRefused = false;
  std::unique_ptr<MessageArea> area = OpenScannedArea(spec, createRefused);
  if (createRefused) {
    Text status = ScanStatusText(state, tag);
    ConsoleWriteLine((Text(" \xFE ") + status).view());
    ReportWouldDo(state, (Text("would create the message base of ") + tag).view());
  } else if (area) {
    Text status = ScanStatusText(state, tag);
    ConsoleWriteLine((Text(" \xFE ") + status).view());
    state.LogLine(' ', status);
    {
      PlaceScope place(state, state.RulesFileName, true);
      ScanMessages(state, *area, tag, onlyNew);
    }
    if (!CloseAreaSpec(area)) ReportWarning(state, (Text("WARNING: Unable to close msg area ") + tag).view());
  } else {
    ReportWarning(state, (Text("WARNING: Unable to open area ") + tag).view(), AreaOpenFailureReason(state, tag));
  }
  ReportFailedCommits(state);

  const Text summary = ScanSummaryText(state.Counters, tag, state.DryRun);
  ConsoleWriteLine((Text(" \xFE ") + summary).view());
  state.LogLine(' ', summary);
}

ScanRequest ReadScanArgument(const Text& argument) {
  constexpr std::string_view kBlanks = " \t";
  std::string_view words = argument.view();
  words = words.substr(0, words.find_last_not_of(kBlanks) + 1);
  const std::size_t blank = words.find_last_of(kBlanks);
  if (blank == std::string_view::npos || !(UpperText(Text(words.substr(blank + 1))) == "NEW")) return {argument, false};
  const std::string_view tag = words.substr(0, words.find_last_not_of(kBlanks, blank) + 1);
  if (tag.empty() || tag.find_first_not_of(kBlanks) == std::string_view::npos) return {argument, false};
  return {Text(tag), true};
}

void ScanKeyword(RunState& state, const Text& argument) {
  const ScanRequest request = ReadScanArgument(argument);
  if (state.CheckOnly) {
    CheckScan(state, request.tag);
    return;
  }
  if (!state.ScanEnabled) return;
  ScanArea(state, request.tag, request.onlyNew);
  state.ScriptLineNumber = 0;
}

}  // namespace ossmek
