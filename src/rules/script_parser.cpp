/*
 * Turns script text into a tree by recursive descent, one reader moving forward through the text.
 * A fault in the text does not leave ParseScript or ParseCondition as an exception: Guard stores
 * it as a LazyError in the node being read and throws Stopped, which ends the parse with the tree
 * built so far. LazyError::Raise later throws the stored fault with its line and reason. Nodes are
 * therefore put into the tree before their contents are read, so that a fault has a place to stay.
 * Values holding '@' go through ExpandableParser, which comes back to ParseCondition for the
 * condition of an IF form.
 */
#include "rules/script_parser.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "area/area_table.h"
#include "area/did_you_mean.h"
#include "area/run_charsets.h"
#include "area/text_utils.h"
#include "platform/ascii.h"
#include "platform/errors.h"
#include "rules/known_words.h"
#include "rules/rule_context.h"
#include "rules/rules_caches.h"
#include "rules/text_match.h"

namespace ossmek {

namespace {

struct FlagWord {
  std::string_view word;
  Flag query;
};

// ISFILEREQ and ISFREQ are two spellings of one test. ConditionWords offers each word of this
// table for suggestions as well, so a new entry needs no second list.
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
  AreaKind query;
};

constexpr AreaKindWord kAreaKindWords[] = {
    {"ISECHOMAIL", kKindEcho},
    {"ISNETMAIL", kKindNet},
    {"ISBADAREA", kKindBad},
    {"ISDUPEAREA", kKindDupe},
};

// Several words may share a kind, as SOURCE, ORIG, ORIGIN and ORIGINATING do. The kind alone
// decides in TermAfterWord what is read next, so a new kind falls to a text operator unless the
// switch there names it.
struct FieldWord {
  std::string_view word;
  TermKind kind;
};

// Words that test the current message and are followed by a text operator,
// a value or an address pattern.
constexpr FieldWord kFieldWords[] = {
    {"SUBJECT", TermKind::Subject}, {"FROM", TermKind::From},     {"TO", TermKind::To},
    {"MSGID", TermKind::MsgId},     {"REPLYTO", TermKind::ReplyTo}, {"KLUDGE", TermKind::Kludge},
    {"SOURCE", TermKind::Origin},   {"ORIG", TermKind::Origin},   {"ORIGIN", TermKind::Origin},
    {"ORIGINATING", TermKind::Origin}, {"DEST", TermKind::Dest},  {"TEXT", TermKind::Text},
    {"KLUDGES", TermKind::Kludges}, {"AGE", TermKind::Age},       {"SIZE", TermKind::Size},
    {"RANK", TermKind::Rank},
};

struct CalendarWord {
  std::string_view word;
  TermKind kind;
};

// Number tests of the run's local time; they need no message.
constexpr CalendarWord kCalendarWords[] = {
    {"WEEKDAY", TermKind::Weekday}, {"MONTHDAY", TermKind::MonthDay},
    {"MONTH", TermKind::Month},     {"HOUR", TermKind::Hour},
};

// The words the term reader compares itself, before the tables'.
constexpr std::string_view kOwnTermWords[] = {"NOT", "TRUE", "ON",     "YES",       "FALSE", "OFF",
                                              "NO",  "ISDUPE", "ISDELETED", "EXISTS", "AREA", "RUN"};

// What '*' stands for in an address. The upper end is also the bound that Range gives an open
// range such as "5-".
constexpr AddressRange kAnyRange{0, 65535};

// Unwinds the parse once a fault has been kept: nothing after it is read.
struct Stopped {};

// Arguments run on to the first word (THEN, AND, the next statement), so an
// argument that starts with a letter is quoted; ')', ',' and ']' end a
// condition inside parentheses or an expandable.
bool StartsArgument(char c) { return c != 0 && !IsAsciiLetter(c) && c != ')' && c != ',' && c != ']'; }

// Reads conditions, operators and statements from a reader it does not own. `placed` tells whether
// the run's script line number describes this text; when it does not, faults are stored without a
// line.
class Parser {
 public:
  Parser(RunState& state, ScriptReader& reader, bool placed) : state_(state), reader_(reader), placed_(placed) {}

  // 0 means "no line": LazyError::Raise then leaves the current line number alone.
  std::uint16_t Line() const { return placed_ ? state_.Script.ScriptLineNumber : 0; }

  // Runs `read`; a fault it meets is kept in `into`, and the parse ends.
  template <class Read>
  void Guard(LazyError& into, Read&& read) {
    // Only FatalError is caught, so Stopped from an inner Guard passes through and the innermost
    // node keeps the fault. A bad number in a condition argument is stored in its term, and the
    // `broken` of the command around it stays empty.
    try {
      read();
    } catch (const FatalError& error) {
      into = LazyError{error.text(), Line(), TakeReason()};
      throw Stopped{};
    }
  }

