#include "runctl/area_scan.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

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
#include "runctl/scan_progress.h"
#include "rules/duplicates.h"
#include "rules/interpreter.h"
#include "rules/message_charset.h"
#include "rules/message_rank.h"
#include "runctl/config_check.h"
#include "runctl/scan_pattern.h"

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

// What became of the current message after its run.
enum class Outcome {
  Kept,          // still in the area, every change made
  Deleted,       // deleted at once
  DeletePutOff,  // to be deleted once the batch is committed
  Failed,        // a change it asked for could not be made
};

// One rules run for the current message. What the run asked of the message
// itself (DELETEMSG, changed flags) is carried out only when the run ended
// normally: a fatal error or run-time failure passes through and leaves the
// message as it was. A delete may be put off (`deletes`, under SYNC ON)
// until the copies it follows are durable; for the log and the counters it
// is done now.
Outcome RunMessage(RunState& state, MessageArea& area, const Text& tag, DeferredDeletes* deletes) {
  state.Script.CurrentMessageChanged = false;
  state.Script.CurrentMessageDeleted = false;
  state.Script.CurrentCharset.reset();
  state.Report.Counters.PendingFlags = 0;
  ++state.Report.Counters.Scanned;
  const std::uint32_t copiesBefore = CopiesMade(state.Report.Counters);
  const MessageCharsetOf charset = [&]() -> const Charset& { return MessageCharset(state, area, tag); };
  LogMessage(state, kLogMessages, "Scanned", tag, area, charset);
  RunRules(state, &area, tag, state.RulesText);
  bool failed = false;
  if (state.Script.CurrentMessageDeleted) {
    // Described before the message is gone, and only for a log that wants it.
    const std::string deleted = MessageLogLine(state.Options, kLogChanges, "Deleted", tag, area, charset);
    const bool putOff = deletes != nullptr && DeleteMustWait(state, area, copiesBefore);
    if (putOff) deletes->Add();
    if (putOff || area.DeleteMessage() == 0) {
      if (!putOff && state.Sync) state.Bases.commits.DeferCommitOfChanges(area);
      ++state.Report.Counters.Deleted;
      if (!deleted.empty()) state.LogLine(' ', Text(deleted));
      return putOff ? Outcome::DeletePutOff : Outcome::Deleted;
    }
    ReportWarning(state, MessageWarning("delete", area, tag).view());
    failed = true;
  }
  if (!state.Script.CurrentMessageChanged) return failed ? Outcome::Failed : Outcome::Kept;
  if (area.UpdateMessage() != 0) {
    ReportWarning(state, MessageWarning("update", area, tag).view());
    return Outcome::Failed;
  }
  if (state.Sync) state.Bases.commits.DeferCommitOfChanges(area);
  state.Report.Counters.FlagsChanged += state.Report.Counters.PendingFlags;
  if (state.Report.Counters.PendingFlags > 0) LogMessage(state, kLogChanges, "Flags changed on", tag, area, charset);
  return failed ? Outcome::Failed : Outcome::Kept;
}

std::uint32_t markMessages = kMarkMessages;

void WarnRenumbered(RunState& state, const Text& tag) {
  ReportWarning(state, (Text("WARNING: Area ") + tag +
                        " was renumbered or replaced since its last SCAN NEW: every message not handled before is "
                        "new once")
                           .view());
}

// Where a SCAN ... NEW starts.
struct NewScanStart {
  std::int32_t first = 1;
  bool markReplaced = false;  // another message stands under the mark's number
};

// After the mark's message, found by its number and checked by its key.
// When that message is gone (another program deleted it, or the base was
// renumbered or replaced), at the first message.
NewScanStart FindNewScanStart(RunState& state, MessageArea& area, const std::optional<AreaMark>& mark) {
  if (!mark || mark->number <= 0) return {};
  area.SeekFrom(mark->number);
  if (!area.Found()) return {};
  area.ReadMessage();
  if (area.ReadError() != 0 || area.GetMsgNum() != mark->number) return {};
  state.Script.CurrentOrigin.reset();
  state.Script.CurrentKey.reset();
  if (IsKeyOf(state, area, mark->key)) return {mark->number + 1, false};
  return {1, true};
}

// What the walk and its commits share.
struct Walk {
  RunState& state;
  MessageArea& area;
  const Text& tag;
  StateStore* store;
  DeferredDeletes* deletes;
  bool onlyNew = false;  // a SCAN ... NEW with a state
  std::string areaKey;
  bool movesKept = false;  // the state keeps copies moves of this area made
  bool recordsSightings = false;  // the rules test ISDUPE: every message walked is recorded

