// Group commit: the order in which a scan's changes reach the disk. Every
// change operation of the scan is recorded in order (W write, T truncate,
// L link, U unlink, R rename, S sync) together with the run state's commits
// (C): a move's source may be removed only after its copy was synced, and the
// state is committed only after every change it covers was synced.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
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
#include "runctl/program.h"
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

// The area line after the tag; Hudson boards share one base.
std::string AreaLine(Kind kind, const std::string& name, int board) {
  switch (kind) {
    case Kind::Msg: return name + " -F";
    case Kind::Squish: return name + "/base -$";
    case Kind::Jam: return name + "/base -J";
    case Kind::Hudson: return "00" + std::to_string(board) + "hudson -H";
  }
  return "";
}

// Records every change operation from its construction on, in order.
class OpRecorder {
 public:
  OpRecorder() {
    for (auto [op, letter] : {std::pair{FileOp::Write, 'W'}, std::pair{FileOp::Truncate, 'T'}, std::pair{FileOp::Link, 'L'},
                              std::pair{FileOp::Unlink, 'U'}, std::pair{FileOp::Rename, 'R'}, std::pair{FileOp::Sync, 'S'}})
      Arm(op, letter);
  }
  void Note(char letter) { ops_ += letter; }
  const std::string& Ops() const { return ops_; }

 private:
  void Arm(FileOp op, char letter) {
    ArmFaultHook(op, 1, [this, op, letter] {
      ops_ += letter;
      Arm(op, letter);
    });
  }
  FaultScope scope_;
  std::string ops_;
};

class RecordingStore : public testing::MemoryStateStore {
 public:
  bool Commit(std::int64_t since) override {
    if (recorder != nullptr) recorder->Note('C');
    return MemoryStateStore::Commit(since);
  }
  OpRecorder* recorder = nullptr;
};

struct Move {
  Kind source, target;
};

class GroupCommit : public testing::RunctlTest {
 public:
  void SetUp() override {
    RunctlTest::SetUp();
    RegisterDrivers();
    RegisterActionCommands(state_);
    fs::create_directories(Path("hudson"));
    state_.Addresses.entries = {{2, 280, 5, 0}};
    state_.State = [this] { return static_cast<StateStore*>(&store_); };
    (void)state_.Bases.commits.CommitDeferred();  // what earlier tests left waiting
  }
  void TearDown() override {
    state_.Bases.commits.SetBatchMessagesForTesting(0);
    (void)state_.Bases.commits.CommitDeferred();
    RunctlTest::TearDown();
  }

  void Areas(Kind source, Kind target) {
    for (const auto& [tag, name, board, kind] :
         {std::tuple{"SRC", "src", 1, source}, std::tuple{"OUT", "out", 2, target}}) {
      if (kind != Kind::Hudson) fs::create_directories(Path(name));
      NetAreaKeyword(state_, Text(std::string(tag) + " " + AreaLine(kind, name, board)));
    }
  }

  // Messages "s1", "s2", ... in SRC, committed before the scan.
  void Seed(int count) {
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
      area->WriteLine(Text("Body of message " + std::to_string(n)));
      ASSERT_EQ(area->SaveNew(), 0);
    }
    ASSERT_TRUE(CloseAreaSpec(area));
    (void)state_.Bases.commits.CommitDeferred();
  }

  std::vector<std::string> Subjects(const char* tag) {
    std::vector<std::string> subjects;
    std::unique_ptr<MessageArea> area = OpenAreaSpec(AreaSpecOf(state_, Text(tag)), state_.Bases);
    if (!area) return {"(cannot open)"};
    for (area->SeekFrom(1); area->Found(); area->SeekNext()) {
      area->ReadMessage();
      if (area->ReadError() == 0 && !area->Has(Flag::Deleted)) subjects.push_back(area->GetSubject().str());
    }
    EXPECT_TRUE(CloseAreaSpec(area));
    return subjects;
  }

  // The scan's change operations, with the state's commits.
  std::string Scan(const std::string& rules, bool onlyNew = false) {
    state_.RulesText = rules + std::string(1, '\0');
    state_.RulesLoaded = true;
    OpRecorder recorder;
    store_.recorder = &recorder;
    try {
      ScanArea(state_, Text("SRC"), onlyNew);
    } catch (const FatalError& e) {
      error_ = e.what();
    }
    store_.recorder = nullptr;
    return recorder.Ops();
  }

  RunState state_;
  RecordingStore store_;
  std::string error_;
};

using Names = std::vector<std::string>;

const std::string kMove = "FORWARD (AREA=OUT)\r\nDELETEMSG\r\nSTOP\r\n";

// Every commit of the state comes right after syncs, with no change since.
void ExpectStateCommittedAfterSyncs(const std::string& ops) {
  ASSERT_NE(ops.find('C'), std::string::npos) << ops;
  for (std::size_t at = ops.find('C'); at != std::string::npos; at = ops.find('C', at + 1)) {
    const std::size_t change = ops.find_last_not_of("SC", at);
    if (change == std::string::npos) continue;  // nothing changed before it
    EXPECT_LT(ops.find('S', change), at) << "state committed at " << at << " before a sync of " << ops;
  }
}

