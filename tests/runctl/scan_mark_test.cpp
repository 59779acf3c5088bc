// SCAN ... NEW across the four kinds: the mark finds its message again
// after deletions of every sort, a renumbered base runs only what was not
// handled, a change that failed is tried again by the next run, and a state
// that cannot be kept stops the scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "actions/action_commands.h"
#include "area/area_table.h"
#include "area/deferred_commits.h"
#include "area/run_state.h"
#include "drivers/drivers.h"
#include "platform/errors.h"
#include "platform/fault_switch.h"
#include "runctl/area_scan.h"
#include "runctl/config_reader.h"
#include "runctl_fixture.h"
#include "support/memory_state_store.h"

namespace ossmek {
namespace {

namespace fs = std::filesystem;

enum class Kind { Msg, Squish, Jam, Hudson };

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::Msg: return "Msg";
    case Kind::Squish: return "Squish";
    case Kind::Jam: return "Jam";
    case Kind::Hudson: return "Hudson";
  }
  return "";
}

std::string AreaLine(Kind kind) {
  switch (kind) {
    case Kind::Msg: return "src -F";
    case Kind::Squish: return "src/base -$";
    case Kind::Jam: return "src/base -J";
    case Kind::Hudson: return "001hudson -H";
  }
  return "";
}

using Names = std::vector<std::string>;

// Rules that show each message they run for.
const std::string kShow = "DISPLAY \"ran @SUBJECT@\"\r\n";

class ScanMark : public testing::RunctlTest, public ::testing::WithParamInterface<Kind> {
 public:
  void SetUp() override {
    RunctlTest::SetUp();
    RegisterDrivers();
    RegisterActionCommands(state_);
    state_.Addresses.entries = {{2, 280, 5, 0}};
    state_.State = [this] { return static_cast<StateStore*>(&store_); };
    (void)state_.Bases.commits.CommitDeferred();
    MakeArea();
    NetAreaKeyword(state_, Text("SRC " + AreaLine(GetParam())));
  }
  void TearDown() override {
    SetMarkMessagesForTesting(0);
    (void)state_.Bases.commits.CommitDeferred();
    RunctlTest::TearDown();
  }

  void MakeArea() const {
    fs::create_directories(Path(GetParam() == Kind::Hudson ? "hudson" : "src"));
  }

  // New messages with these subjects, saved as a tosser would.
  void Toss(const Names& subjects) {
    std::unique_ptr<MessageArea> area;
    ASSERT_TRUE(OpenOrCreateAreaSpec(AreaSpecOf(state_, Text("SRC")), state_.Bases, area));
    for (const std::string& subject : subjects) {
      area->SetAreaKind(MailKind::Netmail);
      area->NewMessage();
      area->SetFrom(Text("Alice"));
      area->SetTo(Text("Bob"));
      area->SetOrig({2, 280, 7, 0});
      area->SetDest({2, 280, 5, 0});
      area->SetSubject(Text(subject));
      area->SetDate(Text("02-04-98"));
      area->SetTime(Text("14:03:07"));
      area->WriteLine(Text("Body of " + subject));
      ASSERT_EQ(area->SaveNew(), 0);
    }
    ASSERT_TRUE(CloseAreaSpec(area));
    (void)state_.Bases.commits.CommitDeferred();
  }

  // Another program (an editor, a tosser's purge) deletes these messages.
  void DeleteElsewhere(const Names& subjects) {
    std::unique_ptr<MessageArea> area = OpenAreaSpec(AreaSpecOf(state_, Text("SRC")), state_.Bases);
    ASSERT_TRUE(area);
    for (area->SeekFrom(1); area->Found(); area->SeekNext()) {
      area->ReadMessage();
      if (std::find(subjects.begin(), subjects.end(), area->GetSubject().str()) != subjects.end()) {
        ASSERT_EQ(area->DeleteMessage(), 0);
      }
    }
    ASSERT_TRUE(CloseAreaSpec(area));
    (void)state_.Bases.commits.CommitDeferred();
  }

  Names Subjects(const char* tag = "SRC") {
    Names subjects;
    std::unique_ptr<MessageArea> area = OpenAreaSpec(AreaSpecOf(state_, Text(tag)), state_.Bases);
    if (!area) return {"(cannot open)"};
    for (area->SeekFrom(1); area->Found(); area->SeekNext()) {
      area->ReadMessage();
      if (area->ReadError() == 0 && !area->Has(Flag::Deleted)) subjects.push_back(area->GetSubject().str());
    }
    CloseAreaSpec(area);
    return subjects;
  }

