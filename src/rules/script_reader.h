// The cursor the parser reads a script text with, once per text; every
// operation pulls what it needs and raises FatalError on bad input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "area/text.h"
#include "rules/script_tree.h"

namespace ossmek {

struct RunState;
struct Charset;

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
  // The written text's expandables as the parser read them (owned by the
  // script's tree); null: read when expanded.
  const ParsedExpandable* parsed = nullptr;
};

class ScriptReader {
 public:
  // `text` must end with a zero byte (the terminator), which is not part of the content.
  // Line ends read move the run's line on, unless the reader counts its own
  // (a text inside an expandable belongs to no script line).
  enum class Lines : std::uint8_t { Run, Own };
  ScriptReader(RunState& state, const char* text, Lines lines = Lines::Run);
  ScriptReader(const ScriptReader& other);
  ScriptReader& operator=(const ScriptReader&) = delete;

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
  // The value as written: a variable stays a reference, a literal is folded too.
  ValueNode ReadRawValue();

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
  // UTF-8, otherwise the run's default. Looked at once per reader.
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
  struct Value {
    std::size_t end = 0;
    Text text;  // for a variable reference, the upper-cased name
    bool variable = false;
  };
  Value ScanValue(std::size_t pos);  // FatalError when the text ends inside
  std::size_t BlanksEnd(std::size_t pos, std::uint32_t& lines) const;
  std::size_t WordEnd(std::size_t pos) const;

  RunState* state_;
  const char* text_;
  std::size_t length_;  // up to the terminator
  std::size_t pos_ = 0;
  int depth_ = 0;
  std::uint16_t ownLine_ = 1;
  std::uint16_t* line_;  // the run's line, or ownLine_
  const Charset* textCharset_ = nullptr;  // found on first use
  Text word_;  // the word just read or looked at
  Text folded_;  // the folded value just read
  static const Text kNoWord;
};

// Script variables: CMDLINE, LINE, otherwise the environment.
Text LookupVariable(const RunState& state, const Text& name);
// The same, with where the value came from.
ScriptValue VariableValue(const RunState& state, const Text& name);
// A value as text tests compare it: decoded by `charset` and case-folded.
Text ComparisonValue(const Text& value, const Charset& charset);

}  // namespace ossmek
