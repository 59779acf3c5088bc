#include "actions/bounce.h"

#include <string>

#include "actions/compose.h"
#include "actions/copy_options.h"
#include "actions/message_copy.h"
#include "platform/errors.h"

namespace ossmek {

namespace {

constexpr std::uint16_t kLineMax = 250;
constexpr char kControl = '\x01';

struct BounceSettings {
  CopySettings copy;
  bool quoteKludges = true;
};

BounceSettings StartingSettings(RuleContext& ctx) {
  MessageArea& message = *ctx.area;
  BounceSettings s;
  s.copy.From = message.GetTo();
  s.copy.To = message.GetFrom();
  s.copy.Subject = message.GetSubject();
  s.copy.AreaTag = ctx.tag;
  s.copy.Orig = message.GetDest();
  s.copy.Dest = message.GetOrig();
  s.copy.Flags = AttributesOf(message);
  return s;
}

bool ReadBounceOption(RuleContext& ctx, const Text& name, BounceSettings& s) {
  if (name == "QUOTEKLUDGES") {
    s.quoteKludges = ReadConditionOption(ctx);
    return true;
  }
  return ReadCopyOption(ctx, name, s.copy);
}

// Only the leading control lines are searched; one REPLY line at most.
void WriteReplyLine(MessageArea& source, MessageArea& target) {
  Text line = source.ReadLine(kLineMax);
  while (!source.TextEnd()) {
    if (line.empty() || line[0] != kControl) return;
    if (line.starts_with("\x01" "MSGID: ")) {
      target.WriteKludge("\x01" "REPLY:" + line.substr(7));
      return;
    }
    line = source.ReadLine(kLineMax);
  }
}

void ComposeBounce(RuleContext& ctx, const BounceSettings& s, MessageArea& target) {
  MessageArea& source = *ctx.area;
  StartCopy(ctx.state, target, s.copy);
  source.RewindText();
  std::int32_t start = source.GetTextPos();
  CopyState state;
  WriteReplyLine(source, target);
  if (!s.copy.HeaderFile.empty()) CopyTextFile(ctx.state, &source, ctx.tag, s.copy.HeaderFile, target, state);
  // Back to the start with the end-of-text state cleared too: the reply
  // search may have read to the end of a text of control lines only.
  source.RewindText();
  source.SetTextPos(start);

  // The pieces of a line cut by the read go where its first piece went.
  bool continues = false, inControlLine = false;
  Text line = source.ReadLine(kLineMax);
  while (!source.TextEnd()) {
    bool wrapped = source.LineWrapped();
    if (!continues) inControlLine = !line.empty() && line[0] == kControl;
    if (inControlLine) {
      if (s.quoteKludges) CopyLine(target, continues ? line : "@" + line.substr(1), wrapped, state);
    } else if (s.copy.Body) {
      CopyLine(target, line, wrapped, state);
    }
    continues = wrapped;
    line = source.ReadLine(kLineMax);
  }
  if (!s.copy.FooterFile.empty()) CopyTextFile(ctx.state, &source, ctx.tag, s.copy.FooterFile, target, state);
  WriteClosingLines(ctx.state, target, s.copy.AreaTag, s.copy.Orig, state);
}

}  // namespace

void Bounce(RuleContext& ctx, bool execute) {
  if (ctx.area == nullptr) throw FatalError("Attempt to Forward with no current message");
  ctx.reader.ReadToken();
  BounceSettings s = StartingSettings(ctx);
  ReadOptionList(
      ctx, [&](const Text& name) { return ReadBounceOption(ctx, name, s); },
      [](const Text& name) { return "Unknown option to Bounce \"" + name.str() + "\""; });
  if (!execute) return;
  if (TrialRunCopy(ctx, "bounce", s.copy.AreaTag, ctx.state.Counters.Bounced)) return;

  std::unique_ptr<MessageArea> target =
      OpenTargetArea(ctx.state, s.copy.AreaTag, "Unable to open area " + s.copy.AreaTag.str());
  ComposeAndSave(
      target, [&](MessageArea& t) { ComposeBounce(ctx, s, t); },
      "Unable to close destination message area in Forward!");
  ++ctx.state.Counters.Bounced;
}

}  // namespace ossmek
