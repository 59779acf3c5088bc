#include "rules/expander.h"

#include <bitset>
#include <cstdint>
#include <functional>
#include <random>
#include <string>

#include "area/charset.h"
#include "area/date_time.h"
#include "area/ftn_address.h"
#include "area/run_charsets.h"
#include "area/text_utils.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "rules/conditions.h"
#include "rules/control_lines.h"
#include "rules/message_charset.h"
#include "rules/message_facts.h"
#include "rules/origin_address.h"
#include "rules/rules_caches.h"
#include "rules/rule_context.h"
#include "rules/script_parser.h"
#include "rules/script_reader.h"

namespace ossmek {

namespace {

// The output of one expansion. It remembers which bytes strangers
// contributed (the current message, a list line): those are made harmless,
// the operator's own text is kept as written. It also remembers which bytes
// are in the message's charset.
class Output {
 public:
  explicit Output(bool fileName) : fileName_(fileName) {}

  void Append(std::string_view s) { text_.append(s); }
  void Append(char c) { text_ += c; }
  void AppendFromMessage(std::string_view s) { AppendStrangers(s, true); }
  void AppendListLine(std::string_view s) { AppendStrangers(s, false); }

  Text Finish() const {
    Text result = text_;
    for (std::size_t i = 0; i < text_.size(); ++i)
      if (stranger_.test(i) && IsControlByte(text_[i])) result[i] = ' ';
    return result;
  }

  // The finished text as a file name: what strangers contributed keeps only
  // letters, digits and "._-", so that it cannot add a directory, a drive, a
  // wildcard, an option dash or a format character; a run of dots is no
  // parent step either. `charsetOf` tells how the message's bytes, or else
  // the operator's, are to be read to find letters.
  Text FinishFileName(const std::function<const Charset&(bool fromMessage)>& charsetOf) const {
    std::string name;
    for (std::size_t i = 0; i < text_.size();) {
      if (!stranger_.test(i)) {
        name += text_[i++];
        continue;
      }
      const std::size_t length = SafeNameCharLength(i, name, charsetOf);
      if (length == 0) {
        name += '_';
        i += std::max<std::size_t>(1, ForeignCharLength(i, charsetOf));
      } else {
        name.append(text_.view().substr(i, length));
        i += length;
      }
    }
    return Text(name);
  }

  // The finished text as UTF-8: each run of bytes decoded by the charset of
  // where it came from, the operator's text or the message.
  std::string FinishAsUtf8(const Charset& literal, const std::function<const Charset&()>& messageCharset) const {
    const Text bytes = Finish();
    if (IsAscii(bytes.view())) return bytes.str();
    std::string out;
    for (std::size_t start = 0; start < bytes.size();) {
      const bool fromMessage = messageBytes_.test(start);
      std::size_t end = start;
      while (end < bytes.size() && messageBytes_.test(end) == fromMessage) ++end;
      const std::string_view run = bytes.view().substr(start, end - start);
      if (IsAscii(run)) out.append(run);
      else out.append(DecodeToUtf8(run, fromMessage ? messageCharset() : literal));
      start = end;
    }
    return out;
  }

 private:
  void AppendStrangers(std::string_view s, bool fromMessage) {
    // A file-name part that names nothing (or the directory itself) would
    // make the whole name a directory.
    if (fileName_ && (s.empty() || s == ".")) s = "_";
    const std::size_t start = text_.size();
    text_.append(s);
    for (std::size_t i = start; i < text_.size(); ++i) {
      stranger_.set(i);
      messageBytes_.set(i, fromMessage);
    }
  }

  // A control byte from a stranger could end a line, start a control line
  // or steer a terminal wherever the text is written.
  static bool IsControlByte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 32 || byte == 127;
  }

  // How many bytes at `i` (a stranger's) stand in a file name as they are;
  // 0 when the character there becomes "_". `name` is the name so far.
  std::size_t SafeNameCharLength(std::size_t i, const std::string& name,
                                 const std::function<const Charset&(bool fromMessage)>& charsetOf) const {
    const char c = text_[i];
    if (IsAsciiLetter(c) || IsAsciiDigit(c) || c == '_') return 1;
    if (c == '-') return StartsComponent(name) ? 0 : 1;
    if (c == '.') return InDotRun(i) ? 0 : 1;
    if (static_cast<unsigned char>(c) < 0x80) return 0;
    const std::size_t length = ForeignCharLength(i, charsetOf);
    return length != 0 && IsLetterCharacter(text_.view().substr(i, length), charsetOf(messageBytes_.test(i)))
               ? length
               : 0;
  }

  // The bytes of the non-ASCII character at `i`: one in an 8-bit charset, a
  // whole sequence in UTF-8; 0 for a byte that starts no valid sequence.
  std::size_t ForeignCharLength(std::size_t i, const std::function<const Charset&(bool fromMessage)>& charsetOf) const {
    if (static_cast<unsigned char>(text_[i]) < 0x80) return 1;
    if (&charsetOf(messageBytes_.test(i)) != &Utf8Charset()) return 1;
    return Utf8SequenceLength(text_.view().substr(i));
  }