class Moves : public GroupCommit, public ::testing::WithParamInterface<Move> {};

// The copies are written (W, and L for a *.MSG copy) before any source is
// removed (U for a *.MSG source, a write into a base), and between the last
// copy and the first removal the copies are synced.
TEST_P(Moves, EveryCopyIsSyncedBeforeAnySourceIsDeleted) {
  const Move move = GetParam();
  Areas(move.source, move.target);
  Seed(3);
  std::string ops = Scan(kMove);
  EXPECT_EQ(error_, "");
  EXPECT_EQ(Subjects("OUT"), (Names{"s1", "s2", "s3"}));
  EXPECT_EQ(Subjects("SRC"), Names{});
  EXPECT_EQ(state_.Report.Counters.Deleted, 3u);
  EXPECT_EQ(state_.Report.Counters.Warnings, 0u);

  // The commit of a JAM, Squish or Hudson base clears the marks of what it
  // saved after its syncs, unsynced (a mark left only makes the next open or
  // change look at those messages again): that write, between the syncs and
  // the first delete, is the commit's, not a copy's.
  if (move.target == Kind::Jam || move.target == Kind::Squish || move.target == Kind::Hudson)
    for (std::size_t at = ops.find("SWU"); at != std::string::npos; at = ops.find("SWU", at + 3)) ops[at + 1] = 'S';
  // The deletes are the changes after the last copy: unlinks of *.MSG
  // sources, writes into a base.
  const std::size_t lastCopy = ops.rfind(move.target == Kind::Msg ? 'L' : 'W', ops.rfind(move.source == Kind::Msg ? 'U' : 'L'));
  ASSERT_NE(lastCopy, std::string::npos) << ops;
  const std::size_t firstDelete = ops.find_first_not_of("SC", lastCopy + 1);
  ASSERT_NE(firstDelete, std::string::npos) << ops;
  EXPECT_EQ(ops[firstDelete], move.source == Kind::Msg ? 'U' : 'W') << ops;
  EXPECT_GT(firstDelete, lastCopy + 1) << "no sync between the last copy and the first delete: " << ops;
  ExpectStateCommittedAfterSyncs(ops);
}

INSTANTIATE_TEST_SUITE_P(EveryKind, Moves,
                         ::testing::Values(Move{Kind::Msg, Kind::Msg}, Move{Kind::Msg, Kind::Squish},
                                           Move{Kind::Msg, Kind::Jam}, Move{Kind::Msg, Kind::Hudson},
                                           Move{Kind::Squish, Kind::Msg}, Move{Kind::Jam, Kind::Msg},
                                           Move{Kind::Hudson, Kind::Msg}),
                         [](const auto& info) {
                           return std::string(KindName(info.param.source)) + "To" + KindName(info.param.target);
                         });

class EveryKind : public GroupCommit, public ::testing::WithParamInterface<Kind> {};

// Deletes and flag write-backs in place are synced before the state that
// says they are done.
TEST_P(EveryKind, DeletesAndFlagsAreSyncedBeforeTheState) {
  Areas(GetParam(), Kind::Msg);
  Seed(3);
  const std::string flagged = Scan("SETFLAG CRASH\r\nSTOP\r\n", true);
  EXPECT_EQ(state_.Report.Counters.FlagsChanged, 3u);
  ExpectStateCommittedAfterSyncs(flagged);
  const std::string deleted = Scan("DELETEMSG\r\nSTOP\r\n");
  EXPECT_EQ(state_.Report.Counters.Deleted, 3u);
  EXPECT_EQ(Subjects("SRC"), Names{});
  ExpectStateCommittedAfterSyncs(deleted);
}

// Batches of two: the walk goes on after each commit with the next message,
// whatever the batch's deletes took away; the state is committed per batch.
TEST_P(EveryKind, AMoveInSmallBatchesMovesEveryMessageOnce) {
  Areas(GetParam(), GetParam() == Kind::Msg ? Kind::Jam : Kind::Msg);
  Seed(5);
  state_.Bases.commits.SetBatchMessagesForTesting(2);
  const std::string ops = Scan(kMove, true);
  EXPECT_EQ(error_, "");
  EXPECT_EQ(state_.Report.Counters.Scanned, 5u);
  EXPECT_EQ(state_.Report.Counters.Deleted, 5u);
  EXPECT_EQ(Subjects("OUT"), (Names{"s1", "s2", "s3", "s4", "s5"}));
  EXPECT_EQ(Subjects("SRC"), Names{});
  EXPECT_EQ(store_.commits, 3);
  ExpectStateCommittedAfterSyncs(ops);
}

// A run that stops with an error still commits the batch: the copies made
// before it, then their sources' deletes, then the state.
TEST_P(EveryKind, AFatalErrorCommitsTheBatchFirst) {
  Areas(GetParam(), GetParam() == Kind::Msg ? Kind::Squish : Kind::Msg);
  Seed(3);
  const std::string ops = Scan("IF SUBJECT == \"s3\" THEN\r\n  FORWARD (AREA=NOWHERE)\r\nEND\r\n" + kMove);
  EXPECT_NE(error_, "");
  EXPECT_EQ(Subjects("OUT"), (Names{"s1", "s2"}));
  EXPECT_EQ(Subjects("SRC"), Names{"s3"});
  ExpectStateCommittedAfterSyncs(ops);
}