  // A pack that renumbers: the base made anew from what it holds, the
  // messages in their order from the first number on.
  void PackAndRenumber() {
    const Names kept = Subjects();
    fs::remove_all(Path(GetParam() == Kind::Hudson ? "hudson" : "src"));
    MakeArea();
    Toss(kept);
  }

  // One SCAN SRC NEW: the subjects its rules ran for.
  Names ScanNew(const std::string& rules = kShow) {
    state_.RulesText = rules + "STOP\r\n" + std::string(1, '\0');
    state_.RulesLoaded = true;
    ClearConsole();
    ScanArea(state_, Text("SRC"), true);
    Names ran;
    std::istringstream lines(Console());
    for (std::string line; std::getline(lines, line);)
      if (line.starts_with("ran ")) ran.push_back(line.substr(4));
    return ran;
  }
  std::string Warnings() const {
    std::string warnings;
    std::istringstream lines(Console());
    for (std::string line; std::getline(lines, line);)
      if (line.starts_with("WARNING")) warnings += line + "\n";
    return warnings;
  }

  RunState state_;
  testing::MemoryStateStore store_;
};

// Our own rules delete the newest message, then every message: a *.MSG
// tosser then gives the next one the number the deleted one had.
TEST_P(ScanMark, DeletingTheNewestMovesNoMarkAndWarnsOfNothing) {
  Toss({"s1", "s2", "s3", "s4"});
  const std::string deleteNewest = kShow + "IF SUBJECT == \"s4\" THEN DELETEMSG END\r\n";
  EXPECT_EQ(ScanNew(deleteNewest), (Names{"s1", "s2", "s3", "s4"}));
  EXPECT_EQ(ScanNew(), Names{});
  EXPECT_EQ(Warnings(), "");
  Toss({"s5"});
  EXPECT_EQ(ScanNew(), Names{"s5"});
  EXPECT_EQ(Warnings(), "");

  Toss({"s6"});
  EXPECT_EQ(ScanNew(kShow + "DELETEMSG\r\n"), Names{"s6"});
  DeleteElsewhere({"s1", "s2", "s3", "s5"});
  ASSERT_EQ(Subjects(), Names{});
  for (int run = 0; run < 2; ++run) {
    EXPECT_EQ(ScanNew(), Names{}) << "run " << run;
    EXPECT_EQ(Warnings(), "") << "an empty area is no renumbered one, run " << run;
  }
  Toss({"s7", "s8"});
  EXPECT_EQ(ScanNew(), (Names{"s7", "s8"}));
  EXPECT_EQ(Warnings(), "");
}

// An editor deletes the mark's own message, a purge the oldest ones; mail
// tossed afterwards is all that runs.
TEST_P(ScanMark, DeletionsByOtherProgramsMoveNoMark) {
  Toss({"s1", "s2", "s3", "s4", "s5"});
  EXPECT_EQ(ScanNew(), (Names{"s1", "s2", "s3", "s4", "s5"}));
  DeleteElsewhere({"s5", "s1", "s2"});
  Toss({"s6", "s7"});
  EXPECT_EQ(ScanNew(), (Names{"s6", "s7"}));
  EXPECT_EQ(Warnings(), "");
  // The purge again, with the mark's message kept.
  DeleteElsewhere({"s3", "s4"});
  Toss({"s8"});
  EXPECT_EQ(ScanNew(), Names{"s8"});
  EXPECT_EQ(ScanNew(), Names{});
  EXPECT_EQ(Warnings(), "");
}

// A pack moved every message to another number: once a warning, and only
// the message that came with it runs.
TEST_P(ScanMark, ARenumberedBaseRunsOnlyWhatWasNotHandled) {
  Toss({"s1", "s2", "s3", "s4", "s5"});
  EXPECT_EQ(ScanNew(), (Names{"s1", "s2", "s3", "s4", "s5"}));
  DeleteElsewhere({"s1", "s2"});
  PackAndRenumber();
  Toss({"t1"});
  EXPECT_EQ(ScanNew(), Names{"t1"});
  EXPECT_EQ(Warnings(),
            "WARNING: Area SRC was renumbered or replaced since its last SCAN NEW: every message not handled before "
            "is new once\n");
  EXPECT_EQ(ScanNew(), Names{});
  EXPECT_EQ(Warnings(), "");
  Toss({"t2"});
  EXPECT_EQ(ScanNew(), Names{"t2"});
}

