// A scan walks the messages its area held when it began, each once, and no
// message saved while it runs: not the copies its own rules FORWARD into the
// scanned area, nor mail another program writes meanwhile, whatever numbers
// a damaged base gives its messages.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "actions/action_commands.h"
#include "area/area_table.h"
#include "area/run_state.h"
#include "drivers/drivers.h"
#include "drivers/hudson_fixture.h"
#include "drivers/jam_fixture.h"
#include "drivers/msg_fixture.h"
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

class ScanBoundTest : public testing::RunctlTest {
 public:
  void SetUp() override {
    RunctlTest::SetUp();
    RegisterDrivers();
    RegisterActionCommands(state_);
    state_.Addresses.entries = {{2, 280, 5, 0}};
  }

  // The scan's fatal text, "" when it ended by itself. `meanwhile` runs as
  // another program would, just before the scan's first write.
  std::string Scan(const std::string& rules, std::function<void()> meanwhile = nullptr) {
    state_.RulesText = rules + std::string(1, '\0');
    state_.RulesLoaded = true;
    FaultScope faults;
    ArmFaultHook(FileOp::AnyChange, kChangeLimit, [] { throw FatalError("the scan did not end"); });
    if (meanwhile) ArmFaultHook(FileOp::Write, 2, meanwhile);
    try {
      ScanArea(state_, Text("SRC"));
    } catch (const FatalError& e) {
      return e.what();
    }
    return "";
  }

  RunState state_;
  testing::ScratchDir hudson_;  // a Hudson base is a directory of its own
};

// ---------------------------------------------------------------- bases

std::vector<squishtest::FrameSpec> SquishFrames(const std::vector<std::uint32_t>& numbers) {
  std::vector<squishtest::FrameSpec> frames;
  for (std::size_t i = 0; i < numbers.size(); ++i)
    frames.push_back({.subject = "s" + std::to_string(i + 1), .number = numbers[i]});
  return frames;
}

// Index entries as `edit` leaves them.
void WriteSquish(ScanBoundTest& t, const std::vector<std::uint32_t>& numbers,
                 const std::function<void(squishtest::Built&)>& edit = nullptr) {
  fs::create_directories(t.Path("src"));
  squishtest::Built b = squishtest::BuildBase(SquishFrames(numbers));
  if (edit) edit(b);
  t.Write("src/base.sqd", b.sqd);
  t.Write("src/base.sqi", b.sqi);
  NetAreaKeyword(t.state_, Text("SRC src/base -$"));
}

void PutIndexNumber(squishtest::Built& b, std::size_t entry, std::uint32_t number) {
  squishtest::Put32(b.sqi, entry * 12 + 4, number);
}
void PutIndexFrameBeyondTheFile(squishtest::Built& b, std::size_t entry) {
  squishtest::Put32(b.sqi, entry * 12, static_cast<std::uint32_t>(b.sqd.size()) + 100);
}
// Inside the message header of the entry's frame: damage, where beyond the
// file is what a power failure leaves of a save, which the open mends.
void PutIndexFrameInsideAHeader(squishtest::Built& b, std::size_t entry) {
  squishtest::Put32(b.sqi, entry * 12, b.offsets[entry] + 28 + 40);  // the recipient's name
}

void WriteJam(ScanBoundTest& t, int count, const std::function<void(jamtest::BaseFiles&)>& edit) {
  fs::create_directories(t.Path("src"));
  std::vector<jamtest::MessageSpec> messages;
  for (int i = 1; i <= count; ++i)
    messages.push_back(jamtest::Plain("Alice", "Bob", "s" + std::to_string(i), "Body " + std::to_string(i) + "\r"));
  jamtest::BaseFiles f = jamtest::BuildBase(messages);
  edit(f);
  jamtest::WriteBase(t.Path("src/base"), f);
  NetAreaKeyword(t.state_, Text("SRC src/base -J"));
}

// The header offset the index record names.
std::uint32_t JamHeaderOf(const jamtest::BaseFiles& f, std::size_t record) { return jamtest::GetU32(f.jdx, record * 8 + 4); }

void WriteHudson(ScanBoundTest& t, const std::vector<hudsontest::StoredMsg>& messages) {
  hudsontest::WriteBase(t.hudson_, messages);
  NetAreaKeyword(t.state_, Text("SRC 001" + t.hudson_.str() + " -H"));
}

std::vector<hudsontest::StoredMsg> HudsonMessages(const std::vector<std::uint16_t>& numbers) {
  std::vector<hudsontest::StoredMsg> messages;
  for (std::size_t i = 0; i < numbers.size(); ++i)
    messages.push_back({.number = numbers[i], .subject = "s" + std::to_string(i + 1)});
  return messages;
}

void WriteMsgFile(ScanBoundTest& t, const std::string& name, const std::string& subject) {
  msgtest::WriteMessage(t.Path("src") / name, {.from = "Alice", .to = "Bob", .subject = subject}, "Body\r");
}

void WriteMsgDirectory(ScanBoundTest& t, const std::vector<std::string>& names) {
  fs::create_directories(t.Path("src"));
  for (const std::string& name : names) WriteMsgFile(t, name, name);
  NetAreaKeyword(t.state_, Text("SRC src"));
}

// ---------------------------------------------------------------- the table

