// A script as the parser leaves it: statements, conditions and commands with
// their arguments, read once per script text. A message's run walks it.
//
// A fault in the text is kept where the reader met it, as a LazyError that
// is raised, on its line, when a walk reaches that place: a run meets it
// exactly where reading the text would have, and never in a part of the
// script it does not reach. Nothing after the fault is parsed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "area/message_area.h"
#include "area/run_state.h"
#include "area/text.h"

namespace ossmek {

class TextPattern;
struct Charset;

struct LazyError {
  std::string text;        // empty: no fault
  std::uint16_t line = 0;  // 0: the line a walk stands on (a fault inside an expandable)
  std::string reason;      // the reason line raised with it, if any
  explicit operator bool() const { return !text.empty(); }
  [[noreturn]] void Raise(RunState& state) const;
};

struct ParsedExpandable;

// A value as written: a literal, or a variable ($NAME, %NAME) looked up when
// the walk reaches it.
struct ValueNode {
  Text text;    // the literal, or the upper-cased variable name
  Text folded;  // a literal as the text operators compare it
  bool variable = false;
  std::shared_ptr<const ParsedExpandable> expandable;  // a literal with an '@': its pieces
};

struct TextOpNode {
  enum class Kind : std::uint8_t { Contains, Equals, Like, Matches, In, Within, ContainsAny, MatchesAny };
  Kind kind = Kind::Equals;
  bool negated = false;  // "<>" and "!="
  ValueNode value;       // the compared value, the list name or the pattern text
  // The value names a list file.
  bool ListNamed() const {
    return kind == Kind::In || kind == Kind::Within || kind == Kind::ContainsAny || kind == Kind::MatchesAny;
  }
  std::shared_ptr<const TextPattern> pattern;  // MATCHES with a literal
};

struct NumberOpNode {
  enum class Compare : std::uint8_t { Equal, Differ, Less, Greater, AtMost, AtLeast };
  Compare compare = Compare::Equal;
  std::uint32_t number = 0;
};

struct AddressRange {
  std::uint16_t low = 0, high = 0;
};

struct AddressPatternNode {
  bool me = false;      // @ME@
  bool listed = false;  // IN NODELIST: the node is listed and not Down
  AddressRange zone, net, node, point;
};

// RUN [TIMELIMIT seconds] program {argument}.
struct RunWords {
  unsigned seconds = 30;
  ValueNode program;
  bool programRead = false;
  std::vector<ValueNode> arguments;
};

struct ConditionNode;

enum class TermKind : std::uint8_t {
  Fault,  // nothing but `broken`
  Constant, Not, Group, Variable,
  Subject, From, To, MsgId, ReplyTo, Kludge,
  Exists, IsDupe, IsDeleted, Flag, AreaKind,
  Origin, Dest, Area, Text, Kludges, Age, Size, Run,
  Rank,                              // the message's place from the newest, as the scan started
  Weekday, MonthDay, Month, Hour,    // the run's local time
};


struct TermNode {
  TermKind kind = TermKind::Fault;
  bool constant = false;
  Text word;                   // as read: "Attempt to test WORD ..."
  std::uint16_t wordLine = 0;  // after the word
  std::uint16_t line = 0;      // after the whole term
  Flag flag = Flag::Local;
  AreaKind areaKind = kKindNet;
  ValueNode value;  // a variable, a KLUDGE name, an EXISTS name
  TextOpNode text;
  NumberOpNode number;
  AddressPatternNode address;
  std::unique_ptr<TermNode> inner;         // NOT
  std::unique_ptr<ConditionNode> group;    // ( ... )
  std::unique_ptr<RunWords> run;
  LazyError broken;  // met after what the term read
};

struct ConditionNode {
  enum class Join : std::uint8_t { None, And, Or, Xor };
  struct Part {
    Join join = Join::None;
    TermNode term;
  };
  std::vector<Part> parts;
  LazyError broken;  // met after the last part
};

// One piece of an operator's text with expandables: literal bytes, an
// expandable (@FROM@), a bracketed form (@KLUDGE[...]@, @[...]@, @IF[...]@,
// @RANDOM[...], @SYSOPOF[...]@), or the fault met where reading the text stopped.
struct ExpandPiece {
  enum class Kind : std::uint8_t { Literal, Simple, Kludge, Bracket, If, Random, SysopOf, Fault };
  Kind kind = Kind::Literal;
  std::string text;  // the literal bytes; the upper-cased name of a simple one
  ValueNode argument, thenValue, elseValue;
  std::unique_ptr<ConditionNode> condition;
  unsigned low = 0, high = 0;
  LazyError fault;  // a Fault's; for IF, met after its condition
};

struct ParsedExpandable {
  std::vector<ExpandPiece> pieces;
};

struct CommandDef;

// One argument of a command: a word, a value or a condition; an option of
// an option list carries its name.
struct CommandArg {
  enum class Kind : std::uint8_t { Word, Value, Condition };
  Kind kind = Kind::Value;
  Text name;               // the option's name; empty for a plain argument
  std::uint16_t nameLine = 0;  // after an option's "="
  std::uint16_t line = 0;      // after the argument
  Text word;
  ValueNode value;
  std::unique_ptr<ConditionNode> condition;
};

struct CommandNode {
  const CommandDef* def = nullptr;
  Text word;
  std::vector<CommandArg> args;
  std::uint16_t endLine = 0;  // after its last word
  LazyError broken;  // met after the last argument
};

struct Block;

struct Statement {
  enum class Kind : std::uint8_t { Fault, If, Stop, Display, DeleteMsg, Run, Command };
  Kind kind = Kind::Fault;
  std::uint16_t lineBefore = 0;  // where the statement's word was looked at
  std::uint16_t line = 0;        // after its last word
  LazyError broken;  // a Fault's fault; for STOP, met only when it is passed
  // IF
  std::unique_ptr<ConditionNode> condition;
  std::unique_ptr<Block> thenBlock, elseBlock;
  LazyError afterCondition, atEnd;
  // DISPLAY
  ValueNode value;
  // RUN
  std::unique_ptr<RunWords> run;
  // a command from the command table
  std::unique_ptr<CommandNode> command;
};

struct Block {
  std::vector<Statement> statements;
  bool stops = false;  // every path through it reaches a STOP
};

struct ScriptTree {
  std::string source;  // the text it was read from, without the terminator
  const Charset* textCharset = nullptr;  // the script's own charset
  Block body;
  bool endsAtStop = false;  // the outermost block ends with a STOP
  // Met when the walk runs out of statements: the end of the text, or an
  // ELSE or END with no IF. A check takes the end of the text after a block
  // that stops on every path; it reports the end where the last word ended.
  LazyError end;
  std::uint16_t checkEndLine = 0;
  bool endIsEndOfText = false;
};

}  // namespace ossmek