  // The reason line a fault just met is raised with: the one its reader
  // gave, else the one the statement being read gives.
  std::string TakeReason() {
    std::string reason = std::move(state_.Report.FailureReason);
    // A moved-from string has no defined content; clearing it keeps this reason from being given
    // to a later fault.
    state_.Report.FailureReason.clear();
    return reason.empty() ? headReason_ : reason;
  }

  void Condition(ConditionNode& condition);
  void Term(TermNode& term);
  void Block(ossmek::Block& block, ScriptTree* top);
  void TextOperation(TextOpNode& op);
  void NumberOperation(NumberOpNode& op);
  // A value that is expanded where it is used: its expandables are read too.
  ValueNode Value();

 private:
  void TermAfterWord(TermNode& term, const Text& word);
  void AddressPattern(AddressPatternNode& pattern);
  AddressRange Range();
  void Separator(char separator);
  AddressRange PointRange();
  void RunWordsInto(RunWords& words);
  void If(Statement& statement);
  void Command(Statement& statement, const CommandDef& def);
  void Argument(CommandArg& arg, std::vector<CommandArg>& args);
  bool EndOfText(ScriptTree& top);

  // Gives faults met while it lives a reason line of the statement's own.
  class HeadReason {
   public:
    // The former reason is put back by the destructor, also when Stopped unwinds, so these objects
    // must nest like scopes.
    HeadReason(Parser& parser, std::string reason) : parser_(parser), before_(std::move(parser.headReason_)) {
      parser_.headReason_ = std::move(reason);
    }
    ~HeadReason() { parser_.headReason_ = std::move(before_); }
    HeadReason(const HeadReason&) = delete;
    HeadReason& operator=(const HeadReason&) = delete;

   private:
    Parser& parser_;
    std::string before_;
  };

