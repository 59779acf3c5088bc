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
#include "rules/rule_context.h"
#include "rules/script_reader.h"

namespace ossmek {

namespace {

// The output of one expansion. It remembers which bytes the current message
// contributed: those come from strangers and are made harmless, the
// operator's own text is kept as written.
class Output {
 public:
  explicit Output(bool fileName) : fileName_(fileName) {}

  void Append(std::string_view s) { text_.append(s); }
  void Append(char c) { text_ += c; }
  void AppendFromMessage(std::string_view s) {
    // A file-name part that names nothing (or the directory itself) would
    // make the whole name a directory.
    if (fileName_ && (s.empty() || s == ".")) s = "_";
    const std::size_t start = text_.size();
    text_.append(s);
    for (std::size_t i = start; i < text_.size(); ++i) fromMessage_.set(i);
  }

  Text Finish() const {
    Text result = text_;
    for (std::size_t i = 0; i < text_.size(); ++i) {
      if (!fromMessage_.test(i)) continue;
      if (IsControlByte(text_[i])) result[i] = ' ';
      else if (fileName_ && IsPathByte(i)) result[i] = '_';
    }
    return result;
  }

  // The finished text as UTF-8: each run of bytes decoded by the charset of
  // where it came from, the operator's text or the message.
  std::string FinishAsUtf8(const Charset& literal, const std::function<const Charset&()>& messageCharset) const {
    const Text bytes = Finish();
    if (IsAscii(bytes.view())) return bytes.str();
    std::string out;
    for (std::size_t start = 0; start < bytes.size();) {
      const bool fromMessage = fromMessage_.test(start);
      std::size_t end = start;
      while (end < bytes.size() && fromMessage_.test(end) == fromMessage) ++end;
      const std::string_view run = bytes.view().substr(start, end - start);
      if (IsAscii(run)) out.append(run);
      else out.append(DecodeToUtf8(run, fromMessage ? messageCharset() : literal));
      start = end;
    }
    return out;
  }

 private:
  // A control byte from a message could end a line, start a control line or
  // steer a terminal wherever the text is written.
  static bool IsControlByte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 32 || byte == 127;
  }

  // A byte from the message may not separate directories, name a drive, or be
  // part of a run of dots (a parent-directory step).
  bool IsPathByte(std::size_t i) const {
    const char c = text_[i];
    const bool dotRun = c == '.' && ((i > 0 && text_[i - 1] == '.') ||
                                     (i + 1 < text_.size() && text_[i + 1] == '.'));
    return c == '/' || c == '\\' || c == ':' || dotRun;
  }

  bool fileName_;
  Text text_;
  std::bitset<Text::kMax + 1> fromMessage_;
};

struct Expansion {
  RunState& state;
  const Text& tag;
  MessageArea* area;
  Output& out;
};

void ExpandInto(Expansion& ex, std::string_view text);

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
  if (name == "MSGID") { if (area) out.AppendFromMessage(FindMsgId(*area)); return; }
  if (name == "REPLYTO") { if (area) out.AppendFromMessage(FindReplyId(*area)); return; }
  if (name == "ORIG") { if (area) out.AppendFromMessage(FormatAddress(OriginAddress(ex.state, *area))); return; }
  if (name == "DEST") { if (area) out.AppendFromMessage(FormatAddress(area->GetDest())); return; }
  if (name == "MSGNUM") { if (area) out.Append(LongToText(area->GetMsgNum())); return; }
  if (name == "AGE") { if (area) out.Append(LongToText(static_cast<std::int32_t>(AgeForRules(ex.state, *area, ex.tag)))); return; }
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

// Line ends inside an expanded text belong to no script line.
class KeepLineNumber {
 public:
  explicit KeepLineNumber(RunState& state) : state_(state), line_(state.ScriptLineNumber) {}
  ~KeepLineNumber() { state_.ScriptLineNumber = line_; }

