#include "runctl/scan_progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace ossmek {
namespace {

using std::chrono::milliseconds;

// A terminal or none, and a clock that moves only when the test says.
struct FakeSurroundings {
  bool terminal = true;
  std::chrono::steady_clock::time_point clock{};
  std::vector<std::string> shown;

  ProgressSurroundings Get() {
    return {[this] { return terminal; }, [this] { return clock; },
            [this](std::string_view line) { shown.emplace_back(line); }};
  }
};

// One message each `step`, `count` messages, as the scan reports them.
std::vector<std::string> Scan(FakeSurroundings& fake, bool quiet, int count, milliseconds step) {
  {
    ScanProgress progress(Text("NETMAIL"), count, quiet, fake.Get());
    for (int done = 0; done < count; ++done) {
      progress.MessagesDone(done);
      fake.clock += step;
    }
  }
  return fake.shown;
}

TEST(ScanProgress, ALongScanAtATerminalShowsDoneOfTotalAndRateThenRemovesTheLine) {
  FakeSurroundings fake;
  const std::vector<std::string> shown = Scan(fake, false, 40, milliseconds(100));
  // Quiet for two seconds, then once a second, and removed at the end.
  const std::vector<std::string> expected = {"Scanning NETMAIL: 20 of 40 messages, 10 per second",
                                             "Scanning NETMAIL: 30 of 40 messages, 10 per second", ""};
  EXPECT_EQ(shown, expected);
}

TEST(ScanProgress, NothingIsShownForAShortScanUnderQuietOrWithoutATerminal) {
  const struct {
    const char* what;
    bool terminal, quiet;
    int count;
  } cases[] = {
      {"shorter than two seconds", true, false, 19},
      {"quiet", true, true, 100},
      {"no terminal", false, false, 100},
  };
  for (const auto& c : cases) {
    FakeSurroundings fake;
    fake.terminal = c.terminal;
    EXPECT_TRUE(Scan(fake, c.quiet, c.count, milliseconds(100)).empty()) << c.what;
  }
}

}  // namespace
}  // namespace ossmek