  RunState& state_;
  ScriptReader& reader_;
  bool placed_;
  std::string headReason_;
};

// Builds a flat list in written order and gives AND, OR and XOR no precedence here. "ISLOCAL AND
// NOT ISSENT OR ISCRASH" becomes three parts: ISLOCAL with join None, NOT ISSENT with And, ISCRASH
// with Or. The first word that is not a join is only peeked at and stays for the caller.
void Parser::Condition(ConditionNode& condition) {
  condition.parts.emplace_back();
  Term(condition.parts.back().term);
  for (;;) {
    ConditionNode::Join join = ConditionNode::Join::None;
    Guard(condition.broken, [&] {
      const Text& word = reader_.PeekToken();
      if (word == "AND") join = ConditionNode::Join::And;
      else if (word == "OR") join = ConditionNode::Join::Or;
      else if (word == "XOR") join = ConditionNode::Join::Xor;
      if (join != ConditionNode::Join::None) reader_.ReadToken();
    });
    if (join == ConditionNode::Join::None) return;
    // The join is stored before the term is read, so a part whose term is broken still shows how
    // it was joined.
    condition.parts.emplace_back().join = join;
    Term(condition.parts.back().term);
  }
}

void Parser::Term(TermNode& term) {
  // Declared outside the lambda so that the nesting level lasts until Term returns and covers the
  // recursion for groups and NOT, yet filled inside Guard so that a fault raised there lands in
  // this term.
  std::optional<ScriptReader::NestingGuard> guard;
  Text word;
  Guard(term.broken, [&] {
    guard.emplace(reader_);
    reader_.SkipBlanks();
    if (reader_.Current() == '(') {
      reader_.Advance(1);
      term.kind = TermKind::Group;
      return;
    }
    if (reader_.Current() == '$' || reader_.Current() == '%') {
      term.value = reader_.ReadRawValue();
      term.kind = TermKind::Variable;
      term.wordLine = Line();
      TextOperation(term.text);
      return;
    }
    // A copy, because TermAfterWord goes on reading tokens while it still compares this word.
    word = reader_.ReadToken();
    term.word = word;
    term.wordLine = Line();
    if (word != "NOT") TermAfterWord(term, word);
  });
  if (term.kind == TermKind::Group) {
    term.group = std::make_unique<ConditionNode>();
    Condition(*term.group);
    // The group has been read whole by now, so a missing ")" is a fault of the outer term and not
    // of the condition inside it.
    Guard(term.broken, [&] { reader_.Expect(")"); });
  } else if (word == "NOT") {
    // NOT takes just the one term after it: "NOT ISLOCAL AND ISSENT" is (NOT ISLOCAL) AND ISSENT.
    // To negate more, the script needs parentheses.
    term.kind = TermKind::Not;
    term.inner = std::make_unique<TermNode>();
    Term(*term.inner);
  }
  // The line where the term ended, which may be later than wordLine. A fault skips this
  // assignment.
  term.line = Line();
}

// Called inside Term's Guard, so it may simply throw. The kind is set before the rest is read,
// which leaves it known in a term whose operand is broken.
void Parser::TermAfterWord(TermNode& term, const Text& word) {
  if (word == "TRUE" || word == "ON" || word == "YES" || word == "FALSE" || word == "OFF" || word == "NO") {
    term.kind = TermKind::Constant;
    term.constant = word == "TRUE" || word == "ON" || word == "YES";
    return;
  }
  for (const FlagWord& flag : kFlagWords) {
    if (word == flag.word) {
      term.kind = TermKind::Flag;
      term.flag = flag.query;
      return;
    }
  }
  for (const AreaKindWord& kind : kAreaKindWords) {
    if (word == kind.word) {
      term.kind = TermKind::AreaKind;
      term.areaKind = kind.query;
      return;
    }
  }
  if (word == "ISDUPE") { term.kind = TermKind::IsDupe; return; }
  if (word == "ISDELETED") { term.kind = TermKind::IsDeleted; return; }
  if (word == "EXISTS") {
    term.kind = TermKind::Exists;
    term.value = Value();
    return;
  }
  for (const CalendarWord& calendar : kCalendarWords) {
    if (word == calendar.word) {
      term.kind = calendar.kind;
      NumberOperation(term.number);
      return;
    }
  }
  if (word == "AREA") {
    term.kind = TermKind::Area;
    TextOperation(term.text);
    return;
  }
  if (word == "RUN") {
    term.kind = TermKind::Run;
    term.run = std::make_unique<RunWords>();
    RunWordsInto(*term.run);
    return;
  }
  for (const FieldWord& field : kFieldWords) {
    if (word != field.word) continue;
    term.kind = field.kind;  // from here on the term needs a current message
    // Four shapes follow a field word: a name and a text operator for KLUDGE, an address pattern
    // for origin and destination, a number test for AGE, SIZE and RANK, and a text operator for
    // the rest.
    switch (field.kind) {
      case TermKind::Kludge:
        term.value = reader_.ReadRawValue();
        TextOperation(term.text);
        return;
      case TermKind::Origin:
      case TermKind::Dest: AddressPattern(term.address); return;
      case TermKind::Age:
      case TermKind::Size:
      case TermKind::Rank: NumberOperation(term.number); return;
      default: TextOperation(term.text); return;
    }
  }
  SuggestKnownWord(state_, word, ConditionWords());
  throw FatalError("Unknown variable - " + word.str());
}

// For a variable the text is its name, so only a written value is searched for '@'. Without one
// `expandable` stays null. Faults in a bracketed form are stored in its pieces and do not stop
// this parse.
ValueNode Parser::Value() {
  ValueNode value = reader_.ReadRawValue();
  if (!value.variable && value.text.find('@') != Text::npos) value.expandable = ParseExpandable(state_, value.text.view());
  return value;
}

// Reads the operator and then its operand. Outside a Guard, as in ReadTextOperation, a fault
// reaches the caller as FatalError.
void Parser::TextOperation(TextOpNode& op) {
  using Kind = TextOpNode::Kind;
  reader_.SkipBlanks();
  if (IsAsciiLetter(reader_.Current())) {
    const Text& word = reader_.ReadToken();
    if (word == "CONTAINS") op.kind = Kind::Contains;
    else if (word == "EQUALS") op.kind = Kind::Equals;
    else if (word == "LIKE") op.kind = Kind::Like;
    else if (word == "MATCHES") op.kind = Kind::Matches;
    else if (word == "IN") op.kind = Kind::In;
    else if (word == "WITHIN") op.kind = Kind::Within;
    else if (word == "CONTAINSANY") op.kind = Kind::ContainsAny;
    else if (word == "MATCHESANY") op.kind = Kind::MatchesAny;
    else {
      SuggestKnownWord(state_, word, TextOperatorWords());
      throw FatalError("Unknown text operator " + word.str());
    }
  } else {
    const char c = reader_.Current();
    const char next = reader_.Next();
    if (c == '=') {  // "=" and "=="
      reader_.Advance(next == '=' ? 2 : 1);
      op.kind = Kind::Equals;
    } else if (c == '~' && next == '=') {
      reader_.Advance(2);
      op.kind = Kind::Contains;
    } else if ((c == '<' && next == '>') || (c == '!' && next == '=')) {
      reader_.Advance(2);
      // There is no separate kind for "not equal": "<>" and "!=" give Equals with `negated` set,
      // so whoever evaluates the node has to look at both.
      op.kind = Kind::Equals;
      op.negated = true;
    } else {
      throw FatalError("Expected operator");
    }
  }
  if (op.kind == Kind::In && reader_.PeekToken() == "FIELD") throw FatalError("Field not supported yet");
  // Read raw and not through Value, so an '@' in the operand does not start an expandable here.
  op.value = reader_.ReadRawValue();
  // A written pattern is compiled here: one that does not compile is a fault where it is written.
  if (op.kind == Kind::Matches && !op.value.variable)
    op.pattern = KeptPattern(state_, PatternUtf8(op.value.text, reader_.TextCharset()));
}

void Parser::NumberOperation(NumberOpNode& op) {
  using Compare = NumberOpNode::Compare;
  reader_.SkipBlanks();
  const char c = reader_.Current();
  const char next = reader_.Next();
  // Two characters suit "<>" and "!=", which leave this as it is; the other operators set it from
  // the next character. "<=7" gives AtMost and skips 2, "<7" gives Less and skips 1. The pair "<>"
  // has to be tested before a plain '<', which would otherwise take it as Less.
  std::size_t length = 2;
  if (c == '=') {
    op.compare = Compare::Equal;
    length = next == '=' ? 2 : 1;
  } else if ((c == '<' && next == '>') || (c == '!' && next == '=')) {
    op.compare = Compare::Differ;
  } else if (c == '<') {
    op.compare = next == '=' ? Compare::AtMost : Compare::Less;
    length = next == '=' ? 2 : 1;
  } else if (c == '>') {
    op.compare = next == '=' ? Compare::AtLeast : Compare::Greater;
    length = next == '=' ? 2 : 1;
  } else {
    throw FatalError("Expected operator");
  }
  reader_.Advance(length);
  op.number = reader_.ReadNumber();
}

// Reads one part of an address: "5" gives 5 to 5, "5-7" gives 5 to 7, "-7" gives 0 to 7, "5-"
// gives 5 to 65535 and "*" gives the full range.
AddressRange Parser::Range() {
  if (reader_.Current() == '*') return kAnyRange;  // the caller consumes the '*'
  AddressRange range;
  if (reader_.Current() == '-') {
    reader_.Advance(1);
    range.low = 0;
    range.high = reader_.ReadNumber();
  } else {
    range.low = reader_.ReadNumber();
    range.high = range.low;
    if (reader_.Current() == '-') {
      reader_.Advance(1);
      // A bound is read only when a digit follows the '-'; in "5-/" the '/' is left for Separator.
      range.high = IsAsciiDigit(reader_.Current()) ? reader_.ReadNumber() : 65535;
    }
  }
  // Refuses reversed ranges such as "9-5", so a range handed on has low no greater than high.
  if (range.high < range.low) throw FatalError("Lower Bound exceeds upper bound");
  return range;
}

// After a zone or net range: "*<sep>" is consumed whole; a lone '*' stays to be
// read again as the next range; otherwise the separator must follow.
void Parser::Separator(char separator) {
  // In "*:5020/1" the zone's '*' goes together with its ':'. In "2:*" the net's '*' has no '/'
  // after it and stays, so the node and then the point are read from the same character.
  if (reader_.Current() == '*' && reader_.Next() == separator) {
    reader_.Advance(2);
  } else if (reader_.Current() != '*') {
    reader_.Expect(std::string_view(&separator, 1));
  }
}

// Nothing is read after the point, so the '*' that Range left standing is consumed here.
AddressRange Parser::PointRange() {
  const AddressRange point = Range();
  if (reader_.Current() == '*') reader_.Advance(1);
  return point;
}

void Parser::AddressPattern(AddressPatternNode& pattern) {
  reader_.SkipBlanks();
  if (reader_.PeekToken() == "@ME@") {
    reader_.ReadToken();
    pattern.me = true;
    return;
  }
  // No address pattern starts with a letter.
  if (reader_.PeekToken() == "IN") {
    reader_.ReadToken();
    if (!(reader_.ReadToken() == "NODELIST")) throw FatalError("Expected NODELIST after IN");
    pattern.listed = true;
    return;
  }
  pattern.zone = Range();
  Separator(':');
  pattern.net = Range();
  Separator('/');
  pattern.node = Range();
  // The default when no point is written. It has to be set before the tests below, which may
  // replace it.
  pattern.point = AddressRange{0, 0};
  if (reader_.Current() == '*' && reader_.Next() == '.') {
    reader_.Advance(2);
    pattern.point = PointRange();
  } else if (reader_.Current() == '*') {
    reader_.Advance(1);
    pattern.point = kAnyRange;
  } else if (reader_.Current() == '.') {
    reader_.Advance(1);
    pattern.point = PointRange();
  }
}

// Shared by the RUN condition and the RUN statement, each of which has read the word RUN already
// and calls this inside its own Guard.
void Parser::RunWordsInto(RunWords& words) {
  if (reader_.PeekToken() == "TIMELIMIT") {
    reader_.ReadToken();
    words.seconds = reader_.ReadNumber();
    if (words.seconds == 0) throw FatalError("A TIMELIMIT must be 1 second or more");
  }
  words.program = Value();
  // Set only once the program name has been read whole, which tells a fault in the name from one
  // in a later argument.
  words.programRead = true;
  for (;;) {
    reader_.SkipBlanks();
    // The end of the text ends the list too. In RUN "prog" "a" THEN, the quote starts an argument
    // and the T of THEN does not.
    if (!StartsArgument(reader_.Current())) return;
    words.arguments.push_back(Value());
  }
}

// At the outermost level: whether only blanks and comments remain. The end
// is kept for the walk then: a run meets it after the blanks, a check where
// the last word ended.
bool Parser::EndOfText(ScriptTree& top) {
  // The probe is a copy, so the real reader does not move. The line number lives in the shared
  // state and not in the copy, so it is saved here and put back below.
  ScriptReader probe = reader_;
  const std::uint16_t line = state_.Script.ScriptLineNumber;
  bool atEnd = false;
  try {
    probe.SkipBlanks();
  } catch (const FatalError& error) {
    atEnd = true;
    // Line() gives the line reached after the blanks, while `line` is still the one from before
    // them.
    top.end = LazyError{error.text(), Line(), {}};
    top.checkEndLine = line;
    top.endIsEndOfText = true;
  }
  state_.Script.ScriptLineNumber = line;
  return atEnd;
}

// `top` is given for the outermost block only. A nested block returns at ELSE or a word starting
// with END, without reading it; the outermost one also ends by throwing Stopped, at the end of the
// text or at its STOP.
void Parser::Block(ossmek::Block& block, ScriptTree* top) {
  for (;;) {
    if (top != nullptr && EndOfText(*top)) throw Stopped{};
    // This reference stays valid through the whole turn of the loop, because nested blocks fill
    // vectors of their own and this one grows only at the next turn.
    Statement& statement = block.statements.emplace_back();
    statement.lineBefore = Line();
    Text statementWord;
    // The word is only peeked at. Each branch below reads it again under its own Guard, so a fault
    // in the reading is stored in the node that branch fills.
    Guard(statement.broken, [&] { statementWord = reader_.PeekToken(); });
    if (statementWord == "IF") {
      If(statement);
      // An IF ends its block for certain only when both branches do; without an ELSE it never
      // does. The result passes upward, so an enclosing IF can use it in turn.
      if (statement.thenBlock && statement.elseBlock && statement.thenBlock->stops && statement.elseBlock->stops)
        block.stops = true;
    } else if (statementWord == "ELSE" || statementWord.starts_with("END")) {
      // Left for the enclosing IF, whose Expect "END" needs no word end:
      // "ENDIF" closes the block and leaves "IF" as the next statement.
      block.statements.pop_back();
      return;
    } else if (statementWord == "STOP") {
      statement.kind = Statement::Kind::Stop;
      // The outermost STOP is where every run ends: nothing after it is read.
      if (top != nullptr && reader_.Depth() == 0) {
        // A STOP inside an IF does not come here: the text after it still has to be read to find
        // the ELSE or END.
        top->endsAtStop = true;
        throw Stopped{};
      }
      Guard(statement.broken, [&] { reader_.ReadToken(); });
      block.stops = true;
    } else if (statementWord == "DISPLAY") {
      statement.kind = Statement::Kind::Display;
      Guard(statement.broken, [&] {
        reader_.ReadToken();
        statement.value = Value();
      });
    } else if (statementWord == "DELETEMSG") {
      statement.kind = Statement::Kind::DeleteMsg;
      Guard(statement.broken, [&] { reader_.ReadToken(); });
    } else if (statementWord == "RUN") {
      statement.kind = Statement::Kind::Run;
      statement.run = std::make_unique<RunWords>();
      Guard(statement.broken, [&] {
        reader_.ReadToken();
        RunWordsInto(*statement.run);
      });
    } else if (const CommandDef* def = FindCommand(state_, statementWord)) {
      // Looked up after the built-in words, so a command registered under one of those names is
      // not reached.
      Command(statement, *def);
    } else {
      Guard(statement.broken, [&] {
        const Text unknown = reader_.ReadToken();  // "Expected token" when no word starts here
        SuggestKnownWord(state_, unknown, StatementWords(state_));
        throw FatalError("Unknown command - \"" + unknown.str() + "\"");
      });
    }
    // The line where the statement ended; lineBefore is the one where its reading began.
    statement.line = Line();
  }
}

// Reads condition, THEN, a block, an optional ELSE block and END, each with a place of its own for
// faults, so a stored fault shows how far the statement was good.
void Parser::If(Statement& statement) {
  statement.kind = Statement::Kind::If;
  // Held until the END has been read, so the reader's depth is above 0 throughout both branches.
  std::optional<ScriptReader::NestingGuard> guard;
  {
    // "ENDIF" is read as END and then a new IF, which fails further on with
    // a text that names neither: the reason line says what happened.
    HeadReason head(*this, reader_.Follows("END") && IsAsciiLetter(reader_.Current())
                               ? "the ENDIF on line " + std::to_string(state_.Script.ScriptLineNumber) +
                                     " is read as END and then a new IF: END alone closes an IF"
                               : std::string());
    Guard(statement.broken, [&] {
      guard.emplace(reader_);
      reader_.ReadToken();
    });
    statement.condition = std::make_unique<ConditionNode>();
    Condition(*statement.condition);
    // Stored apart from the condition, which is complete at this point: only the word after it is
    // at fault.
    Guard(statement.afterCondition, [&] { reader_.Expect("THEN"); });
  }
  statement.thenBlock = std::make_unique<ossmek::Block>();
  // A null `top` marks the block as nested, so no end of script is recorded for it.
  Block(*statement.thenBlock, nullptr);
  bool hasElse = false;
  Guard(statement.atEnd, [&] { hasElse = reader_.PeekToken() == "ELSE"; });
  if (hasElse) {
    statement.elseBlock = std::make_unique<ossmek::Block>();
    // A fault in the word ELSE is met where the else branch starts.
    Statement& elseWord = statement.elseBlock->statements.emplace_back();
    elseWord.lineBefore = Line();
    Guard(elseWord.broken, [&] { reader_.ReadToken(); });
    // The statement served only as a place for a fault in the word ELSE. It has to go before Block
    // fills the branch, and elseWord may not be used after this.
    statement.elseBlock->statements.pop_back();
    Block(*statement.elseBlock, nullptr);
  }
  // The Guard above uses the same slot, but a fault there ends the parse, so at most one of them
  // fills it.
  Guard(statement.atEnd, [&] { reader_.Expect("END"); });
}

// An argument joins the list only after it was read, except a faulty condition, which is added
// first because the fault is inside it. A fault in a word or value goes to the command's `broken`,
// and `args` then holds just the arguments before it.
void Parser::Argument(CommandArg& arg, std::vector<CommandArg>& args) {
  switch (arg.kind) {
    case CommandArg::Kind::Word: arg.word = reader_.ReadToken(); break;
    case CommandArg::Kind::Value: arg.value = Value(); break;
    case CommandArg::Kind::Condition:
      arg.condition = std::make_unique<ConditionNode>();
      try {
        Condition(*arg.condition);
      } catch (const Stopped&) {
        args.push_back(std::move(arg));  // its condition holds the fault
        throw;
      }
      break;
  }
  arg.line = Line();
  args.push_back(std::move(arg));
}

void Parser::Command(Statement& statement, const CommandDef& def) {
  statement.kind = Statement::Kind::Command;
  statement.command = std::make_unique<CommandNode>();
  CommandNode& command = *statement.command;
  // The tree keeps a pointer and no copy, so the definition must stay in place while the tree is
  // used; register commands before parsing.
  command.def = &def;
  command.word = Text(def.word);
  Guard(command.broken, [&] {
    reader_.ReadToken();
    if (!def.optionList) {
      for (CommandArg::Kind kind : def.arguments) {
        CommandArg arg;
        arg.kind = kind;
        Argument(arg, command.args);
      }
      command.endLine = Line();
      return;
    }
    reader_.Expect("(");
    // Options may come in any order, and a repeated one is appended again, not merged. "( )" gives
    // an empty list.
    for (;;) {
      reader_.SkipBlanks();
      if (reader_.Current() == ')') break;
      CommandArg arg;
      // The "Expected token" that follows does not say why.
      if (reader_.Current() == ',') state_.Report.FailureReason = "options are separated by blanks, not commas";
      arg.name = reader_.ReadToken();
      reader_.Expect("=");
      arg.nameLine = Line();
      const OptionSyntax* option = nullptr;
      for (const OptionSyntax& known : def.options)
        if (arg.name == known.name) option = &known;
      if (option == nullptr) {
        std::vector<std::string_view> known;
        for (const OptionSyntax& syntax : def.options) known.push_back(syntax.name);
        SuggestKnownWord(state_, arg.name, known);
        // A definition with an option list has to set unknownOption, since it is called here
        // without a null test.
        throw FatalError(def.unknownOption(arg.name));
      }
      arg.kind = option->kind;
      Argument(arg, command.args);
    }
    reader_.Expect(")");
  });
  command.endLine = Line();
}

// Bracketed forms nest only through quoted arguments, so the operator's own
// text never comes near this; the bound keeps any other way from the stack.
constexpr int kMaxExpansionDepth = 32;

// Splits a text into literal pieces and expandables. Each written argument that holds '@' gets a
// parser one level deeper, and `depth` counts those levels.
class ExpandableParser {
 public:
  ExpandableParser(RunState& state, int depth) : state_(state), depth_(depth) {}

