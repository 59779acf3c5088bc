/*
 * Works out whether a script condition holds for the current message, area and time.
 * EvaluateCondition joins the terms; EvaluateTerm raises what stands in a term's way and sets the
 * script line, then TermValue does the comparing, calling back into the first two for negated
 * terms and groups. Header fields and the calendar time are kept in the script state, so later
 * tests reuse the first reading.
 */
#include "rules/conditions.h"

#include <string>
#include <string_view>

#include "area/run_charsets.h"
#include "area/run_state.h"
#include "area/text_utils.h"
#include "platform/clock.h"
#include "platform/directory.h"
#include "platform/errors.h"
#include "rules/control_lines.h"
#include "rules/duplicates.h"
#include "rules/known_words.h"
#include "rules/message_charset.h"
#include "rules/expander.h"
#include "rules/message_charset.h"
#include "rules/message_facts.h"
#include "rules/message_rank.h"
#include "rules/origin_address.h"
#include "rules/rules_caches.h"
#include "rules/run_program.h"
#include "rules/script_parser.h"
#include "rules/text_operators.h"

namespace ossmek {

namespace {

// A field of the current message as text tests read it: UTF-8.
Text Decoded(RuleContext& ctx, const Text& bytes) {
  if (IsAscii(bytes.view())) return bytes;
  return Text(DecodeToUtf8(bytes.view(), MessageCharset(ctx.state, *ctx.area, ctx.tag)));
}

// A text test of a field: ASCII as it is, anything else decoded first.
bool FieldTest(RuleContext& ctx, const Text& bytes, const TextOpNode& op) {
  if (IsAscii(bytes.view())) return TextTest(ctx.state, bytes, op);
  return TextTest(ctx.state, Decoded(ctx, bytes), op);
}

// FROM, TO and SUBJECT, decoded and put in the form tests compare once per
// rules run: scripts test them often.
const Text& HeaderField(RuleContext& ctx, TermKind kind) {
  // The memo is keyed by run and area but not by message, so a field stays as first read until
  // RulesRuns or the area changes.
  ScriptState::HeaderFieldMemo& memo = ctx.state.Script.CurrentFields;
  // Outside a rules run (run 0) nothing is kept.
  if (memo.run != ctx.state.Script.RulesRuns || memo.area != ctx.area || ctx.state.Script.RulesRuns == 0) {
    memo.run = ctx.state.Script.RulesRuns;
    memo.area = ctx.area;
    // All three go stale together, yet each is read again only when asked for: a script that tests
    // only SUBJECT fills index 2 and leaves 0 and 1 unread.
    memo.read[0] = memo.read[1] = memo.read[2] = false;
  }
  const int index = kind == TermKind::From ? 0 : kind == TermKind::To ? 1 : 2;
  if (!memo.read[index]) {
    const Text bytes = index == 0 ? ctx.area->GetFrom() : index == 1 ? ctx.area->GetTo() : ctx.area->GetSubject();
    if (IsAscii(bytes.view())) {
      memo.fields[index].clear();  // keeps the storage of earlier runs
      memo.fields[index].append(bytes.view());
    } else {
      memo.fields[index] = ComparisonText(Decoded(ctx, bytes));
    }
    memo.read[index] = true;
  }
  return memo.fields[index];
}

// A variable's value (the environment, the command line, a list line): operator text.
Text DecodedValue(const RunState& state, const Text& bytes) {
  // The charset is chosen from the bytes and the run's state, not from the current message, so
  // this works with no message at hand.
  if (IsAscii(bytes.view())) return bytes;
  return Text(DecodeToUtf8(bytes.view(), OperatorTextCharset(state, bytes.view())));
}

// The local time of the run, read at its first calendar test: every message
// of a run that passes midnight is tested against the same day.
const LocalTime& CalendarTime(RunState& state) {
  if (!state.Script.CalendarTime) state.Script.CalendarTime = Now();
  return *state.Script.CalendarTime;
}

std::uint32_t CalendarValue(RunState& state, TermKind kind) {
  const LocalTime& now = CalendarTime(state);
  switch (kind) {
    // Day 0 becomes 7 and the others keep their number: 0 gives 7, 3 gives 3.
    case TermKind::Weekday: return now.dayOfWeek == 0 ? 7 : static_cast<std::uint32_t>(now.dayOfWeek);
    case TermKind::MonthDay: return static_cast<std::uint32_t>(now.day);
    case TermKind::Month: return static_cast<std::uint32_t>(now.month);
    default: return static_cast<std::uint32_t>(now.hour);
  }
}

bool InRange(std::uint16_t value, const AddressRange& range) {
  return value >= range.low && value <= range.high;
}

// Lists the kinds whose case in TermValue uses the area without a null check. A new kind that does
// so must be added here, or it would follow a null pointer when no message is current.
bool NeedsMessage(TermKind kind) {
  switch (kind) {
    case TermKind::Subject: case TermKind::From: case TermKind::To: case TermKind::MsgId:
    case TermKind::ReplyTo: case TermKind::Kludge: case TermKind::IsDeleted: case TermKind::Flag:
    case TermKind::Origin: case TermKind::Dest: case TermKind::Text: case TermKind::Kludges:
    case TermKind::Age: case TermKind::Size: case TermKind::Rank:
      return true;
    default:
      return false;
  }
}

bool EvaluateTerm(RuleContext& ctx, const TermNode& term);

// What a term compares, once it has been read whole.
bool TermValue(RuleContext& ctx, const TermNode& term) {
  MessageArea* area = ctx.area;
  switch (term.kind) {
    case TermKind::Fault: return false;
    case TermKind::Constant: return term.constant;
    case TermKind::Not: return !EvaluateTerm(ctx, *term.inner);
    case TermKind::Group: return EvaluateCondition(ctx, *term.group);
    case TermKind::Variable:
      return TextTest(ctx.state, DecodedValue(ctx.state, ValueOf(ctx.state, term.value).text), term.text);
    case TermKind::Subject:
    case TermKind::From:
    // These fields come from HeaderField already in comparison form, hence ComparedTextTest rather
    // than TextTest.
    case TermKind::To: return ComparedTextTest(ctx.state, HeaderField(ctx, term.kind), term.text);
    case TermKind::MsgId: return FieldTest(ctx, FindMsgId(ctx.state, *area), term.text);
    case TermKind::ReplyTo: return FieldTest(ctx, FindReplyId(ctx.state, *area), term.text);
    case TermKind::Kludge: {
      const Text name = ValueOf(ctx.state, term.value).text;
      // The byte 1 that opens a control line is added here, so the script gives the name without
      // it.
      return FieldTest(ctx, FindKludge(ctx.state, *area, "\x01" + name), term.text);
    }
    case TermKind::Exists:
      return EntryExists(ExpandFileNameHere(ctx, ValueOf(ctx.state, term.value)));
    case TermKind::IsDupe: return IsDuplicate(ctx);
    // A DELETEMSG of this run counts at once, though the scan deletes later.
    case TermKind::IsDeleted: return ctx.state.Script.CurrentMessageDeleted || area->Has(Flag::Deleted);
    case TermKind::Flag: return area->Has(term.flag);
    case TermKind::AreaKind: return AreaKindOf(ctx.state, ctx.tag) == term.areaKind;
    case TermKind::Origin: return AddressMatches(ctx.state, OriginAddress(ctx.state, *area), term.address);
    case TermKind::Dest: return AddressMatches(ctx.state, area->GetDest(), term.address);
    case TermKind::Area: return TextTest(ctx.state, ctx.tag, term.text);
    case TermKind::Text:
    case TermKind::Kludges: {
      const Charset& charset = MessageCharset(ctx.state, *area, ctx.tag);
      const MessageLines& lines = LinesOf(FactsOf(ctx.state), *area);
      return LinesTest(ctx.state, term.kind == TermKind::Text ? lines.body : lines.controls, charset, term.text);
    }
    case TermKind::Age: return NumberTest(AgeForRules(ctx.state, FactsOf(ctx.state), *area, ctx.tag), term.number);
    case TermKind::Size: return NumberTest(static_cast<std::uint32_t>(TextSizeOf(FactsOf(ctx.state), *area)), term.number);
    case TermKind::Run: return RunTerm(ctx, *term.run);
    case TermKind::Rank: return NumberTest(RankOf(ctx.state.Script.ScanRanks, *area), term.number);
    case TermKind::Weekday:
    case TermKind::MonthDay:
    case TermKind::Month:
    case TermKind::Hour: return NumberTest(CalendarValue(ctx.state, term.kind), term.number);
  }
  return false;
}

bool EvaluateTerm(RuleContext& ctx, const TermNode& term) {
  // Comes before any parse fault of the term, and lets the code below use the area freely for
  // these kinds. A wordLine of 0 keeps the line already set.
  if (NeedsMessage(term.kind) && ctx.area == nullptr) {
    if (term.wordLine != 0) ctx.state.Script.ScriptLineNumber = term.wordLine;
    throw FatalError("Attempt to test " + term.word.str() + " with no current message");
  }
  if (term.kind == TermKind::Run && term.run->programRead) CheckProgramSource(ctx.state, *term.run);
  if (term.kind == TermKind::Not || term.kind == TermKind::Group) {
    // The inner terms are worked out before this term's own fault is raised, so a fault inside a
    // group shows before the group's own.
    const bool value = TermValue(ctx, term);
    if (term.broken) term.broken.Raise(ctx.state);
    return value;
  }
  if (term.broken) term.broken.Raise(ctx.state);
  // Set last, so that an error raised while comparing names the term's line; 0 leaves the line as
  // it stands.
  if (term.line != 0) ctx.state.Script.ScriptLineNumber = term.line;
  return TermValue(ctx, term);
}

}  // namespace

// Joins strictly from left to right, with no operator binding tighter than another: true OR true
// AND false becomes true AND false, so false.
bool EvaluateCondition(RuleContext& ctx, const ConditionNode& condition) {
  bool value = false;
  for (const ConditionNode::Part& part : condition.parts) {
    // Each term is evaluated even when the result is settled, as in false AND x: its faults must
    // show, and a RUN term still goes to RunTerm. Moving the call into the joins would let && and
    // || skip it.
    const bool term = EvaluateTerm(ctx, part.term);
    switch (part.join) {
      case ConditionNode::Join::None: value = term; break;
      case ConditionNode::Join::And: value = value && term; break;
      case ConditionNode::Join::Or: value = value || term; break;
      case ConditionNode::Join::Xor: value = value != term; break;
    }
  }
  // Comes after the parts, so a fault in one of them is raised before the condition's own.
  if (condition.broken) condition.broken.Raise(ctx.state);
  return value;
}

bool AddressMatches(RunState& state, const FtnAddress& address, const AddressPatternNode& pattern) {
  if (pattern.me) return state.Addresses.Contains(address);
  if (pattern.listed) {
    // Without a list every node would be unlisted: a bounce of the unlisted would answer all mail.
    if (state.Nodelists.empty()) throw FatalError("No NODELIST line for IN NODELIST");
    return state.Nodelists.IsListedUp(address);
  }
  // All four parts must fit: with zone 2 to 2, net 240 to 240, node 0 to 65535 and point 0 to 0,
  // 2:240/5 matches but 2:240/5.1 does not.
  return InRange(address.zone, pattern.zone) && InRange(address.net, pattern.net) &&
         InRange(address.node, pattern.node) && InRange(address.point, pattern.point);
}

bool EntryExists(const Text& name) { return !FindFiles(name.view(), true).empty(); }

}  // namespace ossmek
