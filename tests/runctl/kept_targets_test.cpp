// The areas a scan writes into stay open from their first message to the end
// of the walk: what other programs and the next SCAN find must be exactly
// what opening them for every message left, on every kind of base.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "actions/action_commands.h"
#include "area/area_table.h"
#include "area/run_state.h"
#include "drivers/drivers.h"
#include "platform/errors.h"
#include "runctl/area_scan.h"
#include "runctl_fixture.h"
#include "support/memory_area.h"

namespace ossmek {
namespace {

namespace fs = std::filesystem;

// Runs rule texts over a SRC area and checks which messages, counters and fatal texts result. The
// first half repeats its tests on bases of four storage kinds in the scratch directory: SRC is
// seeded, scanned, and then the target is opened again and read back. The second half puts
// counting or failing in-memory areas behind two of the storage kinds, so a test can tell how
// often a target was opened, saved to and closed. Scans within one test share the run state, so
// report counters and saved messages add up from scan to scan.
enum class Kind { Msg, Squish, Jam, Hudson };

// Area paths in the scratch directory; Hudson boards share one base.
std::string AreaPath(Kind kind, const std::string& name, int board) {
  // A Hudson path is the board in three digits followed by the base directory, so board 2 gives
  // "002hudson". The fixed "00" prefix keeps three digits for boards 1 to 9.
  switch (kind) {
    case Kind::Msg: return name;
    case Kind::Squish:
    case Kind::Jam: return name + "/base";
    case Kind::Hudson: return "00" + std::to_string(board) + "hudson";
  }
  return "";
}

const char* Switch(Kind kind) {
  switch (kind) {
    case Kind::Msg: return "-F";
    case Kind::Squish: return "-$";
    case Kind::Jam: return "-J";
    case Kind::Hudson: return "-H";
  }
  return "";
}

class KeptTargets : public testing::RunctlTest, public ::testing::WithParamInterface<Kind> {
 public:
  void SetUp() override {
    RunctlTest::SetUp();
    RegisterDrivers();
    RegisterActionCommands(state_);
    // The address Seed sends its messages to, 2:280/5.
    state_.Addresses.entries = {{2, 280, 5, 0}};
    for (const auto& [tag, name, board] : {std::tuple{"SRC", "src", 1}, std::tuple{"OUT", "out", 2}}) {
      const std::string path = AreaPath(GetParam(), name, board);
      // A Hudson path does not contain the area's name, so it needs no directory per area; its
      // shared one is made below. For Squish the OUT line comes out as "OUT out/base -$".
      if (GetParam() != Kind::Hudson) fs::create_directories(Path(name));
      NetAreaKeyword(state_, Text(std::string(tag) + " " + path + " " + Switch(GetParam())));
    }
    fs::create_directories(Path("hudson"));
  }

  // Messages "s1", "s2", ... in SRC; those in `withMsgId` carry a MSGID line.
  void Seed(int count, const std::vector<int>& withMsgId = {}) {
    // Adds to whatever SRC already holds, so a second call starts again at "s1" behind the earlier
    // messages. A failed ASSERT leaves this helper but not the test that called it.
    std::unique_ptr<MessageArea> area;
    ASSERT_TRUE(OpenOrCreateAreaSpec(AreaSpecOf(state_, Text("SRC")), state_.Bases, area));
    for (int n = 1; n <= count; ++n) {
      area->SetAreaKind(MailKind::Netmail);
      area->NewMessage();
      area->SetFrom(Text("Alice"));
      area->SetTo(Text("Bob"));
      area->SetOrig({2, 280, 7, 0});
      area->SetDest({2, 280, 5, 0});
      area->SetSubject(Text("s" + std::to_string(n)));
      area->SetDate(Text("02-04-98"));
      area->SetTime(Text("14:03:07"));
      for (int m : withMsgId)
        if (m == n) area->WriteKludge(Text("\x01MSGID: 2:280/7 " + std::to_string(n)));
      area->WriteLine(Text("Body of message " + std::to_string(n)));
      ASSERT_EQ(area->SaveNew(), 0);
    }
    ASSERT_TRUE(CloseAreaSpec(area));
  }

