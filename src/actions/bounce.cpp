/*
 * Composes a new message that returns the current one to its sender. Bounce fills the settings
 * from the message with From and To swapped, lets the option list override them, then has
 * ComposeBounce write into a second area object under ComposeAndSave. The options are parsed even
 * when the action is not to be executed, and a trial run stops before the target area is opened.
 */
#include "actions/bounce.h"

#include <string>

#include "actions/compose.h"
#include "actions/copy_options.h"
#include "actions/message_copy.h"
#include "platform/errors.h"
#include "rules/origin_address.h"

namespace ossmek {

namespace {

struct BounceSettings {
  CopySettings copy;
  bool quoteKludges = true;
};

// Gives every setting its value before the options are read, so an empty option list sends the
// bounce into the area the message was found in.
BounceSettings StartingSettings(RuleContext& ctx) {
  MessageArea& message = *ctx.area;
  BounceSettings s;
  s.copy.From = message.GetTo();
  s.copy.To = message.GetFrom();
  s.copy.Subject = message.GetSubject();
  s.copy.AreaTag = ctx.tag;
  // Tossed echomail has no destination in its header: the bounce then comes
  // from this system rather than from 1:0/0.
  const FtnAddress dest = message.GetDest();
  // Net and node must both be 0 to count as missing; without a primary address the 0/0 is kept.
  s.copy.Orig = dest.net == 0 && dest.node == 0 && ctx.state.Addresses.HasPrimary() ? ctx.state.Addresses.Primary()
                                                                                       : dest;
  s.copy.Dest = OriginAddress(ctx.state, message);
  s.copy.Flags = AttributesOf(message);
  return s;
}

// The bounce's own option is tried first; a false from the shared options ends the run as an
// unknown option.
bool ReadBounceOption(RuleContext& ctx, const Text& name, BounceSettings& s) {
  if (name == "QUOTEKLUDGES") {
    s.quoteKludges = ReadConditionOption(ctx);
    return true;
  }
  return ReadCopyOption(ctx, name, s.copy);
}

// Only the leading control lines are searched; one REPLY line at most.
void WriteReplyLine(MessageArea& source, MessageArea& target) {
  SourceLines lines(source);
  while (lines.Next() && lines.IsControl()) {
    const std::string& line = lines.Control();
    if (line.starts_with("\x01MSGID: ")) {
      // The cut drops the ^A, the word and its colon but keeps the blank: "^AMSGID: 2:280/5
      // 1a2b3c4d" gives "^AREPLY: 2:280/5 1a2b3c4d".
      WriteControlLine(target, "\x01REPLY:" + line.substr(7));
      return;
    }
  }
}

void ComposeBounce(RuleContext& ctx, const BounceSettings& s, MessageArea& target) {
  MessageArea& source = *ctx.area;
  StartCopy(ctx.state, target, s.copy);
  CopyState state;
  WriteReplyLine(source, target);
  if (!s.copy.HeaderFile.empty()) CopyTextFile(ctx.state, &source, ctx.tag, s.copy.HeaderFile, target, state);

  // Control lines are quoted whole, however long: no piece of one can start
  // a line of the bounce.
  SourceLines lines(source);
  while (lines.Next()) {
    if (lines.IsControl()) {
      // "@" takes the place of the leading ^A, so the quoted line is text and does not act as a
      // control line of the bounce.
      if (s.quoteKludges) CopyWholeLine(target, "@" + lines.Control().substr(1), state);
    } else if (s.copy.Body) {
      CopyLine(target, lines.Piece(), lines.Wrapped(), state);
    }
  }
  if (!s.copy.FooterFile.empty()) CopyTextFile(ctx.state, &source, ctx.tag, s.copy.FooterFile, target, state);
  WriteClosingLines(ctx.state, target, s.copy.AreaTag, s.copy.Orig, state);
}

}  // namespace

void Bounce(RuleContext& ctx, bool execute) {
  // Tested first because StartingSettings dereferences the area.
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
      ctx.state, target, [&](MessageArea& t) { ComposeBounce(ctx, s, t); },
      "Unable to close destination message area in Forward!");
  ++ctx.state.Counters.Bounced;
}

}  // namespace ossmek
