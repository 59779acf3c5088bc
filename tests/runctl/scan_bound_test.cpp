// A scan walks the messages its area held when it began, each once, and no
// message saved while it runs: not the copies its own rules FORWARD into the
// scanned area, whatever numbers a damaged base gives the messages.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "actions/action_commands.h"
#include "area/area_table.h"
#include "area/run_state.h"
#include "drivers/drivers.h"
#include "drivers/squish_fixture.h"
#include "platform/errors.h"
#include "platform/fault_switch.h"
#include "runctl/area_scan.h"
#include "runctl_fixture.h"

namespace ossmek {
namespace {

namespace fs = std::filesystem;

// Flags changed and a copy saved into the scanned area itself, for every message.
constexpr const char* kCopyIntoItself = "SETFLAG RCVD\r\nFORWARD ()\r\nSTOP\r\n";

// Far more changes than a bounded scan of these small bases makes: a scan
// that reaches it does not end, and is stopped there.
constexpr std::uint64_t kChangeLimit = 2000;

class ScanBound : public testing::RunctlTest {
 public:
  void SetUp() override {
    RunctlTest::SetUp();
    RegisterDrivers();
    RegisterActionCommands();
    state_.Addresses.entries = {{2, 280, 5, 0}};
  }

  void Define(const std::string& path, const char* storageSwitch) {
    NetAreaKeyword(state_, Text("SRC " + path + " " + storageSwitch));
  }

  // The scan's fatal text, "" when it ended by itself.
  std::string Scan(const std::string& rules) {
    state_.RulesText = rules + std::string(1, '\0');
    state_.RulesLoaded = true;
    FaultScope faults;
    ArmFaultHook(FileOp::AnyChange, kChangeLimit, [] { throw FatalError("the scan did not end"); });
    try {
      ScanArea(state_, Text("SRC"));
    } catch (const FatalError& e) {
      return e.what();
    }
    return "";
  }

  // Subjects of the area's messages in the order a walk finds them.
  std::vector<std::string> Subjects() {
    std::vector<std::string> subjects;
    std::unique_ptr<MessageArea> area = OpenAreaSpec(AreaSpecOf(state_, Text("SRC")));
    if (!area) return {"(cannot open)"};
    for (area->SeekFrom(1); area->Found(); area->SeekNext()) {
      area->ReadMessage();
      subjects.push_back(area->ReadError() == 0 ? area->GetSubject().str() : "(unreadable)");
    }
    (void)CloseAreaSpec(area);
    return subjects;
  }

  RunState state_;
};

using Names = std::vector<std::string>;

// ---------------------------------------------------------------- Squish

std::vector<squishtest::FrameSpec> SquishFrames(const std::vector<std::uint32_t>& numbers) {
  std::vector<squishtest::FrameSpec> frames;
  for (std::size_t i = 0; i < numbers.size(); ++i)
    frames.push_back({.subject = "s" + std::to_string(i + 1), .number = numbers[i]});
  return frames;
}

TEST_F(ScanBound, SquishIndexWithADuplicatedNumber) {
  fs::create_directories(Path("src"));
  squishtest::Built b = squishtest::BuildBase(SquishFrames({1, 2, 2, 3}));
  Write("src/base.sqd", b.sqd);
  Write("src/base.sqi", b.sqi);
  Define("src/base", "-$");
  EXPECT_EQ(Scan(kCopyIntoItself), "");
  EXPECT_EQ(state_.Counters.Scanned, 4u);
  EXPECT_EQ(state_.Counters.Forwarded, 4u);
  EXPECT_EQ(Subjects(), (Names{"s1", "s2", "s3", "s4", "s1", "s2", "s3", "s4"}));
}

// The entry before the zero names no frame: its message cannot be read.
TEST_F(ScanBound, SquishIndexWithNumberZeroAfterAnUnreadableEntry) {
  fs::create_directories(Path("src"));
  squishtest::Built b = squishtest::BuildBase(SquishFrames({1, 2, 3, 4}));
  squishtest::Put32(b.sqi, 0, static_cast<std::uint32_t>(b.sqd.size()) + 100);
  squishtest::Put32(b.sqi, 1 * 12 + 4, 0);
  Write("src/base.sqd", b.sqd);
  Write("src/base.sqi", b.sqi);
  Define("src/base", "-$");
  EXPECT_EQ(Scan(kCopyIntoItself), "");
  EXPECT_EQ(state_.Counters.Scanned, 3u);
  EXPECT_EQ(state_.Counters.Forwarded, 3u);
  std::cerr << Console();
  for (auto& s : Subjects()) std::cerr << s << "\n";
}

}  // namespace
}  // namespace ossmek