  // Goes through the text once; `inside` is true between an '@' and what ends the name. "Hi
  // @FROM@!" gives the literal "Hi ", the simple piece FROM and the literal "!".
  void Parse(ParsedExpandable& parsed, std::string_view text) {
    bool inside = false;
    Text name;
    std::string literal;
    auto flush = [&] {
      if (literal.empty()) return;
      parsed.pieces.emplace_back().text = std::move(literal);
      literal.clear();
    };
    for (std::size_t i = 0; i < text.size();) {
      const char c = text[i];
      if (!inside) {
        if (c == '@') {
          inside = true;
          name.clear();
        } else {
          literal += c;
        }
        ++i;
        continue;
      }
      if (IsAsciiLetter(c)) {
        name += UpperChar(c);
        ++i;
      } else if (c == '@') {
        inside = false;
        if (name.empty()) {
          // "@@" stands for one '@' and does not break the literal: "a@@b" stays a single piece,
          // "a@b".
          literal += '@';
        } else {
          // The literal collected so far has to go in first, or the pieces would be out of order.
          flush();
          ExpandPiece& piece = parsed.pieces.emplace_back();
          piece.kind = ExpandPiece::Kind::Simple;
          piece.text = name.str();
        }
        ++i;
      } else if (c == '[') {
        inside = false;
        flush();
        std::size_t used = 0;
        if (!Bracketed(parsed, name, text.substr(i), used)) return;  // nothing after a fault is read
        // `used` counts from the '[', so the scan goes on just behind the bracketed form.
        i += used;
      } else {
        inside = false;
        // Not an expandable after all, so the '@' and what followed it become literal text: "5@7"
        // stays "5@7".
        literal.append("@").append(name.view()) += c;
        ++i;
      }
    }
    flush();  // a pending '@' and name at the end of the text are dropped
  }

