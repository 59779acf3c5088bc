#include "rules/conditions.h"

#include <optional>
#include <string>
#include <string_view>

#include "area/area_table.h"
#include "area/run_charsets.h"
#include "area/run_state.h"
#include "area/text_utils.h"
#include "platform/directory.h"
#include "platform/errors.h"
#include "rules/control_lines.h"
#include "rules/duplicates.h"
#include "rules/known_words.h"
#include "rules/message_charset.h"
#include "rules/expander.h"
#include "rules/message_facts.h"
#include "rules/origin_address.h"
#include "rules/run_program.h"
#include "rules/text_operators.h"

namespace ossmek {

namespace {

constexpr AddressRange kAnyRange{0, 65535};

MessageArea& CurrentMessage(RuleContext& ctx, const Text& word) {
  if (ctx.area == nullptr)
    throw FatalError("Attempt to test " + word.str() + " with no current message");
  return *ctx.area;
}

// A field of the current message as text tests read it: UTF-8.
Text Decoded(RuleContext& ctx, Text bytes) {
  if (IsAscii(bytes.view())) return bytes;
  return Text(DecodeToUtf8(bytes.view(), MessageCharset(ctx.state, *ctx.area, ctx.tag)));
}

// A variable's value (the environment, the command line, a list line): operator text.
Text DecodedValue(const RunState& state, Text bytes) {
  if (IsAscii(bytes.view())) return bytes;
  return Text(DecodeToUtf8(bytes.view(), OperatorTextCharset(state, bytes.view())));
}

struct FlagWord {
  std::string_view word;
  Flag flag;
};

constexpr FlagWord kFlagWords[] = {
    {"ISLOCAL", Flag::Local},
    {"ISCRASH", Flag::Crash},
    {"ISKILLSENT", Flag::KillSent},
    {"ISSENT", Flag::Sent},
    {"ISFATTACH", Flag::FileAttach},
    {"ISREQRCT", Flag::ReturnReceiptRequest},
    {"ISREQAUD", Flag::AuditRequest},
    {"ISFILEREQ", Flag::FileRequest},
    {"ISFREQ", Flag::FileRequest},
    {"ISRCVD", Flag::Received},
    {"ISPRIV", Flag::Private},
    {"ISECHOED", Flag::Echoed},
};

struct AreaKindWord {
  std::string_view word;
  AreaKind kind;
};

constexpr AreaKindWord kAreaKindWords[] = {
    {"ISECHOMAIL", kKindEcho},
    {"ISNETMAIL", kKindNet},
    {"ISBADAREA", kKindBad},
    {"ISDUPEAREA", kKindDupe},
};

bool InRange(std::uint16_t value, const AddressRange& range) {
  return value >= range.low && value <= range.high;
}

// After a zone or net range: "*<sep>" is consumed whole; a lone '*' stays to be
// read again as the next range; otherwise the separator must follow.
void ReadSeparator(ScriptReader& reader, char separator) {
  if (reader.Current() == '*' && reader.Next() == separator) {
    reader.Advance(2);
  } else if (reader.Current() != '*') {
    reader.Expect(std::string_view(&separator, 1));
  }
}

AddressRange ReadPointRange(ScriptReader& reader) {
  AddressRange point = ReadRange(reader);
  if (reader.Current() == '*') reader.Advance(1);
  return point;
}

struct AddressPattern {
  AddressRange zone, net, node, point;
};

AddressPattern ParseAddressPattern(ScriptReader& reader) {
  AddressPattern pattern;
  pattern.zone = ReadRange(reader);
  ReadSeparator(reader, ':');
  pattern.net = ReadRange(reader);
  ReadSeparator(reader, '/');
  pattern.node = ReadRange(reader);

  pattern.point = AddressRange{0, 0};
  if (reader.Current() == '*' && reader.Next() == '.') {
    reader.Advance(2);
    pattern.point = ReadPointRange(reader);
  } else if (reader.Current() == '*') {
    reader.Advance(1);
    pattern.point = kAnyRange;
  } else if (reader.Current() == '.') {
    reader.Advance(1);
    pattern.point = ReadPointRange(reader);
  }
  return pattern;
}

// A pattern read whole before is taken from the kept readings; a faulty one
// is never kept, so every run meets its error where it reads it.
AddressPattern ReadAddressPattern(ScriptReader& reader) {
  if (const ScriptReader::KeptNumbers* kept = reader.KeptReading()) {
    const ScriptReader::KeptNumbers& n = *kept;
    return {{n[0], n[1]}, {n[2], n[3]}, {n[4], n[5]}, {n[6], n[7]}};
  }
  const std::size_t start = reader.Offset();
  const std::uint16_t startLine = reader.State().Script.ScriptLineNumber;
  const AddressPattern p = ParseAddressPattern(reader);
  reader.KeepReading(start, startLine,
                     {p.zone.low, p.zone.high, p.net.low, p.net.high, p.node.low, p.node.high, p.point.low,
                      p.point.high});
  return p;
}

// AREA, TEXT, KLUDGES, AGE, SIZE and RUN, or nothing for another word.
std::optional<bool> EvalMessageWideTerm(RuleContext& ctx, const Text& word) {
  if (word == "AREA") return TextTest(ctx.state, ctx.tag, ctx.reader);
  if (word == "TEXT" || word == "KLUDGES") {
    MessageArea& area = CurrentMessage(ctx, word);
    const Charset& charset = MessageCharset(ctx.state, area, ctx.tag);
    const MessageLines& lines = LinesOf(area);
    return LinesTest(ctx.state, word == "TEXT" ? lines.body : lines.controls, charset, ctx.reader);
  }
  if (word == "AGE") {
    MessageArea& area = CurrentMessage(ctx, word);
    return NumberTest(AgeForRules(ctx.state, area, ctx.tag), ctx.reader);
  }
  if (word == "SIZE") return NumberTest(static_cast<std::uint32_t>(TextSizeOf(CurrentMessage(ctx, word))), ctx.reader);
  if (word == "RUN") return RunTerm(ctx);
  return std::nullopt;
}

}  // namespace

bool EvalCondition(RuleContext& ctx) {
  bool value = EvalTerm(ctx);
  for (;;) {
    const Text& word = ctx.reader.PeekToken();
    const bool isAnd = word == "AND", isOr = word == "OR";
    if (!isAnd && !isOr && word != "XOR") return value;
    ctx.reader.ReadToken();
    const bool term = EvalTerm(ctx);  // always evaluated: it moves the reader on
    if (isAnd) value = value && term;
    else if (isOr) value = value || term;
    else value = value != term;
  }
}

bool EvalTerm(RuleContext& ctx) {
  ScriptReader& reader = ctx.reader;
  ScriptReader::NestingGuard guard(reader);
  reader.SkipBlanks();
  if (reader.Current() == '(') {
    reader.Advance(1);
    const bool value = EvalCondition(ctx);
    reader.Expect(")");
    return value;
  }
  if (reader.Current() == '$' || reader.Current() == '%') {
    const Text value = reader.ReadValue().text;  // the variable's value
    return TextTest(ctx.state, DecodedValue(ctx.state, value), reader);
  }

  const Text& word = reader.ReadToken();  // no other read before its last use
  if (word == "NOT") return !EvalTerm(ctx);
  if (word == "TRUE" || word == "ON" || word == "YES") return true;
  if (word == "FALSE" || word == "OFF" || word == "NO") return false;
  if (word == "SUBJECT") return TextTest(ctx.state, Decoded(ctx, CurrentMessage(ctx, word).GetSubject()), reader);
  if (word == "FROM") return TextTest(ctx.state, Decoded(ctx, CurrentMessage(ctx, word).GetFrom()), reader);
  if (word == "TO") return TextTest(ctx.state, Decoded(ctx, CurrentMessage(ctx, word).GetTo()), reader);
  if (word == "MSGID") return TextTest(ctx.state, Decoded(ctx, FindMsgId(CurrentMessage(ctx, word))), reader);
  if (word == "REPLYTO") return TextTest(ctx.state, Decoded(ctx, FindReplyId(CurrentMessage(ctx, word))), reader);
  if (word == "KLUDGE") {
    MessageArea& area = CurrentMessage(ctx, word);
    const Text name = reader.ReadValue().text;
    return TextTest(ctx.state, Decoded(ctx, FindKludge(area, "\x01" + name)), reader);
  }
  if (word == "EXISTS") return EntryExists(ExpandFileName(ctx.state, reader.ReadValue(), ctx.tag, ctx.area));
  if (word == "ISDUPE") return IsDuplicate(ctx);
  if (word == "ISDELETED") {
    // A DELETEMSG of this run counts at once, though the scan deletes later.
    MessageArea& message = CurrentMessage(ctx, word);
    return ctx.state.Script.CurrentMessageDeleted || message.Has(Flag::Deleted);
  }
  for (const FlagWord& flag : kFlagWords)
    if (word == flag.word) return CurrentMessage(ctx, word).Has(flag.flag);
  for (const AreaKindWord& kind : kAreaKindWords)
    if (word == kind.word) return AreaKindOf(ctx.state, ctx.tag) == kind.kind;
  if (word == "SOURCE" || word == "ORIG" || word == "ORIGIN" || word == "ORIGINATING")
    return AddressTest(ctx.state, OriginAddress(ctx.state, CurrentMessage(ctx, word)), reader);
  if (word == "DEST") return AddressTest(ctx.state, CurrentMessage(ctx, word).GetDest(), reader);
  if (const std::optional<bool> value = EvalMessageWideTerm(ctx, word)) return *value;
  SuggestKnownWord(ctx.state, word, ConditionWords());
  throw FatalError("Unknown variable - " + word.str());
}

bool AddressTest(RunState& state, const FtnAddress& address, ScriptReader& reader) {
  reader.SkipBlanks();
  if (reader.PeekToken() == "@ME@") {
    reader.ReadToken();
    return state.Addresses.Contains(address);
  }
  const AddressPattern pattern = ReadAddressPattern(reader);
  return InRange(address.zone, pattern.zone) && InRange(address.net, pattern.net) &&
         InRange(address.node, pattern.node) && InRange(address.point, pattern.point);
}

AddressRange ReadRange(ScriptReader& reader) {
  if (reader.Current() == '*') return kAnyRange;  // the caller consumes the '*'
  AddressRange range;
  if (reader.Current() == '-') {
    reader.Advance(1);
    range.low = 0;
    range.high = reader.ReadNumber();
  } else {
    range.low = reader.ReadNumber();
    range.high = range.low;
    if (reader.Current() == '-') {
      reader.Advance(1);
      range.high = IsAsciiDigit(reader.Current()) ? reader.ReadNumber() : 65535;
    }
  }
  if (range.high < range.low) throw FatalError("Lower Bound exceeds upper bound");
  return range;
}

bool EntryExists(const Text& name) { return !FindFiles(name.view(), true).empty(); }

}  // namespace ossmek
