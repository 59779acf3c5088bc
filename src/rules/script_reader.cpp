#include "rules/script_reader.h"

#include <cstdlib>
#include <string>

#include "area/run_state.h"
#include "area/text_utils.h"
#include "platform/errors.h"

namespace ossmek {

namespace {

constexpr char kCr = 13;
constexpr char kLf = 10;

bool IsBlank(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u >= 1 && u <= 32;
}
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

bool EndsUnquoted(char c) { return IsBlank(c) || c == ')' || c == ',' || c == ']'; }

}  // namespace

void ScriptReader::Advance(std::size_t n) {
  // Never step past the terminator.
  while (n-- > 0 && text_[pos_] != '\0') ++pos_;
}

void ScriptReader::SkipBlanks() {
  for (;;) {
    while (IsBlank(text_[pos_])) {
      // CR LF counts once; a lone LF also ends a line (Linux line ends); a lone CR does not.
      if (text_[pos_] == kCr && text_[pos_ + 1] == kLf) {
        ++state_->ScriptLineNumber;
        pos_ += 2;
      } else {
        if (text_[pos_] == kLf) ++state_->ScriptLineNumber;
        ++pos_;
      }
    }
    if (text_[pos_] == ';') {
      while (text_[pos_] != kCr && text_[pos_] != kLf && text_[pos_] != '\0') ++pos_;
    }
    if (!IsBlank(text_[pos_])) break;
  }
  if (text_[pos_] == '\0') throw FatalError("Unexpected End of file");
}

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
    value = static_cast<std::uint16_t>(value * 10u + static_cast<unsigned>(text_[pos_] - '0'));
    ++pos_;
  }
  if (text_[pos_] == '\0') throw FatalError("Unexpected End of file");
  return value;
}

Text ScriptReader::ReadToken() {
  SkipBlanks();
  if (!StartsWord(text_[pos_])) throw FatalError("Expected token");
  Text word;
  while (InWord(text_[pos_])) {
    word += UpperChar(text_[pos_]);
    ++pos_;
  }
  if (text_[pos_] == '\0') throw FatalError("Unexpected End of file");
  return word;
}

Text ScriptReader::PeekToken() {
  ScriptReader copy = *this;
  const std::uint16_t line = state_->ScriptLineNumber;
  copy.SkipBlanks();  // the end of the text is reported on the line where it is met
  state_->ScriptLineNumber = line;
  Text word;
  if (!StartsWord(copy.Current())) return word;
  for (std::size_t p = copy.pos_; InWord(text_[p]); ++p) word += UpperChar(text_[p]);
  return word;
}

Text ScriptReader::ReadValue() {
  SkipBlanks();
  char close = ClosingQuote(text_[pos_]);
  bool variable = false;
  if (close != 0) {
    ++pos_;
  } else if (text_[pos_] == '$' || text_[pos_] == '%') {
    variable = true;
    ++pos_;
  }
  Text value;
  for (;;) {
    char c = text_[pos_];
    if (c == '\0') throw FatalError("Unexpected End of File");
    if (close != 0) {
      if (c == close) {
        ++pos_;
        break;
      }
    } else if (EndsUnquoted(c)) {
      break;
    }
    value += c;  // cut at 255; the cursor still passes the whole value
    ++pos_;
  }
  if (variable) return LookupVariable(*state_, UpperText(value));
  return value;
}

ScriptReader::NestingGuard::NestingGuard(ScriptReader& reader) : reader_(reader) {
  if (++reader_.depth_ > kMaxNesting) {
    --reader_.depth_;
    throw FatalError("Rules nested too deeply");
  }
}

ScriptReader::NestingGuard::~NestingGuard() { --reader_.depth_; }

Text LookupVariable(const RunState& state, const Text& name) {
  if (name == "CMDLINE") return state.CommandTail;
  if (name == "LINE") return state.MatchedLine;
  const char* value = std::getenv(name.c_str());
  return value ? Text(value) : Text();
}

}  // namespace ossmek
