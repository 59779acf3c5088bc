#include "actions/forward.h"

#include <string>

#include "actions/compose.h"
#include "actions/copy_options.h"
#include "actions/message_copy.h"
#include "area/text_utils.h"
#include "platform/errors.h"

namespace ossmek {

namespace {

constexpr std::uint16_t kLineMax = 250;
constexpr char kControl = '\x01';

enum class MsgIdMode { Unset, Preserve, Reply };

struct ForwardSettings {
  CopySettings copy;
  MsgIdMode msgIdMode = MsgIdMode::Unset;
};

ForwardSettings StartingSettings(RuleContext& ctx) {
  MessageArea& message = *ctx.area;
  ForwardSettings s;
  s.copy.From = message.GetFrom();
  s.copy.To = message.GetTo();
  s.copy.Subject = message.GetSubject();
  s.copy.AreaTag = ctx.tag;
  s.copy.Orig = message.GetOrig();
  s.copy.Dest = message.GetDest();
  s.copy.Flags = AttributesOf(message);
  return s;
}

bool ReadForwardOption(RuleContext& ctx, const Text& name, ForwardSettings& s) {
  if (name == "TO") {
    s.copy.To = ReadTextOption(ctx);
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
  return ReadCopyOption(ctx, name, s.copy);
}

bool IsDroppedKludge(const Text& word) {
  return word == "\x01" "INTL" || word == "\x01" "FMPT" || word == "\x01" "TOPT";
}

void WriteControlLine(MessageArea& target, const Text& line, MsgIdMode mode) {
  std::size_t blank = line.find(' ');
  Text word = line.substr(0, blank);
  Text value = blank == Text::npos ? Text() : line.substr(blank + 1);
  if (IsDroppedKludge(word)) return;  // the target writes its own address lines
  if (word != "\x01" "MSGID:") {
    target.WriteKludge(line);
    return;
  }
  switch (mode) {
    case MsgIdMode::Preserve: target.WriteKludge(line); return;
    case MsgIdMode::Reply: target.WriteKludge("\x01" "REPLY: " + value); return;
    case MsgIdMode::Unset: throw FatalError("Unknown thing to do to message id's");
  }
}

void ComposeCopy(RuleContext& ctx, const ForwardSettings& s, MessageArea& target) {
  MessageArea& source = *ctx.area;
  StartCopy(ctx.state, target, s.copy);
  source.RewindText();
  Text line = source.ReadLine(kLineMax);
  bool headerDone = false;
  bool continues = false;  // the line is the rest of a line cut by the read
  CopyState state;
  while (!source.TextEnd()) {
    bool wrapped = source.LineWrapped();
    if (!continues && !wrapped && !line.empty() && line[0] == kControl) {
      WriteControlLine(target, line, s.msgIdMode);
    } else {
      if (!headerDone) {
        headerDone = true;
        // The header's control-line lookups put the source's reading position back.
        if (!s.copy.HeaderFile.empty()) CopyTextFile(ctx.state, &source, ctx.tag, s.copy.HeaderFile, target, state);
      }
      if (s.copy.Body) CopyLine(target, line, wrapped, state);
    }
    continues = wrapped;
    line = source.ReadLine(kLineMax);
  }
  if (!s.copy.FooterFile.empty()) CopyTextFile(ctx.state, &source, ctx.tag, s.copy.FooterFile, target, state);
  WriteClosingLines(ctx.state, target, s.copy.AreaTag, s.copy.Orig, state);
}

}  // namespace

void Forward(RuleContext& ctx, bool execute) {
  if (ctx.area == nullptr) throw FatalError("Attempt to Forward with no current message");
  ctx.reader.ReadToken();
  ForwardSettings s = StartingSettings(ctx);
  ReadOptionList(
      ctx, [&](const Text& name) { return ReadForwardOption(ctx, name, s); },
      [](const Text& name) { return "Unknown option to Forward \"" + name.str() + "\""; });
  if (!execute) return;
  if (TrialRunCopy(ctx, "forward", s.copy.AreaTag, ctx.state.Counters.Forwarded)) return;

  std::unique_ptr<MessageArea> target =
      OpenTargetArea(ctx.state, s.copy.AreaTag, "Unable to open area " + s.copy.AreaTag.str());
  ComposeAndSave(
      target, [&](MessageArea& t) { ComposeCopy(ctx, s, t); },
      "Unable to close destination message area in Forward!");
  ++ctx.state.Counters.Forwarded;
}

}  // namespace ossmek
