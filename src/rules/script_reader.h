// The cursor over an in-memory script. Scripts are read and executed in one
// pass; every operation pulls what it needs and raises FatalError on bad input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "area/text.h"

namespace ossmek {

struct RunState;

class ScriptReader {
 public:
  // `text` must end with a zero byte (the terminator), which is not part of the content.
  ScriptReader(RunState& state, const char* text) : state_(&state), text_(text), pos_(0) {}

  void SkipBlanks();
  void Expect(std::string_view upper);
  std::uint16_t ReadNumber();
  Text ReadToken();
  Text PeekToken();
  Text ReadValue();

  // Raw cursor access for the grammar pieces that look at single characters.
  char Current() const { return text_[pos_]; }
  char Next() const { return text_[pos_] ? text_[pos_ + 1] : '\0'; }
  bool AtTerminator() const { return text_[pos_] == '\0'; }
  void Advance(std::size_t n = 1);
  std::size_t Offset() const { return pos_; }
  RunState& State() { return *state_; }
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
  RunState* state_;
  const char* text_;
  std::size_t pos_;
  int depth_ = 0;
};

// Script variables: CMDLINE, LINE, otherwise the environment.
Text LookupVariable(const RunState& state, const Text& name);

}  // namespace ossmek