 private:
  // A written argument is expanded in its turn: its own pieces, one level deeper.
  ValueNode Argument(ScriptReader& reader) {
    ValueNode value = reader.ReadRawValue();
    if (!value.variable && value.text.find('@') != Text::npos) {
      auto nested = std::make_shared<ParsedExpandable>();
      ExpandableParser(state_, depth_ + 1).Parse(*nested, value.text.view());
      value.expandable = std::move(nested);
    }
    return value;
  }

  // Reads the form that starts at the '[' of `rest`; false after a fault.
  bool Bracketed(ParsedExpandable& parsed, const Text& name, std::string_view rest, std::size_t& used) {
    // Added before anything is read so that a fault has a piece to stay in. The reference holds
    // because nested arguments are parsed into an object of their own and do not grow this vector.
    ExpandPiece& piece = parsed.pieces.emplace_back();
    auto fault = [&](std::string text, std::string reason = {}) {
      piece.kind = ExpandPiece::Kind::Fault;
      piece.fault = LazyError{std::move(text), 0, std::move(reason)};
      return false;
    };
    if (depth_ >= kMaxExpansionDepth) return fault("Expandables nested too deeply");
    const std::string buffer(rest);  // zero-terminated copy for the reader
    ScriptReader reader(state_, buffer.c_str(), ScriptReader::Lines::Own);
    try {
      if (name == "KLUDGE" || name == "SYSOPOF") {
        piece.kind = name == "KLUDGE" ? ExpandPiece::Kind::Kludge : ExpandPiece::Kind::SysopOf;
        piece.argument = Argument(reader);  // the whole bracket, quoted by '[' ']'
        reader.Expect("@");
      } else if (name.empty()) {
        piece.kind = ExpandPiece::Kind::Bracket;
        reader.Expect("[");
        piece.argument = Argument(reader);
        reader.Expect("]@");
      } else if (name == "IF") {
        piece.kind = ExpandPiece::Kind::If;
        reader.Advance(1);
        piece.condition = std::make_unique<ConditionNode>(ParseCondition(reader, false));
        // ParseCondition does not throw for a fault in the text, so the condition has to be
        // searched for one, down through groups and NOT.
        if (piece.condition->broken || (!piece.condition->parts.empty() && piece.condition->parts.back().term.broken) ||
            ConditionStopped(*piece.condition))
          return false;  // the condition holds the fault
        try {
          reader.Expect(",");
          piece.thenValue = Argument(reader);
          reader.Expect(",");
          piece.elseValue = Argument(reader);
          reader.Expect("]@");
        } catch (const FatalError& error) {
          // The kind stays If, unlike with fault(), so the piece keeps its good condition and
          // carries the fault of the part behind it.
          piece.fault = LazyError{error.text(), 0, {}};
          return false;
        }
      } else if (name == "RANDOM") {
        piece.kind = ExpandPiece::Kind::Random;
        reader.Advance(1);
        // A low bound of 300 becomes 44 (300 - 256); the high bound is kept as read.
        piece.low = reader.ReadNumber() & 0xFFu;  // the low bound is held in 8 bits
        reader.Expect(",");
        piece.high = reader.ReadNumber();
        // This form ends at "]" without an '@', so an '@' right behind it begins a new expandable.
        reader.Expect("]");
      } else {
        return fault("Unknown function", DidYouMean(name.view(), ExpandableFunctionWords()));
      }
    } catch (const FatalError& error) {
      return fault(error.text());
    }
    used = reader.Offset();
    return true;
  }

