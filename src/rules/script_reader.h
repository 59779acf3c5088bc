// The cursor over an in-memory script. Scripts are read and executed in one
// pass; every operation pulls what it needs and raises FatalError on bad input.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "area/text.h"

namespace ossmek {

struct RunState;
struct Charset;

// What the reads of earlier runs found in one script text, kept by position:
// where a run of blanks and comments ends and how many lines it crosses, and
// the word or value that starts at a place. Only what the bytes themselves
// decide is kept; errors never are, so every run still meets an error at the
// place, and on the line, where its own reading reaches it, and never in a
// part of the script it does not read. Variables are looked up afresh.
class ScriptTokens {
 public:
  explicit ScriptTokens(std::string_view text);
  std::string_view Content() const { return text_; }

 private:
  friend class ScriptReader;
  struct Slot {
    std::int32_t blankEnd = -1;  // -1: not read yet
    std::uint32_t lines = 0;
    std::int32_t word = -1;   // index into words_
    std::int32_t value = -1;  // index into values_
  };
  struct Word {
    std::size_t end = 0;
    Text upper;
  };
  struct Value {
    std::size_t end = 0;
    Text text;  // for a variable reference, the upper-cased name
    Text folded;  // a literal value as the text operators compare it; empty for a variable reference
    bool variable = false;
  };

  struct Reading {
    std::size_t end = 0;
    std::uint16_t lines = 0;
    std::array<std::uint16_t, 8> numbers{};
  };

  std::string text_;
  std::int8_t utf8_ = -1;  // whether the text is valid UTF-8; -1: not looked at yet
  std::vector<Slot> slots_;
  std::unordered_map<std::size_t, Reading> readings_;  // by where each starts
  std::vector<Word> words_;
  std::vector<Value> values_;
};

// The kept tokens of a zero-terminated script text: the same object again
// while the same bytes are run again (a scan runs the rules once per message).
// The holder keeps them alive however many other texts run meanwhile. Null
// for a text too large to keep tokens for: it is then read without.
std::shared_ptr<ScriptTokens> TokensOf(const char* text);

// Where a value read from a script came from. Only what the operator wrote
// is expanded; a variable's value is data and goes in as it is. A list line
// ($LINE) is strangers' text besides (lists are filled from messages and
// registrations), so it is made harmless where it goes, as a message field is.
enum class ValueSource : std::uint8_t { Written, Variable, ListLine };

struct ScriptValue {
  ScriptValue() = default;
  ScriptValue(Text value, ValueSource from = ValueSource::Written) : text(std::move(value)), source(from) {}
  ScriptValue(const char* written) : text(written) {}
  bool Written() const { return source == ValueSource::Written; }

  Text text;
  ValueSource source = ValueSource::Written;
};

class ScriptReader {
 public:
  // `text` must end with a zero byte (the terminator), which is not part of the content.
  // `tokens`, when given, must have been made from the same text.
  ScriptReader(RunState& state, const char* text, ScriptTokens* tokens = nullptr);

  void SkipBlanks();
  void Expect(std::string_view upper);
  std::uint16_t ReadNumber();
  // The word read stays valid until the next read of this reader.
  const Text& ReadToken();
  const Text& PeekToken();
  ScriptValue ReadValue();
  // ReadValue folded as the text operators compare it (FoldText); valid
  // until the next read of this reader.
  const Text& ReadFoldedValue();
  // Moves past a value as ReadValue does, with the same errors, without making it.
  void SkipValue();

  // A grammar piece made of several reads whose result the bytes alone decide
  // (an address pattern) is kept by the place it starts at, after it was read
  // whole without error. KeptReading moves past a kept one, counting its
  // lines, and gives its numbers; null when none is kept here.
  using KeptNumbers = std::array<std::uint16_t, 8>;
  const KeptNumbers* KeptReading();
  // After a reading from `start` that began on line `startLine` ended here.
  void KeepReading(std::size_t start, std::uint16_t startLine, const KeptNumbers& numbers);

  // Raw cursor access for the grammar pieces that look at single characters.
  char Current() const { return text_[pos_]; }
  char Next() const { return text_[pos_] ? text_[pos_ + 1] : '\0'; }
  bool AtTerminator() const { return text_[pos_] == '\0'; }
  void Advance(std::size_t n = 1);
  std::size_t Offset() const { return pos_; }
  // Whether the bytes just before the cursor are `upper`, in any case.
  bool Follows(std::string_view upper) const;
  RunState& State() { return *state_; }
  // The charset of the script's own text: UTF-8 when all of it is valid
  // UTF-8, otherwise the run's default. Looked at once per kept text.
  const Charset& TextCharset();
  int Depth() const { return depth_; }  // 0 in the outermost block of a script

  // Bounds the recursion of nested IF blocks, parentheses and NOT, so that a
  // hostile script ends with an error instead of exhausting the stack.
  static constexpr int kMaxNesting = 256;
  class NestingGuard {
   public:
    explicit NestingGuard(ScriptReader& reader);  // FatalError beyond kMaxNesting
    ~NestingGuard();
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;

   private:
    ScriptReader& reader_;
  };

 private:
  struct BlankRun {
    std::size_t end;
    std::uint32_t lines;
  };
  // The kept answers are taken here, inline: every run reads every token.
  BlankRun BlanksAt(std::size_t pos) {
    const auto c = static_cast<unsigned char>(text_[pos]);
    if ((c < 1 || c > 32) && c != ';') return {pos, 0};
    if (tokens_ && tokens_->slots_[pos].blankEnd >= 0) {
      const ScriptTokens::Slot& slot = tokens_->slots_[pos];
      return {static_cast<std::size_t>(slot.blankEnd), slot.lines};
    }
    return ScanBlanks(pos);
  }
  const ScriptTokens::Word& WordAt(std::size_t pos) {  // a word starts at pos
    if (tokens_ && tokens_->slots_[pos].word >= 0)
      return tokens_->words_[static_cast<std::size_t>(tokens_->slots_[pos].word)];
    return ScanWord(pos);
  }
  const ScriptTokens::Value& ValueAt(std::size_t pos) {  // FatalError when the text ends inside
    if (tokens_ && tokens_->slots_[pos].value >= 0)
      return tokens_->values_[static_cast<std::size_t>(tokens_->slots_[pos].value)];
    return ScanValue(pos);
  }
  BlankRun ScanBlanks(std::size_t pos);
  const ScriptTokens::Word& ScanWord(std::size_t pos);
  const ScriptTokens::Value& ScanValue(std::size_t pos);

  RunState* state_;
  const char* text_;
  std::size_t length_;  // up to the terminator
  std::size_t pos_ = 0;
  int depth_ = 0;
  ScriptTokens* tokens_;
  // Holds the word or value just read when there are no kept tokens.
  ScriptTokens::Word word_;
  ScriptTokens::Value value_;
  Text foldedVariable_;  // the folded value of the variable just read
  static const Text kNoWord;
};

// Script variables: CMDLINE, LINE, otherwise the environment.
Text LookupVariable(const RunState& state, const Text& name);
// The same, with where the value came from.
ScriptValue VariableValue(const RunState& state, const Text& name);

}  // namespace ossmek