  // The subjects of the area's messages in order, each read whole.
  std::vector<std::string> Subjects(const char* tag) {
    std::vector<std::string> subjects;
    std::unique_ptr<MessageArea> area = OpenAreaSpec(AreaSpecOf(state_, Text(tag)), state_.Bases);
    // An area that cannot be opened gives a list no test expects, so it is never mistaken for an
    // empty one.
    if (!area) return {"(cannot open)"};
    for (area->SeekFrom(1); area->Found(); area->SeekNext()) {
      area->ReadMessage();
      EXPECT_EQ(area->ReadError(), 0);
      std::string body;
      area->RewindText();
      // TextEnd is asked after each read, so the read that meets the end adds nothing to the body.
      for (Text line = area->ReadLine(250); !area->TextEnd(); line = area->ReadLine(250)) body += line.str() + "|";
      const std::string subject = area->GetSubject().str();
      // Subject and body must belong together: "s2" has to come with "Body of message 2".
      EXPECT_NE(body.find("Body of message " + subject.substr(1)), std::string::npos) << subject << ": " << body;
      subjects.push_back(subject);
    }
    EXPECT_TRUE(CloseAreaSpec(area));
    return subjects;
  }

  std::string Scan(const std::string& rules) {
    // The rules text carries its closing NUL as a counted character, which a plain std::string
    // copy would not have.
    state_.RulesText = rules + std::string(1, '\0');
    state_.RulesLoaded = true;
    try {
      ScanArea(state_, Text("SRC"));
    } catch (const FatalError& e) {
      return e.what();
    }
    return "";
  }