// SYNC OFF: no sync at all, and the sources go at once.
TEST_P(EveryKind, SyncOffMakesNoSync) {
  Areas(GetParam(), Kind::Msg);
  Seed(3);
  SyncKeyword(state_, Text("off"));
  const std::string ops = Scan(kMove);
  EXPECT_EQ(ops.find('S'), std::string::npos) << ops;
  EXPECT_EQ(Subjects("OUT"), (Names{"s1", "s2", "s3"}));
  EXPECT_EQ(Subjects("SRC"), Names{});
  SyncKeyword(state_, Text("ON"));
  EXPECT_TRUE(state_.Sync);
}

INSTANTIATE_TEST_SUITE_P(Kinds, EveryKind, ::testing::Values(Kind::Msg, Kind::Squish, Kind::Jam, Kind::Hudson),
                         [](const auto& info) { return std::string(KindName(info.param)); });

TEST_F(GroupCommit, SyncTakesOnlyOnOrOff) {
  EXPECT_THROW(SyncKeyword(state_, Text("maybe")), FatalError);
  EXPECT_TRUE(state_.Sync);
}

// A delete put off until its copy is synced is made on the message it was
// meant for: a file another program put under the number meanwhile stays.
TEST_F(GroupCommit, APutOffDeleteSparesAMessageReplacedMeanwhile) {
  Areas(Kind::Msg, Kind::Jam);
  Seed(3);
  const std::string replacement = Read("src/3.msg");
  state_.RulesText = kMove + std::string(1, '\0');
  state_.RulesLoaded = true;
  FaultScope faults;
  // The batch's first sync: the copies are written, no source is deleted yet.
  ArmFaultHook(FileOp::Sync, 1, [this, replacement] {
    Write("src/new.tmp", replacement);
    fs::rename(Path("src/new.tmp"), Path("src/3.msg"));
  });
  ScanArea(state_, Text("SRC"));
  EXPECT_EQ(Subjects("SRC"), Names{"s2"});
  EXPECT_EQ(Subjects("OUT"), (Names{"s1", "s2", "s3"}));
  EXPECT_EQ(state_.Report.Counters.Deleted, 2u);
  EXPECT_NE(Console().find("WARNING: Unable to delete message 3 in area SRC"), std::string::npos) << Console();
}

// Asked to stop (SIGTERM) in the middle of a move: the message under way is
// finished, the batch committed, and then the signal ends the run. No
// message is left in both areas for the next run to copy again.
TEST_F(GroupCommit, AStopSignalEndsTheRunAfterTheBatchIsCommitted) {
  Areas(Kind::Msg, Kind::Jam);
  Seed(3);
  state_.RulesText = kMove + std::string(1, '\0');
  state_.RulesLoaded = true;
  ::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    DisarmFaults();
    // The second copy's first write.
    const std::uint64_t writesOfOneCopy = 3;
    ArmFaultHook(FileOp::Write, writesOfOneCopy + 1, [] { ::raise(SIGTERM); });
    ScanArea(state_, Text("SRC"));
    ::_exit(0);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) ASSERT_EQ(errno, EINTR);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  const Names copied = Subjects("OUT");
  const Names left = Subjects("SRC");
  EXPECT_FALSE(copied.empty());
  EXPECT_FALSE(left.empty());
  EXPECT_EQ(copied.size() + left.size(), 3u);
  for (const std::string& subject : copied) EXPECT_EQ(std::count(left.begin(), left.end(), subject), 0) << subject;
}

// A run that stops with an error outside a SCAN still commits what its
// EXEC script posted before it ends.
TEST_F(GroupCommit, ARunThatStopsCommitsWhatItsScriptPosted) {
  fs::create_directories(Path("out"));
  Write("news.txt", "Hello all\r\n");
  Write("post.ossm", "POST (FILE=news.txt AREA=OUT)\r\nFORWARD (AREA=NOWHERE)\r\nSTOP\r\n");
  // No state can be kept under a file: only the base's operations are recorded.
  Write("blocker", "");
  Write("ossmek.cfg", "ADDRESS 2:280/5\r\nSTATEDIR blocker/state\r\nECHOAREA OUT out/base -J\r\nEXEC post.ossm\r\n");
  OpRecorder recorder;
  EXPECT_EQ(RunProgram({"-c", "ossmek.cfg"}), 255);
  // The post's writes, then the syncs of the base's three files, then the
  // commit's own unsynced write that clears the saved header's mark.
  const std::string& ops = recorder.Ops();
  ASSERT_NE(ops.find('W'), std::string::npos) << ops;
  ASSERT_TRUE(ops.ends_with("W")) << ops;
  const std::string beforeMarks = ops.substr(0, ops.size() - 1);
  EXPECT_EQ(beforeMarks.substr(beforeMarks.find_last_not_of('S') + 1), "SSS") << ops;
}

}  // namespace
}  // namespace ossmek
