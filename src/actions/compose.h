// What FORWARD, BOUNCE and POST share: reading their option lists, the
// attributes they copy, and writing a new message into a second area object
// that is saved once, complete, or not at all.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "actions/message_charsets.h"
#include "actions/unconfirmed_saves.h"
#include "area/ftn_address.h"
#include "area/message_area.h"
#include "area/run_state.h"
#include "area/text.h"
#include "rules/rule_context.h"

namespace ossmek {

struct Attributes {
  bool Local = false, Crash = false, KillSent = false, FileAttach = false;
  bool ReturnReceiptRequest = false, AuditRequest = false, IsReturnReceipt = false;
  bool FileRequest = false, Received = false, Private = false;
};

Attributes AttributesOf(MessageArea& message);
// The ten flags, set in the composing order.
void ApplyAttributes(MessageArea& target, const Attributes& attributes);
// LOCAL, CRASH, ... FREQ/FILEREQ: reads the condition into the attribute.
// False when `name` is no attribute option (nothing read).
bool ReadAttributeOption(RuleContext& ctx, const Text& name, Attributes& attributes);

// FROM, TO, ORIG and DEST, which every message-writing action takes alike.
// False when `name` is none of them (nothing read). FROM and TO are made in
// `into`, the charset of the message they are for.
bool ReadAddressingOption(RuleContext& ctx, const Text& name, Text& from, Text& to, FtnAddress& orig,
                          FtnAddress& dest, WrittenCharset& into);

// Option values: a value expanded as text, as a file name, or a condition.
Text ReadTextOption(RuleContext& ctx);
// A text option that becomes a header field of a message in `into`'s charset.
Text ReadHeaderTextOption(RuleContext& ctx, WrittenCharset& into);
Text ReadFileNameOption(RuleContext& ctx);
bool ReadConditionOption(RuleContext& ctx);

// The option names ReadCopyOption takes, for the parser: FROM, TO, ORIG,
// DEST, SUBJECT/SUBJ, HEADER/HEAD, FOOTER/FOOT, AREA, BODY, the attributes.
void AddCopyOptionSyntax(std::vector<OptionSyntax>& options);

// "( name=value ... )", as parsed into ctx.args: `handle` reads the value of
// one option and returns false for a name it does not know, which ends the
// run with `unknownOption(name)`.
void ReadOptionList(RuleContext& ctx, const std::function<bool(const Text&)>& handle,
                    const std::function<std::string(const Text&)>& unknownOption);

// Opens (creating when missing) the area of `tag`; FatalError(failText) when
// that fails. The area table's own fatal error covers an unknown tag.
std::unique_ptr<MessageArea> OpenTargetArea(RunState& run, const Text& tag, const std::string& failText);

// SetAreaKind from the area's kind, then NewMessage.
void StartMessage(RunState& run, MessageArea& target, const Text& tag);
// SetDate and SetTime from one reading of the clock.
void SetDateNow(MessageArea& target);
// The address a new message's MSGID names: always one of this system's
// (a MSGID says which system made the message, and a copy is made here).
// `orig` when it is one of them, else the AKA in the zone of `dest`, else
// the primary; `orig` only when no address is configured.
FtnAddress MsgIdAddress(const RunState& run, const FtnAddress& orig, const FtnAddress& dest);
// "^AMSGID: <address> <serial>" for a new message, the address by
// MsgIdAddress, with the serial of NextMsgIdSerial (8 hex digits; it repeats
// after eight years).
Text NewMsgIdLine(RunState& run, const FtnAddress& orig, const FtnAddress& dest);
// The header fields in the composing order, dated now. A non-empty
// `msgIdLine` comes first among the control lines; Orig and Dest follow
// before any other text, since they may add control lines.
void SetHeaderFields(MessageArea& target, const Text& from, const Text& to, const FtnAddress& orig,
                     const FtnAddress& dest, const Text& subject, const Text& msgIdLine);

// Runs `compose` on the target (of area `tag`); when it throws, the
// composed message is abandoned (the object released, nothing saved) and the
// error goes on. Then SaveNew ("Unable to write message!") and
// CloseAreaSpec; a failed close ends the run with `closeFailText` unless that
// is empty. Messages the base purged to make room count as deleted. When an
// interrupted run saved that same message there and the state never
// confirmed it (unconfirmed_saves.h), nothing is saved and `before`, when
// given, tells that message.
void ComposeAndSave(RunState& run, const Text& tag, std::unique_ptr<MessageArea>& target,
                    const std::function<void(MessageArea&)>& compose, const std::string& closeFailText,
                    std::optional<SavedBefore>* before = nullptr);

// One new message in the area of `tag`: OpenTargetArea (with
// `openFailText`), then ComposeAndSave. During a scan the area stays open
// for the scan's later messages and is closed when its walk ends; a message
// whose composing or saving failed releases it there and then, as above.
// The number the message was stored under, or that of the message taken
// over (0 outside a scan).
std::int32_t WriteNewMessage(RunState& run, const Text& tag, const std::string& openFailText,
                             const std::function<void(MessageArea&)>& compose, const std::string& closeFailText,
                             std::optional<SavedBefore>* before = nullptr);
// During a scan: whether the area of `tag` holds under `number` a message
// of that MSGID.
bool TargetHolds(RunState& run, const Text& tag, std::int32_t number, const Text& msgId,
                 const std::string& openFailText, const std::string& closeFailText);

}  // namespace ossmek