  // Whether a fault ended the reading of the condition anywhere inside it.
  static bool ConditionStopped(const ConditionNode& condition) {
    for (const ConditionNode::Part& part : condition.parts)
      if (TermStopped(part.term)) return true;
    return static_cast<bool>(condition.broken);
  }
  static bool TermStopped(const TermNode& term) {
    if (term.broken) return true;
    if (term.inner && TermStopped(*term.inner)) return true;
    return term.group && ConditionStopped(*term.group);
  }

  RunState& state_;
  int depth_;
};

}  // namespace

// Built once, at the first call, and kept until the program ends, so the returned span stays
// valid. A word added to a table above appears by itself; one compared directly in TermAfterWord
// has to be added to kOwnTermWords too.
std::span<const std::string_view> ConditionWords() {
  static const std::vector<std::string_view> words = [] {
    std::vector<std::string_view> all(std::begin(kOwnTermWords), std::end(kOwnTermWords));
    for (const FieldWord& field : kFieldWords) all.push_back(field.word);
    for (const FlagWord& flag : kFlagWords) all.push_back(flag.word);
    for (const AreaKindWord& kind : kAreaKindWords) all.push_back(kind.word);
    for (const CalendarWord& calendar : kCalendarWords) all.push_back(calendar.word);
    return all;
  }();
  return words;
}