  RunState state_;
};

using Names = std::vector<std::string>;

TEST_P(KeptTargets, EveryMessageReachesATargetTheForwardMakes) {
  Seed(3);
  EXPECT_EQ(Scan("FORWARD (AREA=OUT)\r\nSTOP\r\n"), "");
  EXPECT_EQ(Subjects("OUT"), (Names{"s1", "s2", "s3"}));
  EXPECT_EQ(state_.Report.Counters.Forwarded, 3u);
  // A second scan finds the area closed and writes after what the first left.
  EXPECT_EQ(Scan("BOUNCE (AREA=OUT SUBJECT=@SUBJECT@)\r\nSTOP\r\n"), "");
  EXPECT_EQ(Subjects("OUT"), (Names{"s1", "s2", "s3", "s1", "s2", "s3"}));
}

// The scan's own object deletes between the kept object's saves.
TEST_P(KeptTargets, CopiesIntoTheScannedAreaAfterItsDeletes) {
  // Three scanned, not six, shows that the copies were not walked by the scan that made them. The
  // second scan then finds just those copies and deletes them.
  Seed(3);
  EXPECT_EQ(Scan("FORWARD (AREA=SRC)\r\nDELETEMSG\r\nSTOP\r\n"), "");
  EXPECT_EQ(Subjects("SRC"), (Names{"s1", "s2", "s3"}));
  EXPECT_EQ(state_.Report.Counters.Scanned, 3u);
  EXPECT_EQ(state_.Report.Counters.Deleted, 3u);
  EXPECT_EQ(Scan("DELETEMSG\r\nSTOP\r\n"), "");
  EXPECT_EQ(Subjects("SRC"), Names{});
}

// A run that stops keeps what the scan saved before, whole; the message it
// was composing is not saved.
TEST_P(KeptTargets, AFatalErrorKeepsEarlierCopies) {
  // Only s3 has a MSGID line, and this FORWARD does not say what to do with one, so s1 and s2 are
  // saved before the run stops at s3.
  Seed(3, {3});
  EXPECT_EQ(Scan("FORWARD (AREA=OUT)\r\nSTOP\r\n"), "Unknown thing to do to message id's");
  EXPECT_EQ(Subjects("OUT"), (Names{"s1", "s2"}));
  Seed(1);
  // SRC now holds s1, s2, s3, s1. No subject is "s4", so the first block never runs; at s2 the
  // copy to OUT is saved before the unknown tag stops the run, which adds one more "s2".
  EXPECT_EQ(Scan("IF SUBJECT == \"s4\" THEN\r\nFORWARD (AREA=OUT MSGID=REPLY)\r\nEND\r\n"
                 "IF SUBJECT == \"s2\" THEN\r\nFORWARD (AREA=OUT)\r\nFORWARD (AREA=NOSUCH)\r\nEND\r\nSTOP\r\n"),
            "Unknown area tag - NOSUCH");
  EXPECT_EQ(Subjects("OUT"), (Names{"s1", "s2", "s2"}));
}

TEST_P(KeptTargets, ADryRunMakesNoTarget) {
  Seed(2);
  Write("post.txt", "Posted\r\n");
  state_.Options.DryRun = true;
  EXPECT_EQ(Scan("FORWARD (AREA=OUT)\r\nPOST (FILE=post.txt AREA=OUT)\r\nSTOP\r\n"), "");
  state_.Options.DryRun = false;
  // Hudson boards share a directory, so an untouched OUT shows as a board without messages. For
  // the other kinds the directory SetUp made must still be empty.
  if (GetParam() == Kind::Hudson)
    EXPECT_EQ(Subjects("OUT"), Names{});
  else
    EXPECT_TRUE(fs::is_empty(Path("out")));
}

std::string KindName(const ::testing::TestParamInfo<Kind>& info) {
  // Indexed by the enum's value, so the order must follow Kind: Jam is 2 and gives "Jam".
  static const char* const kNames[] = {"Msg", "Squish", "Jam", "Hudson"};
  return kNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(EveryKind, KeptTargets, ::testing::Values(Kind::Msg, Kind::Squish, Kind::Jam, Kind::Hudson),
                         KindName);

// Opens and closes of the target, counted through an area of its own.
struct Calls {
  int opens = 0, closes = 0, saves = 0;
};
// The areas are created by a factory during the scan, out of the test's reach, so their counts are
// kept in one static object that SetUp resets.
Calls& TheCalls() {
  static Calls calls;
  return calls;
}

class CountingArea : public testing::MemoryArea {
 public:
  using MemoryArea::MemoryArea;
  std::int16_t OpenArea() override {
    ++TheCalls().opens;
    return MemoryArea::OpenArea();
  }
  std::int16_t CloseArea() override {
    ++TheCalls().closes;
    // A failing close is still counted, but the in-memory area's own close is skipped.
    return failClose ? 6 : MemoryArea::CloseArea();
  }
  std::int16_t SaveNew() override {
    ++TheCalls().saves;
    return MemoryArea::SaveNew();
  }
  static inline bool failClose = false;
};

class UnopenableArea : public testing::MemoryArea {
 public:
  std::int16_t OpenArea() override { return 5; }
};

class TargetOpens : public testing::RunctlTest {
 public:
  void SetUp() override {
    RunctlTest::SetUp();
    RegisterDrivers();
    RegisterActionCommands(state_);
    TheCalls() = {};
    CountingArea::failClose = false;
    // Static, so the factory lambda can use it without a capture. Each SetUp puts in a new base,
    // and OUT and ALSO both store into it.
    static std::shared_ptr<testing::MemoryBase> out;
    out = std::make_shared<testing::MemoryBase>();
    // Set after RegisterDrivers, so that -$ and -H areas come from these factories. SRC stays a
    // Msg area and its opens and closes are not counted.
    RegisterAreaFactory(kStorageSquish, [](RunBases&) { return std::unique_ptr<MessageArea>(new CountingArea(out)); });
    RegisterAreaFactory(kStorageHudson, [](RunBases&) { return std::unique_ptr<MessageArea>(new UnopenableArea()); });
    fs::create_directories(Path("src"));
    NetAreaKeyword(state_, Text("SRC src"));
    NetAreaKeyword(state_, Text("OUT out -$"));
    NetAreaKeyword(state_, Text("ALSO also -$"));
    NetAreaKeyword(state_, Text("BROKEN broken -H"));
    for (int n = 1; n <= 4; ++n) {
      std::unique_ptr<MessageArea> area;
      ASSERT_TRUE(OpenOrCreateAreaSpec({kStorageMsg, "src"}, state_.Bases, area));
      area->NewMessage();
      area->SetSubject(Text("s" + std::to_string(n)));
      area->WriteLine(Text("text"));
      ASSERT_EQ(area->SaveNew(), 0);
      EXPECT_TRUE(CloseAreaSpec(area));
    }
    state_.RulesLoaded = true;
  }
  std::string Scan(const std::string& rules) {
    state_.RulesText = rules + std::string(1, '\0');
    try {
      ScanArea(state_, Text("SRC"));
    } catch (const FatalError& e) {
      return e.what();
    }
    return "";
  }
  RunState state_;
};

TEST_F(TargetOpens, EachTargetIsOpenedOnceAndClosedAtTheEndOfTheScan) {
  Write("post.txt", "Posted\r\n");
  EXPECT_EQ(Scan("FORWARD (AREA=OUT)\r\nBOUNCE (AREA=ALSO)\r\nPOST (FILE=post.txt AREA=OUT)\r\nSTOP\r\n"), "");
  // Four messages times three actions make 12 saves. POST writes through the OUT that FORWARD
  // opened, so there are two opens, not three.
  EXPECT_EQ(TheCalls().saves, 12);
  EXPECT_EQ(TheCalls().opens, 2);
  EXPECT_EQ(TheCalls().closes, 2);
  EXPECT_EQ(state_.Report.Counters.Forwarded, 4u);
  EXPECT_EQ(state_.Report.Counters.Posted, 4u);
}

TEST_F(TargetOpens, AFailedCloseAtTheEndOfTheScanIsFatalWhereItWasBefore) {
  Write("post.txt", "Posted\r\n");
  CountingArea::failClose = true;
  // POST never made a failed close of its area an error.
  EXPECT_EQ(Scan("POST (FILE=post.txt AREA=OUT)\r\nSTOP\r\n"), "");
  EXPECT_EQ(Scan("POST (FILE=post.txt AREA=OUT)\r\nFORWARD (AREA=ALSO)\r\nSTOP\r\n"),
            "Unable to close destination message area in Forward!");
  // Counts cover both scans: 4 saves and 1 close in the first, 8 saves and 2 closes in the second.
  // All 8 saves happen, so the failed close stops the run only after the walk.
  EXPECT_EQ(TheCalls().saves, 12);
  EXPECT_EQ(TheCalls().closes, 3);
}

// The message before the one whose target cannot be opened is saved and its
// area closed; the run stops with the error it always gave.
TEST_F(TargetOpens, ATargetThatCannotBeOpenedStopsTheRunAfterClosingTheOthers) {
  EXPECT_EQ(Scan("FORWARD (AREA=OUT)\r\nIF SUBJECT == \"s2\" THEN\r\nFORWARD (AREA=BROKEN)\r\nEND\r\nSTOP\r\n"),
            "Unable to open area BROKEN");
  // s1 and s2 are both copied to OUT before s2 reaches BROKEN, whose own failed open is not
  // counted; s3 and s4 are never reached.
  EXPECT_EQ(TheCalls().saves, 2);
  EXPECT_EQ(TheCalls().opens, 1);
  EXPECT_EQ(TheCalls().closes, 1);
}

}  // namespace
}  // namespace ossmek
