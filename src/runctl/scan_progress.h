// A progress line for a long scan watched at a terminal: messages done of
// the total and the rate, on standard error, replaced in place. Never under
// --quiet, never without a terminal, never in the log.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include "area/text.h"

namespace ossmek {

// What the progress line depends on; tests put in their own terminal and clock.
struct ProgressSurroundings {
  std::function<bool()> terminal;
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::string_view)> show;  // the line; empty removes it
};

// Standard error, the steady clock and the console's progress line.
ProgressSurroundings SystemProgressSurroundings();

class ScanProgress {
 public:
  ScanProgress(const Text& tag, std::int64_t total, bool quiet,
               ProgressSurroundings surroundings = SystemProgressSurroundings());
  ~ScanProgress();  // removes the line it showed
  ScanProgress(const ScanProgress&) = delete;
  ScanProgress& operator=(const ScanProgress&) = delete;

  void MessagesDone(std::int64_t done);

 private:
  Text tag_;
  std::int64_t total_;
  bool active_;
  ProgressSurroundings surroundings_;
  std::chrono::steady_clock::time_point started_{}, lastShown_{};
  bool shown_ = false;
};

}  // namespace ossmek