std::shared_ptr<const ParsedExpandable> ParseExpandable(RunState& state, std::string_view text) {
  auto parsed = std::make_shared<ParsedExpandable>();
  ExpandableParser(state, 0).Parse(*parsed, text);
  return parsed;
}

// Always throws. An empty reason leaves one that is already in the report untouched.
void LazyError::Raise(RunState& state) const {
  if (line != 0) state.Script.ScriptLineNumber = line;
  if (!reason.empty()) state.Report.FailureReason = reason;
  throw FatalError(text);
}

std::unique_ptr<ScriptTree> ParseScript(RunState& state, std::string_view text) {
  auto tree = std::make_unique<ScriptTree>();
  // The reader works on the tree's own copy, so the caller's text need not outlive this call.
  tree->source = std::string(text);
  const std::uint16_t lineBefore = state.Script.ScriptLineNumber;
  // The reader counts lines in the shared state, so counting starts at 1 here and the caller's
  // number is put back at the end.
  state.Script.ScriptLineNumber = 1;
  ScriptReader reader(state, tree->source.c_str());
  tree->textCharset = &reader.TextCharset();
  Parser parser(state, reader, true);
  // A normal return from Block means a stray ELSE or END; in the other cases Stopped arrives with
  // the end or the fault already stored in the tree.
  try {
    parser.Block(tree->body, tree.get());
    // An ELSE or END with no IF ends the outermost block.
    tree->end = LazyError{"Expected \"Stop\" at end of rule file: Check your if/else/end's", parser.Line(), {}};
  } catch (const Stopped&) {
  }
  state.Script.ScriptLineNumber = lineBefore;
  return tree;
}

