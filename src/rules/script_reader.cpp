/*
 * Turns a script's bytes into words, numbers and values for a parser that pulls them one at a time
 * through a single cursor. The reading calls first pass blanks and comments, which moves the line
 * count on, and then take their item from the cursor. Lookups for variables go to the run's state
 * or the environment, while literals can also be folded for comparison. Bad input or a text that
 * ends too early raises FatalError, with the line already moved to where the trouble was met.
 */
#include "rules/script_reader.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "area/charset.h"
#include "area/run_charsets.h"
#include "area/run_state.h"
#include "area/text_utils.h"
#include "platform/errors.h"
#include "rules/text_match.h"

namespace ossmek {

namespace {

constexpr char kCr = 13;
constexpr char kLf = 10;

// Zero is not a blank, so loops over blanks stop at the terminator without a length check.
bool IsBlank(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u >= 1 && u <= 32;
}
// The range takes in '@' (just before 'A' in ASCII) but no digits, so "@ME@" starts a word and
// "7UP" does not.
bool StartsWord(char c) {
  char u = UpperChar(c);
  return u >= '@' && u <= 'Z';
}
bool InWord(char c) { return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '-' || c == '.' || c == '_' || c == '@'; }

// Opening quote characters and their closing partners, in the order tried.
char ClosingQuote(char open) {
  switch (open) {
    case '\'': return '\'';
    case '"': return '"';
    case '<': return '>';
    case '(': return ')';
    case '[': return ']';
    case '{': return '}';
    default: return 0;
  }
}

// Only these closers end an unquoted value; '}' and '>' are taken as part of it.
bool EndsUnquoted(char c) { return IsBlank(c) || c == ')' || c == ',' || c == ']'; }

}  // namespace

Text ComparisonValue(const Text& value, const Charset& charset) {
  if (IsAscii(value.view())) return Text(FoldText(value.view()));
  return Text(FoldText(DecodeToUtf8(value.view(), charset)));
}

ScriptReader::ScriptReader(RunState& state, const char* text, Lines lines)
    : state_(&state), text_(text), length_(std::strlen(text)),
      line_(lines == Lines::Own ? &ownLine_ : &state.Script.ScriptLineNumber) {}

// A reader that counts its own lines must point at its own counter, not at the one inside the
// reader copied from. A copy of a reader on the run's line goes on moving that shared line.
ScriptReader::ScriptReader(const ScriptReader& other)
    : state_(other.state_), text_(other.text_), length_(other.length_), pos_(other.pos_), depth_(other.depth_),
      ownLine_(other.ownLine_), line_(other.line_ == &other.ownLine_ ? &ownLine_ : other.line_),
      textCharset_(other.textCharset_) {}

void ScriptReader::Advance(std::size_t n) {
  // Never step past the terminator.
  while (n-- > 0 && text_[pos_] != '\0') ++pos_;
}

// Finds the next byte that is neither blank nor comment, without moving the cursor; `lines`
// receives the line ends passed. A comment stops before its line end, so the next round counts it:
// for " ; note", CR LF, "IF" the result is the 'I' with `lines` 1.
std::size_t ScriptReader::BlanksEnd(std::size_t pos, std::uint32_t& lines) const {
  lines = 0;
  for (;;) {
    while (IsBlank(text_[pos])) {
      // CR LF counts once; a lone LF also ends a line (Linux line ends); a lone CR does not.
      if (text_[pos] == kCr && text_[pos + 1] == kLf) {
        ++lines;
        pos += 2;
      } else {
        if (text_[pos] == kLf) ++lines;
        ++pos;
      }
    }
    if (text_[pos] == ';') {
      while (text_[pos] != kCr && text_[pos] != kLf && text_[pos] != '\0') ++pos;
    }
    if (!IsBlank(text_[pos])) return pos;
  }
}

std::size_t ScriptReader::WordEnd(std::size_t pos) const {
  while (InWord(text_[pos])) ++pos;
  return pos;
}

// Finds a value's bounds from `pos` and leaves the cursor to the caller. With "(abc)" at 10, start
// is 11, stop 14 and end 15, past the closer. An unquoted value's end stays on its delimiter, so
// the grammar still sees the ')' or ','. A '$' or '%' marks a variable only as the first
// character; inside quotes it is plain text.
ScriptReader::Value ScriptReader::ScanValue(std::size_t pos) {
  Value value;
  std::size_t start = pos;
  const char close = ClosingQuote(text_[pos]);
  if (close != 0 || text_[pos] == '$' || text_[pos] == '%') ++start;
  value.variable = close == 0 && start != pos;
  std::size_t stop = start;
  if (close != 0) {
    // A quoted value is taken byte for byte up to its closing character.
    const void* found = std::memchr(text_ + start, close, length_ - start);
    if (found == nullptr) throw FatalError("Unexpected End of File");
    stop = static_cast<std::size_t>(static_cast<const char*>(found) - text_);
    value.end = stop + 1;
  } else {
    // The terminator never ends an unquoted value: the text cannot end right after one.
    while (text_[stop] != '\0' && !EndsUnquoted(text_[stop])) ++stop;
    if (text_[stop] == '\0') throw FatalError("Unexpected End of File");
    value.end = stop;
  }
  value.text = Text(std::string_view(text_ + start, stop - start));  // cut at 255; the cursor passes it all
  if (value.variable) value.text = UpperText(value.text);
  return value;
}

// The whole text decides, not the single value, so all literals of one script are decoded alike.
const Charset& ScriptReader::TextCharset() {
  if (textCharset_ == nullptr) {
    const std::string_view text(text_, length_);
    textCharset_ = &OperatorTextCharset(*state_, text);
  }
  return *textCharset_;
}

bool ScriptReader::Follows(std::string_view upper) const {
  // Keeps the subtraction below from wrapping when fewer bytes lie before the cursor.
  if (pos_ < upper.size()) return false;
  for (std::size_t i = 0; i < upper.size(); ++i)
    if (UpperChar(text_[pos_ - upper.size() + i]) != upper[i]) return false;
  return true;
}

void ScriptReader::SkipBlanks() {
  std::uint32_t lines = 0;
  // The line is moved before the end is tested, so the error carries the line where the text ran
  // out.
  pos_ = BlanksEnd(pos_, lines);
  *line_ = static_cast<std::uint16_t>(*line_ + lines);
  if (text_[pos_] == '\0') throw FatalError("Unexpected End of file");
}

// Blanks are passed only before the first character, and nothing checks that the word ends there.
// On a mismatch the cursor stays at the differing character.
void ScriptReader::Expect(std::string_view upper) {
  SkipBlanks();
  for (char c : upper) {
    if (text_[pos_] == '\0') throw FatalError("Unexpected End of File");
    if (UpperChar(text_[pos_]) != c) throw FatalError("Expected \"" + std::string(upper) + "\"");
    ++pos_;
  }
}

std::uint16_t ScriptReader::ReadNumber() {
  SkipBlanks();
  if (!IsAsciiDigit(text_[pos_])) throw FatalError("Expected Digit");
  std::uint16_t value = 0;
  while (IsAsciiDigit(text_[pos_])) {
    // Kept to 16 bits at each digit, so larger numbers wrap: 70000 reads as 4464.
    value = static_cast<std::uint16_t>(value * 10u + static_cast<unsigned>(text_[pos_] - '0'));
    ++pos_;
  }
  if (text_[pos_] == '\0') throw FatalError("Unexpected End of file");
  return value;
}

const Text ScriptReader::kNoWord;

// Shares `word_` with PeekToken, so either call overwrites the word the other returned.
const Text& ScriptReader::ReadToken() {
  SkipBlanks();
  if (!StartsWord(text_[pos_])) throw FatalError("Expected token");
  const std::size_t end = WordEnd(pos_);
  word_ = UpperText(std::string_view(text_ + pos_, end - pos_));  // cut at 255
  pos_ = end;
  if (text_[pos_] == '\0') throw FatalError("Unexpected End of file");
  return word_;
}

// Leaves cursor and line alone, since the read that follows passes the same blanks and would count
// their line ends twice. Anything that cannot start a word gives the empty word, not an error.
const Text& ScriptReader::PeekToken() {
  std::uint32_t lines = 0;
  const std::size_t start = BlanksEnd(pos_, lines);
  if (text_[start] == '\0') {
    // The end of the text is reported on the line where it is met.
    *line_ = static_cast<std::uint16_t>(*line_ + lines);
    throw FatalError("Unexpected End of file");
  }
  if (!StartsWord(text_[start])) return kNoWord;
  word_ = UpperText(std::string_view(text_ + start, WordEnd(start) - start));  // a terminator after the word is no error here
  return word_;
}

ScriptValue ScriptReader::ReadValue() {
  SkipBlanks();
  Value value = ScanValue(pos_);
  pos_ = value.end;
  if (value.variable) return VariableValue(*state_, value.text);
  return ScriptValue(std::move(value.text));
}

const Text& ScriptReader::ReadFoldedValue() {
  SkipBlanks();
  const Value value = ScanValue(pos_);
  pos_ = value.end;
  if (!value.variable) {
    folded_ = ComparisonValue(value.text, TextCharset());
    return folded_;
  }
  // A variable's value is operator text of its own (the environment, a list line).
  const Text variable = LookupVariable(*state_, value.text);
  // The charset is judged from the variable's own bytes, which need not be in the script's.
  folded_ = ComparisonValue(variable, OperatorTextCharset(*state_, variable.view()));
  return folded_;
}

ValueNode ScriptReader::ReadRawValue() {
  SkipBlanks();
  Value value = ScanValue(pos_);
  pos_ = value.end;
  ValueNode node;
  node.variable = value.variable;
  // Folding must come before the move below, which empties the literal. A variable's `folded`
  // stays empty, as its value is not known yet.
  if (!value.variable) node.folded = ComparisonValue(value.text, TextCharset());
  node.text = std::move(value.text);
  return node;
}

void ScriptReader::SkipValue() {
  SkipBlanks();
  pos_ = ScanValue(pos_).end;
}

ScriptReader::NestingGuard::NestingGuard(ScriptReader& reader) : reader_(reader) {
  if (++reader_.depth_ > kMaxNesting) {
    // A constructor that throws gets no destructor call, so the level is given back here.
    --reader_.depth_;
    throw FatalError("Rules nested too deeply");
  }
}

ScriptReader::NestingGuard::~NestingGuard() { --reader_.depth_; }

// The two built-in names hide environment variables of the same name. References arrive
// upper-cased, so $path asks for PATH; an unset variable gives an empty text.
Text LookupVariable(const RunState& state, const Text& name) {
  if (name == "CMDLINE") return state.Options.CommandTail;
  if (name == "LINE") return state.Script.MatchedLine;
  const char* value = std::getenv(name.c_str());
  return value ? Text(value) : Text();
}

ScriptValue VariableValue(const RunState& state, const Text& name) {
  return ScriptValue(LookupVariable(state, name), name == "LINE" ? ValueSource::ListLine : ValueSource::Variable);
}

}  // namespace ossmek
