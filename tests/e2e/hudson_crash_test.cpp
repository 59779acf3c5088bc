// Whole runs that change a Hudson base (FORWARD and DELETEMSG in and out of
// it, POST, DELETEMSG, SETFLAG), each with any one of its file operations
// failing as a full disk would, or killed just before it. Afterwards the base
// opens, every message in it reads whole, none is lost, and the next run
// finishes the job and leaves the counters right.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <set>

#include "drivers/hudson_fixture.h"
#include "e2e_support.h"
#include "platform/fault_switch.h"
#include "runctl/program.h"
#include "support/test_bases.h"

namespace ossmek::e2e {
namespace {

using hudsontest::StoredMsg;

struct Job {
  const char* name;
  std::string config, rules;
  bool msgSource;  // the *.MSG area "m" holds the originals
  bool deletes;    // the job deletes the originals for good
  // What the base and the *.MSG directories must hold once the next run is done.
  std::function<void(const std::multiset<std::string>& board1, const std::multiset<std::string>& out)> check;
};

const std::set<std::string> kOriginals{"one", "two"};

bool HoldsAll(const std::multiset<std::string>& found) {
  for (const std::string& s : kOriginals)
    if (!found.contains(s)) return false;
  return true;
}

const Job kJobs[] = {
    {"FORWARD and DELETEMSG into the base",
     "ADDRESS 2:280/5\r\nNETAREA Net m\r\nECHOAREA Hud 001base -H\r\nRULES r.rul\r\nSCAN NET\r\n",
     "FORWARD (AREA=HUD) DELETEMSG STOP", true, false,
     [](const auto& board1, const auto&) { EXPECT_TRUE(HoldsAll(board1)); }},
    {"POST into the base",
     "ADDRESS 2:280/5\r\nECHOAREA Hud 001base -H\r\nEXEC p.scr\r\n", "", false, false,
     [](const auto& board1, const auto&) { EXPECT_TRUE(board1.contains("Note")); }},
    {"DELETEMSG of every message of the board",
     "ADDRESS 2:280/5\r\nECHOAREA Hud 001base -H\r\nRULES r.rul\r\nSCAN HUD\r\n", "DELETEMSG STOP", false, true,
     [](const auto& board1, const auto&) { EXPECT_TRUE(board1.empty()); }},
    {"SETFLAG on every message of the board",
     "ADDRESS 2:280/5\r\nECHOAREA Hud 001base -H\r\nRULES r.rul\r\nSCAN HUD\r\n", "SETFLAG CRASH STOP", false, false,
     [](const auto& board1, const auto&) { EXPECT_TRUE(HoldsAll(board1)); }},
    {"FORWARD and DELETEMSG out of the base",
     "ADDRESS 2:280/5\r\nNETAREA Out out\r\nECHOAREA Hud 001base -H\r\nRULES r.rul\r\nSCAN HUD\r\n",
     "FORWARD (AREA=OUT) DELETEMSG STOP", false, false,
     [](const auto& board1, const auto& out) {
       EXPECT_TRUE(board1.empty());
       EXPECT_TRUE(HoldsAll(out));
     }},
};

class HudsonCrash : public E2eTest {
 protected:
  void Prepare(const Job& job) {
    // Every run starts from no state, so that each makes the same operations.
    for (const char* state : {"ossmek.db", "ossmek.db-wal", "ossmek.db-shm", "ossmek.db-journal"})
      std::filesystem::remove(Path(state));
    std::filesystem::remove_all(Path("base"));
    std::filesystem::remove_all(Path("m"));
    std::filesystem::remove_all(Path("out"));
    std::filesystem::create_directories(Path("base"));
    std::filesystem::create_directories(Path("out"));
    std::filesystem::create_directories(Path("m"));
    std::vector<StoredMsg> messages{StoredMsg{.number = 1, .board = 2, .subject = "other board"}};
    if (!job.msgSource) {
      std::uint16_t number = 2;
      for (const char* subject : {"one", "two"})
        messages.push_back(StoredMsg{.number = number++, .subject = subject, .text = std::string(subject) + " text\r"});
    } else {
      int n = 1;
      for (const char* subject : {"one", "two"})
        WriteMsg("m", n++, MsgFixture{.subject = subject});
    }
    testing::ScratchDir staging;
    hudsontest::WriteBase(staging, messages);
    for (const auto& entry : std::filesystem::directory_iterator(staging.path()))
      std::filesystem::copy_file(entry.path(), Path("base") / entry.path().filename());
    Write("ossmek.cfg", job.config);
    Write("r.rul", job.rules);
    Write("note.txt", "Line one\r\nLine two\r\n");
    Write("p.scr", "POST (FILE=note.txt AREA=HUD TO=\"Joe\" SUBJECT=\"Note\") STOP");
    Write("next.cfg", "ADDRESS 2:280/5\r\nECHOAREA Hud 001base -H\r\nEXEC later.scr\r\n");
    Write("later.scr", "POST (FILE=note.txt AREA=HUD TO=\"Joe\" SUBJECT=\"Later\") STOP");
  }