  // SCAN ... NEW: the mark as the walk moves it, the messages kept since the
  // state was last committed (where the mark goes back to when a put-off
  // delete among them fails), and the mark as last committed.
  std::optional<AreaMark> mark{}, committedMark{};
  std::vector<AreaMark> keptSinceCommit{};
  bool markHeld = false;  // a change failed: the mark moves no further
  // The messages an earlier SCAN ... NEW handled past where this one starts,
  // by key: passed over.
  std::unordered_multimap<std::string, std::int32_t> handledBefore{};
  bool handledMet = false, renumberedTold = false;
  bool stateLost = false;  // the state could not be kept: the rest of the area is skipped
  std::uint32_t sinceStateCommit = 0;
  std::chrono::steady_clock::time_point stateCommitted = std::chrono::steady_clock::now();
};

void SkipNewScan(RunState& state, const Text& tag, const std::string& why) {
  ReportWarning(state,
                "WARNING: SCAN " + tag.str() + " NEW skipped: its mark can be neither read nor kept (" + why + ")");
  ++state.Report.NewScansSkipped;
}

// The run state, after the changes it covers are committed. A SCAN ... NEW
// that cannot keep it runs no more rules.
void KeepScanState(Walk& walk) {
  if (walk.store == nullptr || walk.stateLost) return;
  StateStore& store = *walk.store;
  if (walk.onlyNew && walk.mark) store.SetMark(walk.areaKey, *walk.mark);
  walk.sinceStateCommit = 0;
  walk.stateCommitted = std::chrono::steady_clock::now();
  if (store.Commit(OldestCountedSighting(walk.state))) {
    walk.committedMark = walk.mark;
    walk.keptSinceCommit.clear();
    return;
  }
  const std::string why = store.LastFailure();
  if (!walk.onlyNew) {
    ReportWarning(walk.state, "WARNING: Unable to keep the state of SCAN " + walk.tag.str() + " in " +
                                  store.FileName() + (why.empty() ? "" : " (" + why + ")"));
    return;
  }
  walk.stateLost = true;
  ReportWarning(walk.state, "WARNING: SCAN " + walk.tag.str() + " NEW stopped: its mark cannot be kept (state file " +
                                store.FileName() + ": " + (why.empty() ? "not written" : why) + ")");
  ++walk.state.Report.NewScansSkipped;
}

// The batch: the bases synced and the put-off deletes made, and only then
// the run state that says they are done.
void CommitBatch(Walk& walk) {
  ReportFailedCommits(walk.state);
  KeepScanState(walk);
}

// A change of message `number` failed: the mark stays below it, so that the
// next run tries it again; what was kept after it is passed over then.
void HoldMarkBelow(Walk& walk, std::int32_t number) {
  if (!walk.onlyNew) return;
  walk.markHeld = true;
  if (walk.mark && walk.mark->number < number) return;
  walk.mark = walk.committedMark;
  for (const AreaMark& kept : walk.keptSinceCommit)
    if (kept.number < number) walk.mark = kept;
  // Nothing below it: the next run starts at the first message.
  if (!walk.mark || walk.mark->number >= number) walk.mark = AreaMark{0, std::string()};
}

// A message of a SCAN ... NEW that stays in the area, handled (and
// recorded so unless it is already): the mark moves on to it unless a
// change before it failed.
void NoteHandled(Walk& walk, std::int32_t number, const std::string& key, bool recorded = false) {
  if (!recorded) walk.store->RecordHandled(walk.areaKey, number, key);
  if (walk.markHeld) return;
  walk.mark = AreaMark{number, key};
  walk.keptSinceCommit.push_back(*walk.mark);
}

// A message the state shows as handled by an earlier SCAN ... NEW is passed
// over; one found under another number than it had tells of a renumbering.
bool PassedOver(Walk& walk, std::int32_t number, const std::string& key) {
  const auto [first, end] = walk.handledBefore.equal_range(key);
  if (first == end) return false;
  walk.handledMet = true;
  const bool here = std::any_of(first, end, [number](const auto& handled) { return handled.second == number; });
  if (!here && !walk.renumberedTold) {
    walk.renumberedTold = true;
    WarnRenumbered(walk.state, walk.tag);
  }
  NoteHandled(walk, number, key, here);
  return true;
}

