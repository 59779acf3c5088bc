#include "rules/script_reader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "area/charset.h"
#include "area/run_charsets.h"
#include "area/run_state.h"
#include "area/text_utils.h"
#include "platform/errors.h"
#include "rules/text_match.h"

namespace ossmek {

namespace {

// A value as text tests compare it: decoded by `charset` and case-folded;
// ASCII upper-cased as it always was.
Text ComparisonValue(const Text& value, const Charset& charset) {
  if (IsAscii(value.view())) return Text(FoldText(value.view()));
  return Text(FoldText(DecodeToUtf8(value.view(), charset)));
}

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

// Texts run lately, newest first; a rules text and an EXEC text or two.
constexpr std::size_t kKeptTexts = 4;
// Larger texts are read without kept tokens (positions are kept in 31 bits).
constexpr std::size_t kMaxKeptTextBytes = std::size_t{64} << 20;

std::vector<std::shared_ptr<ScriptTokens>>& KeptTexts() {
  static std::vector<std::shared_ptr<ScriptTokens>> kept;
  return kept;
}

}  // namespace

ScriptTokens::ScriptTokens(std::string_view text) : text_(text), slots_(text.size() + 1) {}

std::shared_ptr<ScriptTokens> TokensOf(const char* text) {
  const std::string_view content(text);
  if (content.size() > kMaxKeptTextBytes) return nullptr;
  auto& kept = KeptTexts();
  for (auto it = kept.begin(); it != kept.end(); ++it) {
    if ((*it)->Content() == content) {
      std::rotate(kept.begin(), it, it + 1);  // newest first
      return kept.front();
    }
  }
  if (kept.size() == kKeptTexts) kept.pop_back();
  kept.insert(kept.begin(), std::make_shared<ScriptTokens>(content));
  return kept[0];
}

ScriptReader::ScriptReader(RunState& state, const char* text, ScriptTokens* tokens)
    : state_(&state), text_(text), length_(std::strlen(text)), tokens_(tokens) {}

void ScriptReader::Advance(std::size_t n) {
  // Never step past the terminator.
  while (n-- > 0 && text_[pos_] != '\0') ++pos_;
}

ScriptReader::BlankRun ScriptReader::ScanBlanks(std::size_t pos) {
  ScriptTokens::Slot* slot = tokens_ ? &tokens_->slots_[pos] : nullptr;
  BlankRun run{pos, 0};
  for (;;) {
    while (IsBlank(text_[run.end])) {
      // CR LF counts once; a lone LF also ends a line (Linux line ends); a lone CR does not.
      if (text_[run.end] == kCr && text_[run.end + 1] == kLf) {
        ++run.lines;
        run.end += 2;
      } else {
        if (text_[run.end] == kLf) ++run.lines;
        ++run.end;
      }
    }
    if (text_[run.end] == ';') {
      while (text_[run.end] != kCr && text_[run.end] != kLf && text_[run.end] != '\0') ++run.end;
    }
    if (!IsBlank(text_[run.end])) break;
  }
  if (slot) {
    slot->blankEnd = static_cast<std::int32_t>(run.end);
    slot->lines = run.lines;
  }
  return run;
}

const ScriptTokens::Word& ScriptReader::ScanWord(std::size_t pos) {
  ScriptTokens::Slot* slot = tokens_ ? &tokens_->slots_[pos] : nullptr;
  std::size_t end = pos;
  while (InWord(text_[end])) ++end;
  ScriptTokens::Word word{end, UpperText(std::string_view(text_ + pos, end - pos))};  // cut at 255
  if (!slot) return word_ = std::move(word);
  slot->word = static_cast<std::int32_t>(tokens_->words_.size());
  tokens_->words_.push_back(std::move(word));
  return tokens_->words_.back();
}

const ScriptTokens::Value& ScriptReader::ScanValue(std::size_t pos) {
  ScriptTokens::Slot* slot = tokens_ ? &tokens_->slots_[pos] : nullptr;
  ScriptTokens::Value value;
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
  else value.folded = ComparisonValue(value.text, TextCharset());
  if (!slot) return value_ = std::move(value);
  slot->value = static_cast<std::int32_t>(tokens_->values_.size());
  tokens_->values_.push_back(std::move(value));
  return tokens_->values_.back();
}

const Charset& ScriptReader::TextCharset() {
  const std::string_view text(text_, length_);
  if (!tokens_) return OperatorTextCharset(*state_, text);
  if (tokens_->utf8_ < 0) tokens_->utf8_ = IsValidUtf8(text) ? 1 : 0;
  return tokens_->utf8_ == 1 ? Utf8Charset() : RunDefaultCharset(*state_);
}

bool ScriptReader::Follows(std::string_view upper) const {
  if (pos_ < upper.size()) return false;
  for (std::size_t i = 0; i < upper.size(); ++i)
    if (UpperChar(text_[pos_ - upper.size() + i]) != upper[i]) return false;
  return true;
}

void ScriptReader::SkipBlanks() {
  const BlankRun run = BlanksAt(pos_);
  state_->Script.ScriptLineNumber = static_cast<std::uint16_t>(state_->Script.ScriptLineNumber + run.lines);
  pos_ = run.end;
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

const Text ScriptReader::kNoWord;

const Text& ScriptReader::ReadToken() {
  SkipBlanks();
  if (!StartsWord(text_[pos_])) throw FatalError("Expected token");
  const ScriptTokens::Word& word = WordAt(pos_);
  pos_ = word.end;
  if (text_[pos_] == '\0') throw FatalError("Unexpected End of file");
  return word.upper;
}

const Text& ScriptReader::PeekToken() {
  const BlankRun run = BlanksAt(pos_);
  if (text_[run.end] == '\0') {
    // The end of the text is reported on the line where it is met.
    state_->Script.ScriptLineNumber = static_cast<std::uint16_t>(state_->Script.ScriptLineNumber + run.lines);
    throw FatalError("Unexpected End of file");
  }
  if (!StartsWord(text_[run.end])) return kNoWord;
  return WordAt(run.end).upper;  // a terminator after the word is no error here
}

ScriptValue ScriptReader::ReadValue() {
  SkipBlanks();
  const ScriptTokens::Value& value = ValueAt(pos_);
  pos_ = value.end;
  if (value.variable) return VariableValue(*state_, value.text);
  return ScriptValue(value.text);
}

const Text& ScriptReader::ReadFoldedValue() {
  SkipBlanks();
  const ScriptTokens::Value& value = ValueAt(pos_);
  pos_ = value.end;
  if (!value.variable) return value.folded;
  // A variable's value is operator text of its own (the environment, a list line).
  const Text variable = LookupVariable(*state_, value.text);
  foldedVariable_ = ComparisonValue(variable, OperatorTextCharset(*state_, variable.view()));
  return foldedVariable_;
}

const ScriptReader::KeptNumbers* ScriptReader::KeptReading() {
  if (!tokens_) return nullptr;
  auto found = tokens_->readings_.find(pos_);
  if (found == tokens_->readings_.end()) return nullptr;
  const ScriptTokens::Reading& reading = found->second;
  state_->Script.ScriptLineNumber = static_cast<std::uint16_t>(state_->Script.ScriptLineNumber + reading.lines);
  pos_ = reading.end;
  return &reading.numbers;
}

void ScriptReader::KeepReading(std::size_t start, std::uint16_t startLine, const KeptNumbers& numbers) {
  if (!tokens_) return;
  const auto lines = static_cast<std::uint16_t>(state_->Script.ScriptLineNumber - startLine);
  tokens_->readings_[start] = ScriptTokens::Reading{pos_, lines, numbers};
}

void ScriptReader::SkipValue() {
  SkipBlanks();
  pos_ = ValueAt(pos_).end;
}

ScriptReader::NestingGuard::NestingGuard(ScriptReader& reader) : reader_(reader) {
  if (++reader_.depth_ > kMaxNesting) {
    --reader_.depth_;
    throw FatalError("Rules nested too deeply");
  }
}

ScriptReader::NestingGuard::~NestingGuard() { --reader_.depth_; }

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