struct DamagedBase {
  const char* name;
  std::function<void(ScanBoundTest&)> write;
  std::uint32_t runs;      // messages the rules run on: each once
  std::uint32_t warnings;  // messages that cannot be read
  std::function<void()> meanwhile = nullptr;
};

const DamagedBase kDamagedBases[] = {
    {"SquishNumberTwice", [](ScanBoundTest& t) { WriteSquish(t, {1, 2, 2, 3}); }, 4, 0},
    {"SquishNumberZeroAfterAnUnreadableFirstEntry",
     [](ScanBoundTest& t) {
       WriteSquish(t, {1, 2, 3, 4}, [](squishtest::Built& b) {
         PutIndexFrameInsideAHeader(b, 0);
         PutIndexNumber(b, 1, 0);
       });
     },
     3, 1},
    // The entry is dropped and its frame, still on the chain, kept.
    {"SquishNumberZeroAfterAFirstEntryBeyondTheFile",
     [](ScanBoundTest& t) {
       WriteSquish(t, {1, 2, 3, 4}, [](squishtest::Built& b) {
         PutIndexFrameBeyondTheFile(b, 0);
         PutIndexNumber(b, 1, 0);
       });
     },
     4, 0},
    {"SquishNumberZeroAfterAnUnreadableEntry",
     [](ScanBoundTest& t) {
       WriteSquish(t, {1, 2, 3, 4}, [](squishtest::Built& b) {
         PutIndexFrameBeyondTheFile(b, 1);
         PutIndexNumber(b, 2, 0);
       });
     },
     3, 1},
    // The next number the base header gives is below numbers the index holds.
    {"SquishNumbersOutOfOrder", [](ScanBoundTest& t) { WriteSquish(t, {5, 9, 3}); }, 3, 0},
    {"JamEveryHeaderNumberedOne",
     [](ScanBoundTest& t) {
       WriteJam(t, 3, [](jamtest::BaseFiles& f) {
         for (std::size_t r = 0; r < 3; ++r) jamtest::PutU32(f.jhr, JamHeaderOf(f, r) + 48, 1);
       });
     },
     3, 0},
    // Each record is walked once, even where two name one header.
    {"JamTwoRecordsNameOneHeader",
     [](ScanBoundTest& t) {
       WriteJam(t, 3, [](jamtest::BaseFiles& f) { jamtest::PutU32(f.jdx, 2 * 8 + 4, JamHeaderOf(f, 0)); });
     },
     3, 0},
    {"JamRecordsOutOfOrder",
     [](ScanBoundTest& t) {
       WriteJam(t, 3, [](jamtest::BaseFiles& f) { f.jdx = f.jdx.substr(16, 8) + f.jdx.substr(0, 16); });
     },
     3, 0},
    // An entry whose number does not rise is passed over, as a Hudson walk always does.
    {"HudsonNumberTwice", [](ScanBoundTest& t) { WriteHudson(t, HudsonMessages({1, 2, 2, 3})); }, 3, 0},
    {"HudsonIndexContradictsAHeader",
     [](ScanBoundTest& t) {
       std::vector<hudsontest::StoredMsg> messages = HudsonMessages({1, 2, 3, 4});
       messages[1].indexNumber = 9;
       WriteHudson(t, messages);
     },
     3, 1},
    {"HudsonInfoSaysNoMessages",
     [](ScanBoundTest& t) {
       WriteHudson(t, HudsonMessages({1, 2, 3}));
       t.hudson_.Put("msginfo.bbs", hudsontest::InfoBytes(0, 0, 0));
     },
     3, 0},
    {"MsgTwoFilesOfOneNumber", [](ScanBoundTest& t) { WriteMsgDirectory(t, {"1.msg", "2.msg", "0002.msg", "3.msg"}); },
     3, 0},
    // Another program fills a gap while the scan runs: that message is new, and not walked.
    {"MsgGapFilledMeanwhile", [](ScanBoundTest& t) { WriteMsgDirectory(t, {"1.msg", "2.msg", "4.msg"}); }, 3, 0,
     [] { msgtest::WriteMessage(fs::current_path() / "src" / "3.msg", {.subject = "late"}, "Late\r"); }},
};

void PrintTo(const DamagedBase& c, std::ostream* os) { *os << c.name; }

class ScanBound : public ScanBoundTest, public ::testing::WithParamInterface<DamagedBase> {};

TEST_P(ScanBound, RunsOnEachMessageOfTheStartOnceAndEnds) {
  const DamagedBase& c = GetParam();
  c.write(*this);
  ASSERT_EQ(Scan(kCopyIntoItself, c.meanwhile), "");
  EXPECT_EQ(state_.Report.Counters.Scanned, c.runs);
  EXPECT_EQ(state_.Report.Counters.Forwarded, c.runs);
  EXPECT_EQ(state_.Report.Counters.FlagsChanged, c.runs);
  EXPECT_EQ(state_.Report.Counters.Warnings, c.warnings) << Console();
  // The copies are in the area: the next scan walks them too, once each.
  ASSERT_EQ(Scan("STOP\r\n"), "");
  EXPECT_GE(state_.Report.Counters.Scanned, 2 * c.runs);
  EXPECT_LE(state_.Report.Counters.Scanned, 2 * c.runs + c.warnings + 1);
}

INSTANTIATE_TEST_SUITE_P(DamagedBases, ScanBound, ::testing::ValuesIn(kDamagedBases),
                         [](const ::testing::TestParamInfo<DamagedBase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ossmek
