// Helpers shared by the rules tests: a runner that reports a fatal error's
// text instead of throwing.
#pragma once

#include <functional>
#include <string>

#include "platform/errors.h"

namespace ossmek::rules_test {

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
