#include "runctl/area_scan.h"

#include <memory>
#include <string>

#include "actions/target_areas.h"
#include "area/area_table.h"
#include "area/change_log.h"
#include "area/source_place.h"
#include "area/state_store.h"
#include "area/text_utils.h"
#include "area/warnings.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/stop_signals.h"
#include "runctl/area_diagnosis.h"
#include "runctl/deferred_deletes.h"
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

std::uint32_t CopiesMade(const ScanCounters& c) { return c.Forwarded + c.Bounced + c.Posted; }

// A delete waits for the batch's commits when a copy may still be lost: one
// this message's rules made, or one waiting in another base.
bool DeleteMustWait(const RunState& state, MessageArea& area, std::uint32_t copiesBefore) {
  return CopiesMade(state.Report.Counters) != copiesBefore ||
         state.Bases.commits.CommitsDeferredBesides(area.CommitKey());
}

// One rules run for the current message. What the run asked of the message
// itself (DELETEMSG, changed flags) is carried out only when the run ended
// normally: a fatal error or run-time failure passes through and leaves the
// message as it was. A delete may be put off (`deletes`, under SYNC ON)
// until the copies it follows are durable; for the log and the counters it
// is done now. True when it was put off.
bool RunMessage(RunState& state, MessageArea& area, const Text& tag, DeferredDeletes* deletes) {
  state.Script.CurrentMessageChanged = false;
  state.Script.CurrentMessageDeleted = false;
  state.Script.CurrentCharset.reset();
  state.Report.Counters.PendingFlags = 0;
  ++state.Report.Counters.Scanned;
  const std::uint32_t copiesBefore = CopiesMade(state.Report.Counters);
  const MessageCharsetOf charset = [&]() -> const Charset& { return MessageCharset(state, area, tag); };
  LogMessage(state, kLogMessages, "Scanned", tag, area, charset);
  RunRules(state, &area, tag, state.RulesText);
  if (state.Script.CurrentMessageDeleted) {
    // Described before the message is gone, and only for a log that wants it.
    const std::string deleted = MessageLogLine(state.Options, kLogChanges, "Deleted", tag, area, charset);
    const bool putOff = deletes != nullptr && DeleteMustWait(state, area, copiesBefore);
    if (putOff) deletes->Add();
    if (putOff || area.DeleteMessage() == 0) {
      if (!putOff && state.Sync) state.Bases.commits.DeferCommitOfChanges(area);
      ++state.Report.Counters.Deleted;
      if (!deleted.empty()) state.LogLine(' ', Text(deleted));
      return putOff;
    }
    ReportWarning(state, MessageWarning("delete", area, tag).view());
  }
  if (!state.Script.CurrentMessageChanged) return false;
  if (area.UpdateMessage() != 0)
    ReportWarning(state, MessageWarning("update", area, tag).view());
  else {
    if (state.Sync) state.Bases.commits.DeferCommitOfChanges(area);
    state.Report.Counters.FlagsChanged += state.Report.Counters.PendingFlags;
    if (state.Report.Counters.PendingFlags > 0) LogMessage(state, kLogChanges, "Flags changed on", tag, area, charset);
  }
  return false;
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
        state.Script.CurrentOrigin.reset();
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

void KeepScanState(RunState& state, StateStore& store, const Text& tag) {
  if (!store.Commit(OldestCountedSighting(state)))
    ReportWarning(state, "WARNING: Unable to keep the state of SCAN " + tag.str() + " in " + store.FileName());
}

// The batch: the bases synced and the put-off deletes made, and only then
// the run state that says they are done.
void CommitBatch(RunState& state, StateStore* store, const Text& tag) {
  ReportFailedCommits(state);
  if (store != nullptr) KeepScanState(state, *store, tag);
}

// What the walk and its commits share.
struct Walk {
  RunState& state;
  MessageArea& area;
  const Text& tag;
  StateStore* store;
  DeferredDeletes* deletes;
  bool movesKept = false;  // the state keeps copies moves of this area made
};

// The current message's moves: known to the state only where its deletes
// wait for their copies (then its copies are kept until it is gone).
void StartMoves(Walk& walk, const std::string& areaKey, const std::string& key) {
  MessageMoves& moves = walk.state.Script.CurrentMoves;
  moves.source.clear();
  moves.made.clear();
  moves.kept.clear();
  if (walk.deletes == nullptr || walk.store == nullptr || key.empty()) return;
  moves.source = std::to_string(walk.area.GetMsgNum()) + " " + key;
  if (walk.movesKept) moves.kept = walk.store->MovedCopies(areaKey, moves.source);
}

// A message whose rules ran again and did not move it: what an interrupted
// run kept of its copies no longer stands for a move.
void EndMoves(Walk& walk, const std::string& areaKey, bool deletePutOff, bool hadKept) {
  if (hadKept && !deletePutOff) walk.store->ForgetMovedCopies(areaKey, walk.state.Script.CurrentMoves.source);
}

// After a batch committed in the middle of the walk, which may have moved
// the area (its deletes): on with the message after `number`.
void CommitBatchAndGoOn(Walk& walk, std::int32_t number) {
  if (walk.deletes != nullptr) walk.deletes->ResumeFrom(number);
  CommitBatch(walk.state, walk.store, walk.tag);
  MessageArea& area = walk.area;
  area.SeekFrom(number);
  if (!area.Found()) return;
  area.ReadMessage();  // a number is known once read
  if (area.GetMsgNum() == number) area.SeekNext();
}

void WalkMessages(Walk& walk, bool onlyNew, const std::string& areaKey) {
  RunState& state = walk.state;
  MessageArea& area = walk.area;
  StateStore* store = walk.store;
  // Messages the rules write into this same area (or another program tosses
  // meanwhile) are not walked, nor is any message walked twice, whatever
  // numbers a damaged base holds: the scan ends after at most as many runs
  // as the area had messages.
  std::int64_t unwalked = area.FixWalk();
  const std::int32_t highestAtStart = area.HighestMsgNum();
  const std::int32_t first =
      onlyNew && store != nullptr ? FirstNewMessage(state, *store, area, areaKey, walk.tag, highestAtStart) : 1;
  std::uint32_t sinceCommit = 0;
  walk.movesKept = walk.deletes != nullptr && store != nullptr && store->HoldsMovedCopies(areaKey);
  area.SeekFrom(first);
  while (unwalked > 0 && area.Found()) {
    if (!area.TakeIntoWalk()) {
      area.SeekNext();
      continue;
    }
    --unwalked;
    area.ReadMessage();
    const std::int32_t number = area.GetMsgNum();
    // A message that could not be read is not run as an empty one: a BOUNCE
    // would answer nothing and a DELETEMSG would delete unread mail.
    if (area.ReadError() != 0) {
      ReportWarning(state, MessageWarning("read", area, walk.tag).view());
    } else {
      state.Script.CurrentOrigin.reset();
      const std::string key = store != nullptr ? RecordSighting(state, *store, area, areaKey) : std::string();
      StartMoves(walk, areaKey, key);
      const bool hadKept = !state.Script.CurrentMoves.kept.empty();
      EndMoves(walk, areaKey, RunMessage(state, area, walk.tag, walk.deletes), hadKept);
      if (onlyNew && store != nullptr) store->SetMark(areaKey, AreaMark{number, key});
    }
    // Asked to stop: the batch is committed first (below), and then the signal ends the run.
    if (StopSignalNoted() != 0) return;
    if (state.Bases.commits.CommitDue(++sinceCommit)) {
      CommitBatchAndGoOn(walk, number);
      sinceCommit = 0;
    } else {
      area.SeekNext();
    }
  }
}

// The areas the walk writes into stay open from their first message to the
// end of the walk; a run that stops still closes them, so what they saved
// is complete. Then, however the walk ended, the batch is committed.
void WalkKeepingTargets(Walk& walk, bool onlyNew, const std::string& areaKey) {
  StopSignalScope stopAfterCommit;
  TargetAreas targets(walk.state);
  try {
    WalkMessages(walk, onlyNew, areaKey);
  } catch (...) {
    targets.CloseAllQuietly();
    CommitBatch(walk.state, walk.store, walk.tag);
    throw;
  }
  targets.CloseAll();
  CommitBatch(walk.state, walk.store, walk.tag);
}

}  // namespace