// The current message's moves: known to the state only where its deletes
// wait for their copies (then its copies are kept until it is gone).
void StartMoves(Walk& walk) {
  MessageMoves& moves = walk.state.Script.CurrentMoves;
  moves.source.clear();
  moves.made.clear();
  moves.kept.clear();
  moves.keepsCopies = walk.deletes != nullptr && walk.store != nullptr;
  if (moves.keepsCopies && walk.movesKept)
    moves.kept = walk.store->MovedCopies(walk.areaKey, MovesSource(walk.state, walk.area));
}

// A message whose rules ran again and did not move it: what an interrupted
// run kept of its copies no longer stands for a move.
void EndMoves(Walk& walk, bool deletePutOff, bool hadKept) {
  if (hadKept && !deletePutOff) walk.store->ForgetMovedCopies(walk.areaKey, walk.state.Script.CurrentMoves.source);
}

// After a batch committed in the middle of the walk, which may have moved
// the area (its deletes): on with the message after `number`.
void CommitBatchAndGoOn(Walk& walk, std::int32_t number) {
  if (walk.deletes != nullptr) walk.deletes->ResumeFrom(number);
  CommitBatch(walk);
  MessageArea& area = walk.area;
  area.SeekFrom(number);
  if (!area.Found()) return;
  area.ReadMessage();  // a number is known once read
  if (area.GetMsgNum() == number) area.SeekNext();
}

// A SCAN ... NEW keeps its mark as it goes, so that a killed run repeats
// little: after so many messages when their changes wait for a commit, and
// after a batch's count or age in any case (what it holds until then is
// bounded).
bool MarkCommitDue(const Walk& walk) {
  if (!walk.onlyNew) return false;
  return (walk.sinceStateCommit >= markMessages && walk.state.Bases.commits.CommitsDeferred()) || walk.sinceStateCommit >= kBatchMessages ||
         std::chrono::steady_clock::now() - walk.stateCommitted >= kBatchAge;
}

// The records of messages handled below the area's first message are of
// messages gone for good.
void ForgetHandledGone(Walk& walk) {
  MessageArea& area = walk.area;
  area.SeekFrom(1);
  std::int32_t first = std::numeric_limits<std::int32_t>::max();
  if (area.Found()) {
    area.ReadMessage();  // a number is known once read
    first = area.GetMsgNum();
  }
  if (first > 1) walk.store->ForgetHandledBelow(walk.areaKey, first);
}

// One message of the walk, read: its rules run, unless a SCAN ... NEW
// handled it before.
void WalkOne(Walk& walk, std::int32_t number) {
  RunState& state = walk.state;
  StateStore* store = walk.store;
  state.Script.CurrentOrigin.reset();
  state.Script.CurrentKey.reset();
  if (!walk.handledBefore.empty() && PassedOver(walk, number, DuplicateKey(state, walk.area))) return;
  if (walk.recordsSightings) RecordSighting(state, *store, walk.area, walk.areaKey);
  // The mark and the handled records need the key; a plain SCAN does not.
  const std::string key = walk.onlyNew ? DuplicateKey(state, walk.area) : std::string();
  StartMoves(walk);
  const bool hadKept = !state.Script.CurrentMoves.kept.empty();
  const Outcome outcome = RunMessage(state, walk.area, walk.tag, walk.deletes);
  EndMoves(walk, outcome == Outcome::DeletePutOff, hadKept);
  if (!walk.onlyNew) return;
  if (outcome == Outcome::Failed) HoldMarkBelow(walk, number);
  else if (outcome == Outcome::Kept) NoteHandled(walk, number, key);
}