  static bool StartsComponent(const std::string& name) {
    return name.empty() || name.back() == '/' || name.back() == '\\';
  }

  bool InDotRun(std::size_t i) const {
    return (i > 0 && text_[i - 1] == '.') || (i + 1 < text_.size() && text_[i + 1] == '.');
  }

  bool fileName_;
  Text text_;
  std::bitset<Text::kMax + 1> stranger_;
  std::bitset<Text::kMax + 1> messageBytes_;
};

struct Expansion {
  RunState& state;
  const Text& tag;
  MessageArea* area;
  Output& out;
  bool takesEffect = true;
};

void ExpandPieces(Expansion& ex, const ParsedExpandable& parsed);

// The operator's text with its expandables: as the parser read it, or read now.
void ExpandWritten(Expansion& ex, const Text& text, const ParsedExpandable* parsed) {
  if (parsed != nullptr) {
    ExpandPieces(ex, *parsed);
  } else if (text.find('@') == Text::npos) {
    ex.out.Append(text.view());
  } else {
    ExpandPieces(ex, *ParseExpandable(ex.state, text.view()));
  }
}

// A value read from the script: the operator's text is expanded, a
// variable's value goes in as it is.
void ExpandValue(Expansion& ex, const ScriptValue& value) {
  switch (value.source) {
    case ValueSource::Written: ExpandWritten(ex, value.text, value.parsed); return;
    case ValueSource::Variable: ex.out.Append(value.text.view()); return;
    case ValueSource::ListLine: ex.out.AppendListLine(value.text.view()); return;
  }
}

void ExpandValueNode(Expansion& ex, const ValueNode& value) { ExpandValue(ex, ValueOf(ex.state, value)); }

// The expandables read from the clock, each at the moment it is expanded.
struct ClockWord {
  std::string_view name;
  Text (*value)(const LocalTime& now);
};

constexpr ClockWord kClockWords[] = {
    {"HOUR", [](const LocalTime& now) { return TwoDigits(now.hour); }},
    {"MIN", [](const LocalTime& now) { return TwoDigits(now.minute); }},
    {"SEC", [](const LocalTime& now) { return TwoDigits(now.second); }},
    {"DAY", [](const LocalTime& now) { return LongToText(now.day); }},
    {"MONTH", [](const LocalTime& now) { return LongToText(now.month); }},
    {"MON", [](const LocalTime& now) { return MonthAbbrev(now.month); }},
    {"YEAR", [](const LocalTime& now) { return LongToText(now.year); }},
    {"DOW", [](const LocalTime& now) { return DayOfWeekName(now.dayOfWeek); }},
};

void AppendSimple(Expansion& ex, const Text& name) {
  MessageArea* area = ex.area;
  Output& out = ex.out;
  if (name == "FROM") { if (area) out.AppendFromMessage(area->GetFrom()); return; }
  if (name == "TO") { if (area) out.AppendFromMessage(area->GetTo()); return; }
  if (name == "SUBJECT" || name == "SUBJ") { if (area) out.AppendFromMessage(area->GetSubject()); return; }
  if (name == "DATE") { if (area) out.AppendFromMessage(area->GetDate()); return; }
  if (name == "TIME") { if (area) out.AppendFromMessage(area->GetTime()); return; }
  if (name == "MSGID") { if (area) out.AppendFromMessage(FindMsgId(ex.state, *area)); return; }
  if (name == "REPLYTO") { if (area) out.AppendFromMessage(FindReplyId(ex.state, *area)); return; }
  if (name == "ORIG") { if (area) out.AppendFromMessage(FormatAddress(OriginAddress(ex.state, *area))); return; }
  if (name == "DEST") { if (area) out.AppendFromMessage(FormatAddress(area->GetDest())); return; }
  if (name == "MSGNUM") { if (area) out.Append(LongToText(area->GetMsgNum())); return; }
  if (name == "AGE") { if (area) out.Append(LongToText(static_cast<std::int32_t>(AgeForRules(ex.state, FactsOf(ex.state), *area, ex.tag)))); return; }
  if (name == "AREATAG") { out.Append(ex.tag); return; }
  if (name == "PRIMARY") { out.Append(FormatAddress(ex.state.Addresses.Primary())); return; }
  if (name == "EXPANDABLES" || name == "EXPANDABLE") throw FatalError("IDIOT user");

  for (const ClockWord& word : kClockWords) {
    if (name == word.name) {
      out.Append(word.value(Now()));
      return;
    }
  }
  out.Append('@');
  out.Append(name);
  out.Append('@');
}

// @SYSOPOF[address]@: the sysop the nodelists list at the address (an
// expandable such as @ORIG@ inside it is expanded first); nothing when none
// lists it or the text is no address.
void AppendSysopOf(Expansion& ex, const ValueNode& argument) {
  Output addressOut(false);
  Expansion addressEx{ex.state, ex.tag, ex.area, addressOut, ex.takesEffect};
  ExpandValueNode(addressEx, argument);
  bool ok = false;
  const FtnAddress address = ParseAddressLoose(addressOut.Finish(), ex.state.Addresses.Primary(), &ok);
  if (!ok) return;
  if (const std::optional<Text> sysop = ex.state.Nodelists.SysopOf(address)) ex.out.AppendListLine(sysop->view());
}

void ExpandPieces(Expansion& ex, const ParsedExpandable& parsed) {
  for (const ExpandPiece& piece : parsed.pieces) {
    switch (piece.kind) {
      case ExpandPiece::Kind::Literal: ex.out.Append(piece.text); break;
      case ExpandPiece::Kind::Simple: AppendSimple(ex, Text(piece.text)); break;
      case ExpandPiece::Kind::Fault: piece.fault.Raise(ex.state);
      case ExpandPiece::Kind::Kludge:
        if (ex.area) {
          Output nameOut(false);
          Expansion nameEx{ex.state, ex.tag, ex.area, nameOut, ex.takesEffect};
          ExpandValueNode(nameEx, piece.argument);
          ex.out.AppendFromMessage(FindKludge(ex.state, *ex.area, "\x01" + nameOut.Finish()));
        }
        break;
      case ExpandPiece::Kind::SysopOf: AppendSysopOf(ex, piece.argument); break;
      case ExpandPiece::Kind::Bracket: ExpandValueNode(ex, piece.argument); break;
      case ExpandPiece::Kind::If: {
        RuleContext ctx{ex.state, ex.area, ex.tag};
        ctx.takesEffect = ex.takesEffect;
        const bool holds = EvaluateCondition(ctx, *piece.condition);
        if (piece.fault) piece.fault.Raise(ex.state);
        ExpandValueNode(ex, holds ? piece.thenValue : piece.elseValue);
        break;
      }
      case ExpandPiece::Kind::Random: {
        unsigned value = piece.low;
        if (piece.high > piece.low)
          value += std::uniform_int_distribution<unsigned>(0, piece.high - piece.low - 1)(ex.state.Random);
        ex.out.Append(LongToText(value));
        break;
      }
    }
  }
}

Text ExpandText(RunState& state, const ScriptValue& value, const Text& tag, MessageArea* area, bool takesEffect) {
  Output out(false);
  Expansion ex{state, tag, area, out, takesEffect};
  ExpandValue(ex, value);
  return out.Finish();
}

std::string ExpandUtf8(RunState& state, const ScriptValue& value, const Text& tag, MessageArea* area,
                       const Charset* literal, bool takesEffect) {
  Output out(false);
  Expansion ex{state, tag, area, out, takesEffect};
  ExpandValue(ex, value);
  const Charset& operatorCharset = literal != nullptr ? *literal : OperatorTextCharset(state, value.text.view());
  return out.FinishAsUtf8(operatorCharset, [&]() -> const Charset& { return MessageCharset(state, *area, tag); });
}

Text ExpandName(RunState& state, const ScriptValue& value, const Text& tag, MessageArea* area, bool takesEffect) {
  Output out(true);
  Expansion ex{state, tag, area, out, takesEffect};
  ExpandValue(ex, value);
  return out.FinishFileName([&](bool fromMessage) -> const Charset& {
    return fromMessage ? MessageCharset(state, *area, tag) : OperatorTextCharset(state, value.text.view());
  });
}

}  // namespace

Text Expand(RunState& state, const ScriptValue& value, const Text& tag, MessageArea* area) {
  return ExpandText(state, value, tag, area, true);
}

std::string ExpandAsUtf8(RunState& state, const ScriptValue& value, const Text& tag, MessageArea* area,
                         const Charset* literal) {
  return ExpandUtf8(state, value, tag, area, literal, true);
}

Text ExpandFileName(RunState& state, const ScriptValue& value, const Text& tag, MessageArea* area) {
  return ExpandName(state, value, tag, area, true);
}

Text ExpandHere(const RuleContext& ctx, const ScriptValue& value) {
  return ExpandText(ctx.state, value, ctx.tag, ctx.area, ctx.takesEffect);
}

std::string ExpandHereAsUtf8(const RuleContext& ctx, const ScriptValue& value, const Charset* literal) {
  return ExpandUtf8(ctx.state, value, ctx.tag, ctx.area, literal, ctx.takesEffect);
}

Text ExpandFileNameHere(const RuleContext& ctx, const ScriptValue& value) {
  return ExpandName(ctx.state, value, ctx.tag, ctx.area, ctx.takesEffect);
}

}  // namespace ossmek