  // The program run in a forked child in the scratch directory, its output
  // thrown away; `arm` sets the fault switch in the child first.
  int RunInChild(const std::function<void()>& arm, std::uint64_t* counted = nullptr,
                 const std::vector<std::string>& arguments = {}) {
    const std::string countFile = Path(".count");
    ::fflush(nullptr);
    pid_t child = ::fork();
    if (child == 0) {
      int null = ::open("/dev/null", O_WRONLY);
      int errors = ::open(Path(".errors").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (::chdir(Path("").c_str()) != 0 || ::dup2(null, 1) < 0 || ::dup2(errors, 2) < 0) ::_exit(127);
      DisarmFaults();
      arm();
      int status = RunProgram(arguments);
      std::ofstream(countFile) << CountedOps(FileOp::AnyChange);
      ::_exit(status);
    }
    int raw = 0;
    while (::waitpid(child, &raw, 0) < 0 && errno == EINTR) {
    }
    if (counted != nullptr) *counted = std::stoull(Read(".count"));
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }

  // Every message of the two boards read whole; with `counters`, the counters
  // as the messages say (a killed run may leave them for the next one to right).
  std::multiset<std::string> CheckBase(const std::string& what, bool counters = true) {
    std::multiset<std::string> board1;
    std::map<int, int> perBoard;
    int high = 0;
    for (int board : {1, 2}) {
      HudsonArea area(ossmek::testing::TestBases());
      area.SetPath(hudsontest::BoardPath(board, Path("base")));
      EXPECT_EQ(area.OpenArea(), 0) << what;
      for (area.SeekFrom(1); area.Found(); area.SeekNext()) {
        area.ReadMessage();
        EXPECT_EQ(area.ReadError(), 0) << what;
        if (area.Has(Flag::Deleted)) continue;
        const std::string text = hudsontest::WholeText(area);
        EXPECT_FALSE(text.empty()) << what;
        ++perBoard[board];
        high = std::max(high, area.GetMsgNum());
        if (board == 1) board1.insert(area.GetSubject().str());
        else EXPECT_EQ(area.GetSubject().str(), "other board") << what;
      }
    }
    EXPECT_EQ(perBoard[2], 1) << what << ": the other board keeps its message";
    if (!counters) return board1;
    const std::string info = Read("base/msginfo.bbs");
    EXPECT_EQ(hudsontest::WordAt(info, 4), perBoard[1] + perBoard[2]) << what;
    EXPECT_EQ(hudsontest::WordAt(info, 6), perBoard[1]) << what;
    EXPECT_EQ(hudsontest::WordAt(info, 8), perBoard[2]) << what;
    EXPECT_GE(hudsontest::WordAt(info, 2), high) << what;
    return board1;
  }

  std::multiset<std::string> OutSubjects() {
    std::multiset<std::string> subjects;
    for (int n : MsgNumbers("out")) subjects.insert(std::string(MsgFile("out", n).substr(72, 72).c_str()));
    return subjects;
  }

  // Nothing the faulted run met is lost: every original is in one place or another.
  void ExpectNothingLost(const Job& job, const std::string& what) {
    std::multiset<std::string> found = CheckBase(what + ", right after", false);
    for (int n : MsgNumbers("m")) found.insert(std::string(MsgFile("m", n).substr(72, 72).c_str()));
    for (const std::string& s : OutSubjects()) found.insert(s);
    if (job.deletes) return;
    EXPECT_TRUE(HoldsAll(found)) << what;
  }
};

// The commit at the end of the scan is the base's one sync of the run (the
// state's own come before and after it): when it fails, the run says which
// base it could not commit.
TEST_F(HudsonCrash, AFailedCommitAtTheEndOfTheScanIsReported) {
  const Job& forward = kJobs[0];
  bool reported = false;
  for (std::uint64_t sync = 1; sync <= 20 && !reported; ++sync) {
    Prepare(forward);
    ASSERT_EQ(RunInChild([sync] { ArmFault(FileOp::Sync, sync, EIO); }), 0) << Read(".errors");
    // The base as the area line wrote it.
    reported = Read(".errors").find("WARNING: Unable to commit Hudson base base\n") != std::string::npos;
    EXPECT_TRUE(HoldsAll(CheckBase("after the failed sync " + std::to_string(sync))));
  }
  EXPECT_TRUE(reported) << Read(".errors");
}

TEST_F(HudsonCrash, EveryRunSurvivesAFailureOrAKillAtEachOfItsFileOperations) {
  for (const Job& job : kJobs) {
    Prepare(job);
    std::uint64_t n = 0;
    ASSERT_EQ(RunInChild([] {}, &n), 0) << job.name << Read(".errors");
    ASSERT_GT(n, 0u) << job.name;
    for (std::uint64_t i = 1; i <= n; ++i) {
      for (bool kill : {false, true}) {
        const std::string what =
            std::string(job.name) + (kill ? ", killed at " : ", failing at ") + std::to_string(i) + " of " + std::to_string(n);
        Prepare(job);
        const int status = RunInChild([&] {
          if (kill) ArmFaultHook(FileOp::AnyChange, i, [] { ::_exit(86); });
          else ArmFault(FileOp::AnyChange, i, ENOSPC);
        });
        if (kill) {
          EXPECT_EQ(status, 86) << what;
        }
        ExpectNothingLost(job, what);
        // The next run just works and finishes the job; after a change the counters are right.
        ASSERT_EQ(RunInChild([] {}), 0) << what << Read(".errors");
        std::multiset<std::string> board1 = CheckBase(what + ", after the next run", false);
        job.check(board1, OutSubjects());
        ASSERT_EQ(RunInChild([] {}, nullptr, {"-c", "next.cfg"}), 0) << what << Read(".errors");
        board1.insert("Later");
        EXPECT_EQ(CheckBase(what + ", after a change"), board1) << what;
      }
    }
  }
}

}  // namespace
}  // namespace ossmek::e2e