void WalkMessages(Walk& walk) {
  RunState& state = walk.state;
  MessageArea& area = walk.area;
  StateStore* store = walk.store;
  // Messages the rules write into this same area (or another program tosses
  // meanwhile) are not walked, nor is any message walked twice, whatever
  // numbers a damaged base holds: the scan ends after at most as many runs
  // as the area had messages.
  if (ScriptTestsRank(state.RulesText)) NoteRanks(state.Script, area);
  std::int64_t unwalked = area.FixWalk();
  NewScanStart start;
  if (walk.onlyNew) {
    ForgetHandledGone(walk);
    start = FindNewScanStart(state, area, walk.mark);
    // Past the mark, those are the ones after a message whose change failed.
    for (HandledMessage& handled : store->HandledAbove(walk.areaKey, start.first - 1))
      walk.handledBefore.emplace(std::move(handled.key), handled.number);
  }
  std::uint32_t sinceCommit = 0;
  walk.movesKept = walk.deletes != nullptr && store != nullptr && store->HoldsMovedCopies(walk.areaKey);
  area.SeekFrom(start.first);
  ScanProgress progress(walk.tag, unwalked, state.Options.Quiet);
  std::int64_t walked = 0;
  while (unwalked > 0 && area.Found()) {
    if (!area.TakeIntoWalk()) {
      area.SeekNext();
      continue;
    }
    --unwalked;
    progress.MessagesDone(walked++);
    area.ReadMessage();
    const std::int32_t number = area.GetMsgNum();
    // A message that could not be read is not run as an empty one: a BOUNCE
    // would answer nothing and a DELETEMSG would delete unread mail.
    if (area.ReadError() != 0) ReportWarning(state, MessageWarning("read", area, walk.tag).view());
    else WalkOne(walk, number);
    // Asked to stop: the batch is committed first (below), and then the signal ends the run.
    if (StopSignalNoted() != 0) return;
    ++walk.sinceStateCommit;
    const bool markDue = MarkCommitDue(walk);
    if (state.Bases.commits.CommitDue(++sinceCommit) || (markDue && state.Bases.commits.CommitsDeferred())) {
      CommitBatchAndGoOn(walk, number);
      sinceCommit = 0;
    } else {
      if (markDue) KeepScanState(walk);
      area.SeekNext();
    }
    if (walk.stateLost) return;
  }
  if (start.markReplaced && !walk.handledMet) WarnRenumbered(state, walk.tag);
}

// The areas the walk writes into stay open from their first message to the
// end of the walk; a run that stops still closes them, so what they saved
// is complete. Then, however the walk ended, the batch is committed.
void WalkKeepingTargets(Walk& walk) {
  StopSignalScope stopAfterCommit;
  TargetAreas targets(walk.state);
  try {
    WalkMessages(walk);
  } catch (...) {
    targets.CloseAllQuietly();
    CommitBatch(walk);
    throw;
  }
  targets.CloseAll();
  CommitBatch(walk);
}

// A SCAN ... NEW whose mark cannot be read runs no rules (one that cannot
// be kept stops at its first commit).
bool MarkRead(Walk& walk) {
  StateStore& store = *walk.store;
  walk.mark = walk.committedMark = store.Mark(walk.areaKey);
  if (store.LastFailure().empty()) return true;
  SkipNewScan(walk.state, walk.tag, "state file " + store.FileName() + ": " + store.LastFailure());
  return false;
}

}  // namespace

void SetMarkMessagesForTesting(std::uint32_t messages) { markMessages = messages == 0 ? kMarkMessages : messages; }

void ScanMessages(RunState& state, MessageArea& area, const Text& tag, bool onlyNew) {
  StateStore* store = state.State();
  state.Script.CurrentMoves = MessageMoves{};
  state.Script.ScanRanks = ScriptState::ScanRankMemo{};
  const std::string areaKey = store != nullptr ? ScanAreaKey(state, tag) : std::string();
  DeferredDeletes deletes(state, area, tag, store, areaKey);
  Walk walk{state, area, tag, store, state.Sync ? &deletes : nullptr, onlyNew && store != nullptr, areaKey};
  deletes.OnNotDeleted([&walk](std::int32_t number) { HoldMarkBelow(walk, number); });
  if (onlyNew && store == nullptr) {
    SkipNewScan(state, tag, state.StateUnusable);
    return;
  }
  if (walk.onlyNew && !MarkRead(walk)) return;
  walk.recordsSightings = store != nullptr && ScriptTestsDuplicates(state.RulesText);
  // A scan that stops keeps what its finished messages recorded, the mark
  // of the last one among it, once their changes are committed.
  WalkKeepingTargets(walk);
  state.Script.CurrentMoves = MessageMoves{};
  state.Script.ScanRanks = ScriptState::ScanRankMemo{};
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
  // Opened before the first scan is announced, so the log names it first.
  if (state.State() == nullptr && onlyNew) {
    SkipNewScan(state, tag, state.StateUnusable);
    return;
  }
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
    state.Report.NewScanChecked = state.Report.NewScanChecked || request.onlyNew;
    for (const Text& tag : ScannedTags(state, request.tag)) CheckScan(state, tag);
    return;
  }
  if (!state.Options.ScanEnabled) return;
  for (const Text& tag : ScannedTags(state, request.tag)) {
    ScanArea(state, tag, request.onlyNew);
    state.Script.ScriptLineNumber = 0;
  }
}

}  // namespace ossmek
