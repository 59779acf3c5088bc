// Helpers shared by the rules tests: the shared console capture and scratch
// directory under the names these tests use, and a runner that reports a
// fatal error's text instead of throwing.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "area/run_state.h"
#include "platform/errors.h"
#include "support/console_capture.h"
#include "support/scratch_dir.h"

namespace ossmek::rules_test {

using testing::ConsoleCapture;

// The shared scratch directory with the older names some rules tests still use.
class ScratchDir : public testing::ScratchDir {
 public:
  std::string Path() const { return str(); }
  std::string File(std::string_view name) const { return *this / name; }
  std::string Write(std::string_view name, std::string_view content) const { return Put(name, content); }
};

// "" when `f` runs through; otherwise "!" + the fatal text.
inline std::string FatalOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const FatalError& e) {
    return "!" + e.text();
  }
  return "";
}

}  // namespace ossmek::rules_test
