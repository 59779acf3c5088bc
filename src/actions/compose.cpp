/*
 * Reads the options of the message-writing actions and stores their new messages. Option values
 * come from ctx.args, are expanded, and land in the caller's settings; a callback then composes
 * the message on a target area. WriteNewMessage either opens, saves and closes an area for one
 * message, or uses an area held open in run.KeptTargets. Both ways go through SaveOnce, which
 * looks among the unconfirmed saves first, so that a message stored by an interrupted run is not
 * stored twice.
 */
#include "actions/compose.h"

#include <cstdio>
#include <string_view>
#include <utility>

#include "actions/msgid_serial.h"
#include "actions/target_areas.h"
#include "area/message_fingerprint.h"
#include "area/state_store.h"
#include "area/warnings.h"
#include "area/area_table.h"
#include "area/date_time.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "rules/command_args.h"
#include "rules/conditions.h"
#include "rules/control_lines.h"
#include "rules/expander.h"

namespace ossmek {

namespace {

struct AttributeOption {
  std::string_view name;
  bool Attributes::*field;
};

// This table feeds both the syntax given to the parser and the reading of the values, so a new row
// reaches both. FREQ and FILEREQ are two names for one field; when both are given, the later one
// wins.
constexpr AttributeOption kAttributeOptions[] = {
    {"LOCAL", &Attributes::Local},
    {"CRASH", &Attributes::Crash},
    {"KILLSENT", &Attributes::KillSent},
    {"FATTACH", &Attributes::FileAttach},
    {"REQRCT", &Attributes::ReturnReceiptRequest},
    {"REQAUD", &Attributes::AuditRequest},
    {"RETRCT", &Attributes::IsReturnReceipt},
    {"RCVD", &Attributes::Received},
    {"PRIV", &Attributes::Private},
    {"FREQ", &Attributes::FileRequest},
    {"FILEREQ", &Attributes::FileRequest},
};

// The flags a copy carries, in the composing order.
constexpr std::pair<Flag, bool Attributes::*> kCopiedFlags[] = {
    {Flag::Local, &Attributes::Local},
    {Flag::Crash, &Attributes::Crash},
    {Flag::KillSent, &Attributes::KillSent},
    {Flag::FileAttach, &Attributes::FileAttach},
    {Flag::ReturnReceiptRequest, &Attributes::ReturnReceiptRequest},
    {Flag::AuditRequest, &Attributes::AuditRequest},
    {Flag::IsReturnReceipt, &Attributes::IsReturnReceipt},
    {Flag::FileRequest, &Attributes::FileRequest},
    {Flag::Received, &Attributes::Received},
    {Flag::Private, &Attributes::Private},
};

// A kind that is neither net nor echo is treated as local mail.
MailKind MailKindOf(std::uint8_t kind) {
  switch (kind) {
    case kKindNet: return MailKind::Netmail;
    case kKindEcho: return MailKind::Echomail;
    default: return MailKind::Local;
  }
}

}  // namespace

Attributes AttributesOf(MessageArea& message) {
  Attributes a;
  for (const auto& [flag, field] : kCopiedFlags) a.*field = message.Has(flag);
  return a;
}

// Flags that are false are written too, so a flag already set on the target is cleared.
void ApplyAttributes(MessageArea& target, const Attributes& a) {
  for (const auto& [flag, field] : kCopiedFlags) target.Set(flag, a.*field);
}

bool ReadAttributeOption(RuleContext& ctx, const Text& name, Attributes& attributes) {
  for (const AttributeOption& option : kAttributeOptions) {
    if (name == option.name) {
      attributes.*option.field = ReadConditionOption(ctx);
      return true;
    }
  }
  return false;
}

Text ReadTextOption(RuleContext& ctx) { return ExpandHere(ctx, ctx.args->Value()); }

Text ReadHeaderTextOption(RuleContext& ctx, WrittenCharset& into) {
  // Without a target charset the value is expanded as plain text. Otherwise it is expanded as
  // UTF-8 first and AddedText brings it into the message's charset. Either path takes the value
  // from ctx.args once.
  if (into.into == nullptr) return ReadTextOption(ctx);
  const ScriptValue value = ctx.args->Value();
  return AddedText(ExpandHereAsUtf8(ctx, value, ctx.textCharset), Utf8Charset(), into);
}

Text ReadFileNameOption(RuleContext& ctx) { return ExpandFileNameHere(ctx, ctx.args->Value()); }

bool ReadConditionOption(RuleContext& ctx) { return ctx.args->Condition(); }

bool ReadAddressingOption(RuleContext& ctx, const Text& name, Text& from, Text& to, FtnAddress& orig,
                          FtnAddress& dest, WrittenCharset& into) {
  if (name == "FROM") {
    from = ReadHeaderTextOption(ctx, into);
  } else if (name == "TO") {
    to = ReadHeaderTextOption(ctx, into);
  } else if (name == "ORIG") {
    orig = ParseAddress(ReadTextOption(ctx));
  } else if (name == "DEST") {
    dest = ParseAddress(ReadTextOption(ctx));
  } else {
    return false;
  }
  return true;
}

void ReadOptionList(RuleContext& ctx, const std::function<bool(const Text&)>& handle,
                    const std::function<std::string(const Text&)>& unknownOption) {
  Text name;
  // Options are handled in the order written, so those before an unknown name have already been
  // read when the error is thrown.
  while (ctx.args->NextOption(name))
    if (!handle(name)) throw FatalError(unknownOption(name));
}

void AddCopyOptionSyntax(std::vector<OptionSyntax>& options) {
  // These names have to agree with the ones compared in ReadAddressingOption and ReadCopyOption.
  for (std::string_view name : {"FROM", "TO", "ORIG", "DEST", "SUBJECT", "SUBJ", "HEADER", "HEAD", "FOOTER", "FOOT", "AREA"})
    options.push_back({name, CommandArg::Kind::Value});
  options.push_back({"BODY", CommandArg::Kind::Condition});
  for (const AttributeOption& option : kAttributeOptions) options.push_back({option.name, CommandArg::Kind::Condition});
}

std::unique_ptr<MessageArea> OpenTargetArea(RunState& run, const Text& tag, const std::string& failText) {
  AreaSpec spec = AreaSpecOf(run, tag);
  std::unique_ptr<MessageArea> target;
  // A failed open may still leave an object in `target`, so it is disposed of before the error is
  // thrown.
  if (!OpenOrCreateAreaSpec(spec, run.Bases, target, FindArea(run, tag).limits)) {
    DisposeArea(target);
    throw FatalError(failText);
  }
  return target;
}

void StartMessage(RunState& run, MessageArea& target, const Text& tag) {
  target.SetAreaKind(MailKindOf(AreaKindOf(run, tag)));
  target.NewMessage();
}

void SetDateNow(MessageArea& target) {
  // Date and time come from a single reading: with two, a message made at midnight could get the
  // old date with the new time.
  std::uint32_t now = NowPacked();
  target.SetDate(PackedDateText(now));
  target.SetTime(PackedTimeText(now));
}

// With own addresses 2:280/5 (primary) and 1:100/2, a foreign `orig` and a `dest` in zone 1 give
// 1:100/2, while a `dest` in zone 3 gives 2:280/5. The first own address in the zone is taken.
FtnAddress MsgIdAddress(const RunState& run, const FtnAddress& orig, const FtnAddress& dest) {
  const AddressList& own = run.Addresses;
  if (!own.HasPrimary() || own.Contains(orig)) return orig;
  for (const FtnAddress& aka : own.entries)
    if (aka.zone == dest.zone) return aka;
  return own.Primary();
}

Text NewMsgIdLine(RunState& run, const FtnAddress& orig, const FtnAddress& dest) {
  const std::uint32_t serial = NextMsgIdSerial(run);
  // Eight digits and the terminating NUL fill the buffer exactly; a 32-bit serial never needs
  // more. Serial 0x1a2b is written as 00001a2b.
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(serial));
  return "\x01MSGID: " + FormatAddress(MsgIdAddress(run, orig, dest)) + " " + hex;
}