 private:
  RunState& state_;
  std::uint16_t line_;
};

// Reads a bracketed form from `rest` (which starts at its '[') and appends its
// value. Returns how many characters of `rest` the form used.
std::size_t AppendBracketed(Expansion& ex, const Text& name, std::string_view rest) {
  const std::string buffer(rest);  // zero-terminated copy for the reader
  KeepLineNumber keep(ex.state);
  ScriptReader reader(ex.state, buffer.c_str());

  if (name == "KLUDGE") {
    const Text argument = reader.ReadValue();  // the whole bracket, quoted by '[' ']'
    reader.Expect("@");
    if (ex.area) {
      Output nameOut(false);
      Expansion nameEx{ex.state, ex.tag, ex.area, nameOut};
      ExpandInto(nameEx, argument.view());
      ex.out.AppendFromMessage(FindKludge(*ex.area, "\x01" + nameOut.Finish()));
    }
  } else if (name.empty()) {
    reader.Expect("[");
    const Text argument = reader.ReadValue();
    reader.Expect("]@");
    ExpandInto(ex, argument.view());
  } else if (name == "IF") {
    reader.Advance(1);
    RuleContext ctx{ex.state, ex.area, ex.tag, reader};
    const bool holds = EvalCondition(ctx);
    reader.Expect(",");
    const Text thenText = reader.ReadValue();
    reader.Expect(",");
    const Text elseText = reader.ReadValue();
    reader.Expect("]@");
    ExpandInto(ex, holds ? thenText.view() : elseText.view());
  } else if (name == "RANDOM") {
    reader.Advance(1);
    const unsigned low = reader.ReadNumber() & 0xFFu;  // the low bound is held in 8 bits
    reader.Expect(",");
    const unsigned high = reader.ReadNumber();
    reader.Expect("]");
    unsigned value = low;
    if (high > low) value += std::uniform_int_distribution<unsigned>(0, high - low - 1)(ex.state.Random);
    ex.out.Append(LongToText(value));
  } else {
    throw FatalError("Unknown function");
  }
  return reader.Offset();
}

void ExpandInto(Expansion& ex, std::string_view text) {
  bool inside = false;
  Text name;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (!inside) {
      if (c == '@') {
        inside = true;
        name.clear();
      } else {
        ex.out.Append(c);
      }
      ++i;
      continue;
    }
    if (IsAsciiLetter(c)) {
      name += UpperChar(c);
      ++i;
    } else if (c == '@') {
      inside = false;
      if (name.empty()) ex.out.Append('@');
      else AppendSimple(ex, name);
      ++i;
    } else if (c == '[') {
      inside = false;
      i += AppendBracketed(ex, name, text.substr(i));
    } else {
      inside = false;
      ex.out.Append('@');
      ex.out.Append(name);
      ex.out.Append(c);
      ++i;
    }
  }
  // A pending '@' and name at the end of the text are dropped.
}

Text ExpandText(RunState& state, const Text& text, const Text& tag, MessageArea* area, bool fileName) {
  Output out(fileName);
  Expansion ex{state, tag, area, out};
  ExpandInto(ex, text.view());
  return out.Finish();
}

}  // namespace

Text Expand(RunState& state, const Text& text, const Text& tag, MessageArea* area) {
  return ExpandText(state, text, tag, area, false);
}

std::string ExpandAsUtf8(RunState& state, const Text& text, const Text& tag, MessageArea* area,
                         const Charset* literal) {
  Output out(false);
  Expansion ex{state, tag, area, out};
  ExpandInto(ex, text.view());
  return out.FinishAsUtf8(literal != nullptr ? *literal : OperatorTextCharset(state, text.view()),
                          [&]() -> const Charset& { return MessageCharset(state, *area, tag); });
}

Text ExpandFileName(RunState& state, const Text& text, const Text& tag, MessageArea* area) {
  return ExpandText(state, text, tag, area, true);
}

}  // namespace ossmek
