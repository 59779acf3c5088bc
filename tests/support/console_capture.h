// Collects the raw console bytes while it lives; stdout again afterwards.
#pragma once

#include <string>
#include <string_view>

#include "platform/console.h"

namespace ossmek::testing {

class ConsoleCapture {
 public:
  ConsoleCapture() {
    SetConsoleForTesting([this](std::string_view bytes) { text_.append(bytes); });
  }
  ~ConsoleCapture() { SetConsoleForTesting({}); }
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  const std::string& Text() const { return text_; }
  void Clear() { text_.clear(); }

 private:
  std::string text_;
};

}  // namespace ossmek::testing