// The caller has to look for a fault in the result, since none is thrown. The reader is left where
// reading stopped, so the caller can go on from there.
ConditionNode ParseCondition(ScriptReader& reader, bool placed) {
  ConditionNode condition;
  Parser parser(reader.State(), reader, placed);
  try {
    parser.Condition(condition);
  } catch (const Stopped&) {
  }
  return condition;
}

TextOpNode ReadTextOperation(ScriptReader& reader) {
  TextOpNode op;
  Parser(reader.State(), reader, false).TextOperation(op);
  return op;
}

NumberOpNode ReadNumberOperation(ScriptReader& reader) {
  NumberOpNode op;
  Parser(reader.State(), reader, false).NumberOperation(op);
  return op;
}

ScriptValue ValueOf(const RunState& state, const ValueNode& value) {
  if (value.variable) return VariableValue(state, value.text);
  ScriptValue written(value.text);
  // A bare pointer into the node, which keeps ownership: the ScriptValue may not be used for
  // expansion after its node is gone.
  written.parsed = value.expandable.get();
  return written;
}

// The result refers either to the node or to `scratch`, so both must outlive it, and using
// `scratch` for another value overwrites the earlier result.
const Text& FoldedValueOf(const RunState& state, const ValueNode& value, Text& scratch) {
  if (!value.variable) return value.folded;
  // A variable's value is operator text of its own (the environment, a list line).
  const Text variable = LookupVariable(state, value.text);
  scratch = ComparisonValue(variable, OperatorTextCharset(state, variable.view()));
  return scratch;
}

}  // namespace ossmek
