#include "actions/forward.h"

#include <string>
#include <string_view>
#include <vector>

#include "actions/compose.h"
#include "actions/copy_options.h"
#include "actions/message_copy.h"
#include "actions/unconfirmed_saves.h"
#include "area/area_table.h"
#include "area/change_log.h"
#include "area/state_store.h"
#include "area/text_utils.h"
#include "area/warnings.h"
#include "platform/errors.h"
#include "rules/control_lines.h"
#include "rules/duplicates.h"
#include "rules/known_words.h"
#include "rules/message_charset.h"
#include "rules/origin_address.h"

namespace ossmek {

namespace {

enum class MsgIdMode { Unset, Preserve, Reply };

struct ForwardSettings {
  CopySettings copy;
  MsgIdMode msgIdMode = MsgIdMode::Unset;
  bool toGiven = false;  // TO= may address the copy back to the sender
  bool preserveDate = false;  // DATE=PRESERVE: the copy keeps the message's date and time
};

ForwardSettings StartingSettings(RuleContext& ctx) {
  MessageArea& message = *ctx.area;
  ForwardSettings s;
  s.copy.From = message.GetFrom();
  s.copy.To = message.GetTo();
  s.copy.Subject = message.GetSubject();
  s.copy.AreaTag = ctx.tag;
  s.copy.Orig = OriginAddress(ctx.state, message);
  s.copy.Dest = message.GetDest();
  s.copy.Flags = AttributesOf(message);
  StartSettingsCharset(ctx, s.copy);
  return s;
}

bool ReadForwardOption(RuleContext& ctx, const Text& name, ForwardSettings& s) {
  if (name == "TO") {
    s.copy.To = ReadHeaderTextOption(ctx, s.copy.Charset);
    s.toGiven = true;
    // Addressed back to the sender: answer its message id unless told otherwise.
    if (s.msgIdMode == MsgIdMode::Unset && s.copy.To == ctx.area->GetFrom()) s.msgIdMode = MsgIdMode::Reply;
    return true;
  }
  if (name == "MSGID") {
    Text mode = UpperText(ReadTextOption(ctx));
    if (mode == "PRESERVE") {
      s.msgIdMode = MsgIdMode::Preserve;
    } else if (mode == "REPLY") {
      s.msgIdMode = MsgIdMode::Reply;
    } else {
      throw FatalError("Expecting PRESERVE or REPLY for MSGID");
    }
    return true;
  }
  if (name == "DATE") {
    Text mode = UpperText(ReadTextOption(ctx));
    if (mode == "PRESERVE") {
      s.preserveDate = true;
    } else if (mode == "NOW") {
      s.preserveDate = false;
    } else {
      throw FatalError("Expecting PRESERVE or NOW for DATE");
    }
    return true;
  }
  return ReadCopyOption(ctx, name, s.copy);
}

// The strings are split after \x01 because a hex escape takes in every hex digit that follows, and
// the F of FMPT is one.
bool IsDroppedKludge(std::string_view word) {
  return word == "\x01" "INTL" || word == "\x01" "FMPT" || word == "\x01" "TOPT";
}

// The kludge word of a control line: up to its first blank.
std::string_view KludgeWord(std::string_view line) { return line.substr(0, line.find(' ')); }

bool IsMsgIdLine(std::string_view line) { return KludgeWord(line) == "\x01MSGID:"; }

constexpr std::string_view kMsgIdPrefix = "\x01MSGID: ";

bool HasMsgIdLine(MessageArea& source) {
  SourceLines lines(source);
  while (lines.Next())
    if (lines.IsControl() && IsMsgIdLine(lines.Control())) return true;
  return false;
}

// Whether the copy keeps the source's own MSGID line, so that it needs none of its own.
bool KeepsMsgIdLine(MessageArea& source, MsgIdMode mode) { return mode == MsgIdMode::Preserve && HasMsgIdLine(source); }

constexpr std::string_view kNoMsgIdMode = "Unknown thing to do to message id's";

bool IsPathKludge(std::string_view word) { return word == "\x01PATH:"; }
bool IsSeenByKludge(std::string_view word) { return word == "\x01SEEN-BY:"; }

// `heldPaths`: the PATH lines of a copy that keeps them, which go after its
// origin and SEEN-BY lines, wherever the source had them; null when the
// copy is a new message, which carries none of the source's path.
void ForwardControlLine(MessageArea& target, std::string_view line, MsgIdMode mode,
                        std::vector<std::string>* heldPaths) {
  const std::string_view word = KludgeWord(line);
  if (IsDroppedKludge(word)) return;  // the target writes its own address lines
  if (IsPathKludge(word) || IsSeenByKludge(word)) {
    if (heldPaths == nullptr) return;  // the tosser adds ours
    if (IsPathKludge(word)) {
      heldPaths->emplace_back(line);
      return;
    }
  }
  // A reply's copy answers the source itself, not what the source answered.
  if (mode == MsgIdMode::Reply && word == "\x01REPLY:") return;
  if (word != "\x01MSGID:") {
    WriteControlLine(target, line);
    return;
  }
  const std::string_view value = word.size() < line.size() ? line.substr(word.size() + 1) : std::string_view();
  switch (mode) {
    case MsgIdMode::Preserve: WriteControlLine(target, line); return;
    case MsgIdMode::Reply: WriteControlLine(target, "\x01REPLY: " + std::string(value)); return;
    case MsgIdMode::Unset: throw FatalError(kNoMsgIdMode);
  }
}

// The copy's MSGID as a reader finds it, when the scan keeps the copies of its moves.
Text ComposeCopy(RuleContext& ctx, const ForwardSettings& s, MessageArea& target, WrittenCharset& written) {
  MessageArea& source = *ctx.area;
  CopySettings copy = s.copy;
  copy.NewMsgId = !KeepsMsgIdLine(source, s.msgIdMode);
  const Text msgIdLine = StartCopy(ctx.state, target, copy);
  Text msgId;
  if (ctx.state.Script.CurrentMoves.keepsCopies)
    msgId = copy.NewMsgId ? msgIdLine.substr(kMsgIdPrefix.size()) : FindMsgId(ctx.state, source);
  WriteCopyChrsLine(ctx, copy, true, target);
  if (s.preserveDate) {
    target.SetDate(source.GetDate());
    target.SetTime(source.GetTimeWithSeconds());
  }
  bool headerDone = false;
  CopyState state;
  state.Written = copy.Charset;
  // A copy with a MSGID of its own is a new message: none of the source's
  // SEEN-BY or PATH lines, wherever the source's kind keeps them.
  state.KeepsSeenByAndPath = !copy.NewMsgId;
  std::vector<std::string> heldPaths;
  SourceLines lines(source);
  while (lines.Next()) {
    if (lines.IsControl()) {
      ForwardControlLine(target, lines.Control(), s.msgIdMode, state.KeepsSeenByAndPath ? &heldPaths : nullptr);
      continue;
    }
    if (!headerDone) {
      headerDone = true;
      // The header's control-line lookups put the source's reading position back.
      if (!s.copy.HeaderFile.empty()) CopyTextFile(ctx.state, &source, ctx.tag, s.copy.HeaderFile, target, state);
    }
    if (s.copy.Body) CopyLine(target, lines.Piece(), lines.Wrapped(), state);
  }
  if (!s.copy.FooterFile.empty()) CopyTextFile(ctx.state, &source, ctx.tag, s.copy.FooterFile, target, state);
  WriteClosingLines(ctx.state, target, s.copy.AreaTag, s.copy.Orig, state);
  for (const std::string& path : heldPaths) WriteControlLine(target, path);
  written = state.Written;
  return msgId;
}

const std::string& TargetKey(RunState& run, const Text& tag) { return ScanAreaKey(run, tag); }

// A copy this move made before the run that made it was interrupted, kept
// by the state and still in the target: it is this forward's copy.
bool TakeOverKeptCopy(RunState& run, const Text& tag, const std::string& openFailText,
                      const std::string& closeFailText) {
  MessageMoves& moves = run.Script.CurrentMoves;
  if (moves.kept.empty()) return false;
  const std::string& target = TargetKey(run, tag);
  for (auto it = moves.kept.begin(); it != moves.kept.end(); ++it) {
    if (it->target != target || !TargetHolds(run, tag, it->number, Text(it->msgId), openFailText, closeFailText))
      continue;
    if (UnconfirmedSaves* unconfirmed = RunUnconfirmedSaves(run)) unconfirmed->TakenElsewhere(it->target, it->number);
    moves.made.push_back(std::move(*it));
    moves.kept.erase(it);
    return true;
  }
  return false;
}

std::string UnknownForwardOption(const Text& name) { return "Unknown option to Forward \"" + name.str() + "\""; }

ForwardSettings ReadForward(RuleContext& ctx) {
  if (ctx.area == nullptr) throw FatalError("Attempt to Forward with no current message");
  ForwardSettings s = StartingSettings(ctx);
  ReadOptionList(
      ctx, [&](const Text& name) { return ReadForwardOption(ctx, name, s); }, UnknownForwardOption);
  return s;
}

void PassForward(RuleContext& ctx) {
  const ForwardSettings s = ReadForward(ctx);
  // Without MSGID= (and no TO= that may answer the sender) a copy of a
  // message with a MSGID line has no way to take it, and every echomail
  // message carries one: the scan of an echo area would stop at its first.
  if (ctx.state.Options.CheckOnly && s.msgIdMode == MsgIdMode::Unset && !s.toGiven && AreaKindOf(ctx.state, ctx.tag) == kKindEcho)
    ReportProblem(ctx.state, std::string(kNoMsgIdMode));
}

void RunForward(RuleContext& ctx) {
  ForwardSettings s = ReadForward(ctx);
  // A trial run stops where the run would.
  if (s.msgIdMode == MsgIdMode::Unset && HasMsgIdLine(*ctx.area)) throw FatalError(kNoMsgIdMode);
  if (TrialRunCopy(ctx, "forward", s.copy.AreaTag, ctx.state.Report.Counters.Forwarded)) return;

  const std::string openFailText = "Unable to open area " + s.copy.AreaTag.str();
  const std::string closeFailText = "Unable to close destination message area in Forward!";
  const auto charset = [&]() -> const Charset& { return MessageCharset(ctx.state, *ctx.area, ctx.tag); };
  if (TakeOverKeptCopy(ctx.state, s.copy.AreaTag, openFailText, closeFailText)) {
    ++ctx.state.Report.Counters.Forwarded;
    LogMessage(ctx.state, kLogChanges, "Forwarded", ctx.tag, *ctx.area, charset,
               ", to " + s.copy.AreaTag.str() + " (the copy an interrupted run made there)");
    return;
  }
  WrittenCharset written;
  Text msgId;
  std::optional<SavedBefore> before;
  const std::int32_t number = WriteNewMessage(
      ctx.state, s.copy.AreaTag, openFailText, [&](MessageArea& t) { msgId = ComposeCopy(ctx, s, t, written); },
      closeFailText, &before);
  if (before) msgId = before->msgId;
  RecordOwnCopy(ctx, s.copy.AreaTag, number);
  MessageMoves& moves = ctx.state.Script.CurrentMoves;
  if (moves.keepsCopies && number > 0 && !msgId.empty()) {
    MovesSource(ctx.state, *ctx.area);
    moves.made.push_back({TargetKey(ctx.state, s.copy.AreaTag), number, msgId.str()});
  }
  ++ctx.state.Report.Counters.Forwarded;
  ReportLostCharacters(ctx.state, written, s.copy.AreaTag);
  LogMessage(ctx.state, kLogChanges, "Forwarded", ctx.tag, *ctx.area, charset,
             ", to " + s.copy.AreaTag.str() + (before ? " (the copy an interrupted run made there)" : ""));
}

}  // namespace

CommandDef ForwardCommand() {
  CommandDef def;
  def.word = "FORWARD";
  def.optionList = true;
  def.options = {{"MSGID", CommandArg::Kind::Value}, {"DATE", CommandArg::Kind::Value}};
  AddCopyOptionSyntax(def.options);
  def.unknownOption = UnknownForwardOption;
  def.pass = PassForward;
  def.run = RunForward;
  return def;
}

}  // namespace ossmek