void SetHeaderFields(MessageArea& target, const Text& from, const Text& to, const FtnAddress& orig,
                     const FtnAddress& dest, const Text& subject, const Text& msgIdLine) {
  target.SetFrom(from);
  target.SetTo(to);
  if (!msgIdLine.empty()) target.WriteKludge(msgIdLine);
  target.SetOrig(orig);
  target.SetDest(dest);
  target.SetSubject(subject);
  SetDateNow(target);
}

namespace {

// The state key of an area is worked out once per tag and kept with the unconfirmed saves for
// later messages.
const std::string& TargetStateKey(RunState& run, UnconfirmedSaves& unconfirmed, const Text& tag) {
  auto& keys = unconfirmed.targetKeys;
  auto it = keys.find(tag.str());
  if (it == keys.end()) it = keys.emplace(tag.str(), AreaStateKey(FindArea(run, tag))).first;
  return it->second;
}

// `compose` run on `target` and the message saved; or, when an interrupted
// run saved this same message there and the state never confirmed it, that
// one taken as this save, and nothing saved (what was composed goes with the
// next message). `abandon` releases the target after a failure.
std::optional<SavedBefore> SaveOnce(RunState& run, const Text& tag, MessageArea& target,
                                    const std::function<void(MessageArea&)>& compose,
                                    const std::function<void()>& abandon) {
  UnconfirmedSaves* unconfirmed = RunUnconfirmedSaves(run);
  // `key` stays null when the run has no unconfirmed saves to consult; the message is then
  // composed and saved directly.
  const std::string* key = unconfirmed != nullptr ? &TargetStateKey(run, *unconfirmed, tag) : nullptr;
  try {
    // The fingerprint is taken only when this target may already hold the message. The wrapper
    // sits between `compose` and the target, and its result is what Take looks up.
    if (key != nullptr && unconfirmed->MayBeSavedBefore(*key, target)) {
      FingerprintingArea composing(target);
      compose(composing);
      if (std::optional<SavedBefore> before = unconfirmed->Take(*key, composing.Composed())) {
        run.Bases.commits.DeferCommitOfChanges(target);  // durable before a source it stands for goes
        return before;
      }
    } else {
      compose(target);
    }
    // The save is noted before SaveNew, so that an interruption between the two leaves a trace for
    // the next run. Failing to note it gives a warning and the message is still saved.
    if (key != nullptr && !unconfirmed->BeforeSave(*key, target))
      ReportWarning(run, "WARNING: Unable to keep the saves into " + tag.str() + " in " + run.State()->FileName());
  } catch (...) {
    abandon();
    throw;
  }
  // SaveNew returns 0 on success. The purged count is added before the result is tested, so
  // messages purged by a save that then failed are counted as well.
  const bool saved = target.SaveNew() == 0;
  run.Report.Counters.Deleted += target.TakePurgedCount();  // the base made room for it
  if (!saved) {
    abandon();
    throw FatalError("Unable to write message!");
  }
  if (run.Sync) run.Bases.commits.DeferCommitOfChanges(target);
  return std::nullopt;
}

}  // namespace