// The delete of s2 fails: the next run tries it again, and passes over the
// messages after it that were handled.
TEST_P(ScanMark, AFailedDeleteIsTriedAgainByTheNextRun) {
  Toss({"s1", "s2", "s3", "s4"});
  const std::string deleteS2 = kShow + "IF SUBJECT == \"s2\" THEN DELETEMSG END\r\n";
  {
    FaultScope faults;
    // The scan's first change is that delete (DISPLAY writes no file).
    ArmFault(FileOp::AnyChange, 1, EACCES);
    EXPECT_EQ(ScanNew(deleteS2), (Names{"s1", "s2", "s3", "s4"}));
  }
  EXPECT_NE(Warnings().find("WARNING: Unable to delete message"), std::string::npos) << Console();
  ASSERT_EQ(Subjects(), (Names{"s1", "s2", "s3", "s4"}));
  Toss({"s5"});
  EXPECT_EQ(ScanNew(deleteS2), (Names{"s2", "s5"}));
  EXPECT_EQ(Subjects(), (Names{"s1", "s3", "s4", "s5"}));
  EXPECT_EQ(ScanNew(deleteS2), Names{});
}

// A move's delete waits for its copy to be synced, and then fails: the mark
// goes back below that message, though the messages after it were handled
// already (they are passed over by the next run, which tries the move again
// and takes over the copy it made).
TEST_P(ScanMark, APutOffDeleteThatFailsHoldsTheMarkBelowItsMessage) {
  fs::create_directories(Path("out"));
  NetAreaKeyword(state_, Text("OUT out -F"));
  Toss({"s1", "s2", "s3", "s4"});
  const std::string moveS2 = kShow + "IF SUBJECT == \"s2\" THEN FORWARD (AREA=OUT) DELETEMSG END\r\n";
  {
    FaultScope faults;
    // The copy's sync, and right after it the first change of the delete.
    ArmFaultHook(FileOp::Sync, 1, [] { ArmFault(FileOp::AnyChange, 1, EACCES); });
    EXPECT_EQ(ScanNew(moveS2), (Names{"s1", "s2", "s3", "s4"}));
  }
  EXPECT_NE(Warnings().find("WARNING: Unable to delete message"), std::string::npos) << Console();
  ASSERT_EQ(Subjects(), (Names{"s1", "s2", "s3", "s4"}));
  EXPECT_EQ(ScanNew(moveS2), Names{"s2"});
  EXPECT_EQ(Subjects(), (Names{"s1", "s3", "s4"}));
  EXPECT_EQ(Subjects("OUT"), Names{"s2"});
  EXPECT_EQ(ScanNew(moveS2), Names{});
  EXPECT_EQ(Warnings(), "");
}

// The state cannot be kept (a full disk): the scan runs no more rules after
// the commit that failed, says so, and counts itself skipped.
TEST_P(ScanMark, AStateThatCannotBeKeptStopsTheScan) {
  Toss({"s1", "s2", "s3", "s4", "s5"});
  SetMarkMessagesForTesting(2);
  store_.failCommits = true;
  EXPECT_EQ(ScanNew(kShow + "SETFLAG CRASH\r\n"), (Names{"s1", "s2"}));
  EXPECT_EQ(Warnings(), "WARNING: SCAN SRC NEW stopped: its mark cannot be kept (state file memory: disk full)\n");
  EXPECT_EQ(state_.Report.NewScansSkipped, 1u);
}

// Without a state a SCAN ... NEW runs no rules at all; a plain SCAN does.
TEST_P(ScanMark, WithoutAStateASCANNewRunsNoRules) {
  Toss({"s1", "s2"});
  state_.State = [] { return static_cast<StateStore*>(nullptr); };
  state_.StateUnusable = "state file /x/ossmek.db: file is not a database";
  EXPECT_EQ(ScanNew(), Names{});
  EXPECT_EQ(Warnings(), "WARNING: SCAN SRC NEW skipped: its mark can be neither read nor kept (state file "
                        "/x/ossmek.db: file is not a database)\n");
  EXPECT_EQ(state_.Report.NewScansSkipped, 1u);
  state_.RulesText = kShow + "STOP\r\n" + std::string(1, '\0');
  ClearConsole();
  ScanArea(state_, Text("SRC"), false);
  EXPECT_NE(Console().find("ran s2"), std::string::npos) << Console();
}

INSTANTIATE_TEST_SUITE_P(EveryKind, ScanMark, ::testing::Values(Kind::Msg, Kind::Squish, Kind::Jam, Kind::Hudson),
                         [](const auto& info) { return std::string(KindName(info.param)); });

}  // namespace
}  // namespace ossmek