void ScanMessages(RunState& state, MessageArea& area, const Text& tag, bool onlyNew) {
  StateStore* store = state.State();
  const std::string areaKey = store != nullptr ? AreaStateKey(FindArea(state, tag)) : std::string();
  DeferredDeletes deletes(state, area, tag, store, areaKey);
  Walk walk{state, area, tag, store, state.Sync ? &deletes : nullptr};
  state.Script.CurrentMoves = MessageMoves{};
  // A scan that stops keeps what its finished messages recorded, the mark
  // of the last one among it, once their changes are committed.
  WalkKeepingTargets(walk, onlyNew, areaKey);
  state.Script.CurrentMoves = MessageMoves{};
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
  for (const std::string& base : state.Bases.commits.CommitDeferred(state.Sync))
    ReportWarning(state, "WARNING: Unable to commit " + base);
}

void ScanArea(RunState& state, const Text& tag, bool onlyNew) {
  if (tag.empty()) throw FatalError("Expected an area tag!");
  AreaSpec spec = AreaSpecOf(state, tag);
  if (!state.RulesLoaded) throw FatalError("No rules file loaded for Scan");

  state.Report.Counters = ScanCounters{};
  state.State();  // opened before the first scan is announced, so the log names it first
  bool createRefused = false;
  std::unique_ptr<MessageArea> area = OpenScannedArea(spec, state.Bases, createRefused);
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

  const Text summary = ScanSummaryText(state.Report.Counters, tag, state.Options.DryRun);
  ConsoleWriteLine((Text(" \xFE ") + summary).view());
  state.LogLine(' ', summary);
}

namespace {

Text WithoutEdgeBlanks(const Text& text) {
  constexpr std::string_view kBlanks = " \t";
  const std::size_t start = text.view().find_first_not_of(kBlanks);
  if (start == std::string_view::npos) return Text();
  return text.substr(start, text.view().find_last_not_of(kBlanks) + 1 - start);
}

}  // namespace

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
  ScanRequest request = ReadScanArgument(argument);
  // No tag holds a blank (area lines split at blanks), so blanks around the
  // one written are no part of it: "SCAN FIDOTEST " scans FIDOTEST.
  request.tag = WithoutEdgeBlanks(request.tag);
  if (state.Options.CheckOnly) {
    CheckScan(state, request.tag);
    return;
  }
  if (!state.Options.ScanEnabled) return;
  ScanArea(state, request.tag, request.onlyNew);
  state.Script.ScriptLineNumber = 0;
}

}  // namespace ossmek