void ComposeAndSave(RunState& run, const Text& tag, std::unique_ptr<MessageArea>& target,
                    const std::function<void(MessageArea&)>& compose, const std::string& closeFailText,
                    std::optional<SavedBefore>* before) {
  std::optional<SavedBefore> found = SaveOnce(run, tag, *target, compose, [&target] { DisposeArea(target); });
  if (before != nullptr) *before = std::move(found);
  // The close comes first in the condition, so the area is closed even when `closeFailText` is
  // empty and a failure is to be ignored.
  if (!CloseAreaSpec(target) && !closeFailText.empty()) throw FatalError(closeFailText);
}

std::int32_t WriteNewMessage(RunState& run, const Text& tag, const std::string& openFailText,
                             const std::function<void(MessageArea&)>& compose, const std::string& closeFailText,
                             std::optional<SavedBefore>* before) {
  if (run.KeptTargets == nullptr) {
    std::unique_ptr<MessageArea> target = OpenTargetArea(run, tag, openFailText);
    ComposeAndSave(run, tag, target, compose, closeFailText, before);
    return 0;
  }
  const AreaSpec spec = AreaSpecOf(run, tag);
  TargetAreas& kept = *run.KeptTargets;
  MessageArea& target = kept.Open(spec, FindArea(run, tag).limits, openFailText, closeFailText);
  std::optional<SavedBefore> found = SaveOnce(run, tag, target, compose, [&] { kept.Abandon(spec); });
  // For a message taken over, nothing was stored now, so the number comes from the earlier save.
  // It has to be read before `found` is moved from on the next line.
  const std::int32_t number = found ? found->number : target.GetMsgNum();  // a saved message is the target's current one
  if (before != nullptr) *before = std::move(found);
  return number;
}

bool TargetHolds(RunState& run, const Text& tag, std::int32_t number, const Text& msgId,
                 const std::string& openFailText, const std::string& closeFailText) {
  // WriteNewMessage returns 0 outside a scan, so such a number is answered with false without
  // opening the area.
  if (run.KeptTargets == nullptr || number <= 0 || msgId.empty()) return false;
  MessageArea& target =
      run.KeptTargets->Open(AreaSpecOf(run, tag), FindArea(run, tag).limits, openFailText, closeFailText);
  target.SeekFrom(number);
  if (!target.Found()) return false;
  target.ReadMessage();
  // Finding a message is not enough: it must be readable, carry exactly this number, not be marked
  // deleted, and have the same MSGID, since a number alone does not prove it is the same message.
  return target.ReadError() == 0 && target.GetMsgNum() == number && !target.Has(Flag::Deleted) && FindMsgId(target) == msgId;
}

}  // namespace ossmek
