/*
 * Shows a scan's progress from the counts its caller reports. The constructor decides once whether
 * to show anything; each report then compares the clock with the start and the last display, and
 * the destructor clears a line that was shown.
 */
#include "runctl/scan_progress.h"

#include <string>
#include <utility>

#include "platform/console.h"

namespace ossmek {

namespace {

// A scan this short says nothing; a longer one is told about once a second.
constexpr std::chrono::seconds kQuietStart{2};
constexpr std::chrono::seconds kShowEvery{1};

std::string ProgressText(const Text& tag, std::int64_t done, std::int64_t total,
                         std::chrono::steady_clock::duration elapsed) {
  const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  // 500 messages in 2500 ms give 200 per second; the test avoids dividing by zero elapsed
  // milliseconds.
  const std::int64_t perSecond = milliseconds > 0 ? done * 1000 / milliseconds : 0;
  return "Scanning " + tag.str() + ": " + std::to_string(done) + " of " + std::to_string(total) + " messages, " +
         std::to_string(perSecond) + " per second";
}

}  // namespace

ProgressSurroundings SystemProgressSurroundings() {
  return {StandardErrorIsTerminal, [] { return std::chrono::steady_clock::now(); }, ConsoleProgressLine};
}

// active_ is declared before surroundings_, so terminal() is asked before the parameter is moved
// from; swapping the two members would break this.
ScanProgress::ScanProgress(const Text& tag, std::int64_t total, bool quiet, ProgressSurroundings surroundings)
    : tag_(tag), total_(total), active_(!quiet && surroundings.terminal()), surroundings_(std::move(surroundings)) {
  if (active_) started_ = surroundings_.now();
}

ScanProgress::~ScanProgress() {
  if (shown_) surroundings_.show("");
}

void ScanProgress::MessagesDone(std::int64_t done) {
  if (!active_) return;
  const auto now = surroundings_.now();
  // With calls at 1.9, 2.0, 2.6 and 3.0 seconds, the line is drawn at 2.0 and 3.0.
  if (now - started_ < kQuietStart || (shown_ && now - lastShown_ < kShowEvery)) return;
  surroundings_.show(ProgressText(tag_, done, total_, now - started_));
  lastShown_ = now;
  shown_ = true;
}

}  // namespace ossmek
