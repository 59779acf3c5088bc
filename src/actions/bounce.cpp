#include "actions/bounce.h"

#include <string>

#include "actions/compose.h"
#include "actions/copy_options.h"
#include "actions/message_copy.h"
#include "area/change_log.h"
#include "area/ftn_address.h"
#include "platform/errors.h"
#include "rules/duplicates.h"
#include "rules/message_charset.h"
#include "rules/known_words.h"
#include "rules/origin_address.h"

namespace ossmek {

namespace {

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
  // Tossed echomail has no destination in its header: the bounce then comes
  // from this system rather than from 1:0/0.
  const FtnAddress dest = message.GetDest();
  s.copy.Orig = dest.net == 0 && dest.node == 0 && ctx.state.Addresses.HasPrimary() ? ctx.state.Addresses.Primary()
                                                                                       : dest;
  s.copy.Dest = OriginAddress(ctx.state, message);
  // A bounce is new mail of this system, whatever the flags of the message
  // it answers: Local and not Received, or no tosser sends it. Sent and
  // In-transit are never copied.
  s.copy.Flags = AttributesOf(message);
  s.copy.Flags.Local = true;
  s.copy.Flags.Received = false;
  StartSettingsCharset(ctx, s.copy);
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

void ComposeBounce(RuleContext& ctx, const BounceSettings& s, MessageArea& target, WrittenCharset& written) {
  MessageArea& source = *ctx.area;
  StartCopy(ctx.state, target, s.copy);
  CopyState state;
  state.Written = s.copy.Charset;
  WriteReplyLine(source, target);
  // The source's own CHRS line is quoted as text, if at all.
  WriteCopyChrsLine(ctx, s.copy, false, target);
  if (!s.copy.HeaderFile.empty()) CopyTextFile(ctx.state, &source, ctx.tag, s.copy.HeaderFile, target, state);

  // Control lines are quoted whole, however long: no piece of one can start
  // a line of the bounce.
  SourceLines lines(source);
  while (lines.Next()) {
    if (lines.IsControl()) {
      if (s.quoteKludges) CopyWholeLine(target, "@" + lines.Control().substr(1), state);
    } else if (s.copy.Body) {
      CopyLine(target, lines.Piece(), lines.Wrapped(), state);
    }
  }
  if (!s.copy.FooterFile.empty()) CopyTextFile(ctx.state, &source, ctx.tag, s.copy.FooterFile, target, state);
  WriteClosingLines(ctx.state, target, s.copy.AreaTag, s.copy.Orig, state);
  written = state.Written;
}


std::string UnknownBounceOption(const Text& name) { return "Unknown option to Bounce \"" + name.str() + "\""; }

BounceSettings ReadBounce(RuleContext& ctx) {
  if (ctx.area == nullptr) throw FatalError("Attempt to Forward with no current message");
  BounceSettings s = StartingSettings(ctx);
  ReadOptionList(ctx, [&](const Text& name) { return ReadBounceOption(ctx, name, s); }, UnknownBounceOption);
  return s;
}

void PassBounce(RuleContext& ctx) { ReadBounce(ctx); }

void RunBounce(RuleContext& ctx) {
  BounceSettings s = ReadBounce(ctx);
  // Both areas are often NETMAIL: the recipient tells one bounce from another.
  const std::string recipient = s.copy.To.str() + " at " + FormatAddress(s.copy.Dest).str();
  if (TrialRunCopy(ctx, "bounce", s.copy.AreaTag, ctx.state.Report.Counters.Bounced, recipient)) return;

  WrittenCharset written;
  const std::int32_t number = WriteNewMessage(
      ctx.state, s.copy.AreaTag, "Unable to open area " + s.copy.AreaTag.str(),
      [&](MessageArea& t) { ComposeBounce(ctx, s, t, written); }, "Unable to close destination message area in Forward!");
  RecordOwnCopy(ctx, s.copy.AreaTag, number);
  ++ctx.state.Report.Counters.Bounced;
  ReportLostCharacters(ctx.state, written, s.copy.AreaTag);
  LogMessage(ctx.state, kLogChanges, "Bounced", ctx.tag, *ctx.area,
             [&]() -> const Charset& { return MessageCharset(ctx.state, *ctx.area, ctx.tag); },
             ", to " + s.copy.AreaTag.str());
}

}  // namespace

CommandDef BounceCommand() {
  CommandDef def;
  def.word = "BOUNCE";
  def.optionList = true;
  def.options = {{"QUOTEKLUDGES", CommandArg::Kind::Condition}};
  AddCopyOptionSyntax(def.options);
  def.unknownOption = UnknownBounceOption;
  def.pass = PassBounce;
  def.run = RunBounce;
  return def;
}

}  // namespace ossmek
