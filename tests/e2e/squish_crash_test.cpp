// Whole runs that change a Squish base, each stopped at every write it makes,
// by a full disk and by a kill: nothing that was whole is lost or doubled, a
// run that says it succeeded did all of its work, and the next run just works
// and leaves the base header's counts, the index and the chain agreeing.
// A save killed after its frame was linked into the chain, before the index
// counted it, is kept by the next run's mend; one that failed there is taken
// back, so a save the run reported as failed leaves no copy.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "drivers/squish/squish_area.h"
#include "drivers/squish_fixture.h"
#include "drivers/squish_layout_reader.h"
#include "e2e_support.h"
#include "platform/fault_switch.h"
#include "runctl/program.h"
#include "support/area_reading.h"

namespace ossmek::e2e {
namespace {

struct Job {
  const char* name;
  std::string rules;  // for SCAN of `scanned`, or run by EXEC when `scanned` is empty
  const char* scanned;
  // Subjects expected once the job is done: in the Squish base, in SRC, in OUT.
  std::set<std::string> squish, src, out;
  bool crashAll = false;
};

const char* const kNames[] = {"one", "two", "three", "four"};
const std::set<std::string> kFour = {"one", "two", "three", "four"};
const std::set<std::string> kSrc = {"src one", "src two", "src three", "src four"};

const Job kJobs[] = {
    {"forward in", "FORWARD (AREA=SQ) DELETEMSG STOP\r\n", "SRC",
     {"one", "two", "three", "four", "src one", "src two", "src three", "src four"}, {}, {}},
    {"post", "POST (FILE=p.txt AREA=SQ SUBJECT=posted) STOP\r\n", "", {"one", "two", "three", "four", "posted"}, kSrc,
     {}},
    {"delete two", "IF SUBJECT CONTAINS \"t\" THEN DELETEMSG END STOP\r\n", "SQ", {"one", "four"}, kSrc, {}},
    {"setflag", "SETFLAG CRASH STOP\r\n", "SQ", kFour, kSrc, {}, true},
    {"forward out", "FORWARD (AREA=OUT) DELETEMSG STOP\r\n", "SQ", {}, kSrc, kFour},
};

struct Outcome {
  int status = -1;
  std::string errors;
};

class SquishCrashRun : public E2eTest {
 protected:
  std::string Fresh() {
    const std::string d = "r" + std::to_string(++copies_);
    for (int i = 1; i <= 4; ++i)
      WriteMsg(d + "/src", i, MsgFixture{.subject = std::string("src ") + kNames[i - 1], .text = "Source text\r"});
    std::filesystem::create_directories(Path(d + "/out"));
    std::vector<squishtest::FrameSpec> frames;
    for (const char* name : kNames)
      frames.push_back(squishtest::FrameSpec{.from = "Alice", .to = "All", .subject = name,
                                             .text = std::string("Text of ") + name + "\r" + std::string(1, '\0')});
    const squishtest::Built b = squishtest::BuildBase(frames);
    Write(d + "/sq/echo.sqd", b.sqd);
    Write(d + "/sq/echo.sqi", b.sqi);
    Write(d + "/p.txt", "Posted text\r\n");
    return d;
  }

  void WriteJob(const std::string& d, const Job& job) const {
    const std::string areas = "ECHOAREA SRC src\r\nECHOAREA OUT out\r\nECHOAREA SQ sq/echo -$\r\n";
    const std::string runs =
        std::string(job.scanned).empty() ? "EXEC j.rul\r\n" : "RULES j.rul\r\nSCAN " + std::string(job.scanned) + "\r\n";
    Write(d + "/ossmek.cfg", "ADDRESS 2:280/5\r\n" + areas + runs);
    Write(d + "/j.rul", job.rules);
  }

  // One run in a child process of this test, with the fault switch armed as
  // `arm` says (it runs in the child, before the run).
  Outcome RunIn(const std::string& d, const std::function<void()>& arm, std::uint64_t* counted = nullptr) const {
    const std::string directory = Path(d).string();
    const std::string countFile = Path(d + "/.count").string();
    ::fflush(nullptr);
    pid_t child = ::fork();
    if (child == 0) {
      int console = ::open((directory + "/.console").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int errors = ::open((directory + "/.errors").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (console < 0 || errors < 0 || ::chdir(directory.c_str()) != 0 || ::dup2(console, 1) < 0 ||
          ::dup2(errors, 2) < 0)
        ::_exit(127);
      DisarmFaults();
      arm();
      int status = RunProgram({"-c", "ossmek.cfg"});
      ::fflush(nullptr);
      if (FILE* f = std::fopen(countFile.c_str(), "w")) {
        std::fprintf(f, "%llu", static_cast<unsigned long long>(CountedOps(FileOp::AnyChange)));
        std::fclose(f);
      }
      ::_exit(status);
    }
    int raw = 0;
    while (::waitpid(child, &raw, 0) < 0 && errno == EINTR) {
    }
    Outcome o;
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    o.errors = Read(d + "/.errors");
    if (counted != nullptr) *counted = std::stoull(Read(d + "/.count"));
    std::filesystem::remove(Path(d + "/.count"));
    return o;
  }

  std::set<std::string> MsgSubjects(const std::string& dir, int& doubled) const {
    std::set<std::string> subjects;
    for (int n : MsgNumbers(dir)) {
      std::string subject = GetField(MsgFile(dir, n), 72, 72);
      if (!subjects.insert(subject).second) ++doubled;
    }
    return subjects;
  }

  struct SquishState {
    std::set<std::string> subjects;
    int doubled = 0;
    bool allCrash = true;
    std::map<std::string, std::vector<std::string>> lines;
  };

  SquishState ReadSquish(const std::string& d) const {
    SquishState s;
    SquishArea area;
    area.SetPath(Text(Path(d + "/sq/echo").string()));
    EXPECT_EQ(area.OpenArea(), 0);
    for (area.SeekFrom(1); area.Found(); area.SeekNext()) {
      area.ReadMessage();
      EXPECT_EQ(area.ReadError(), 0) << d << " message " << area.GetMsgNum();
      std::string subject = area.GetSubject().str();
      if (!s.subjects.insert(subject).second) ++s.doubled;
      s.allCrash = s.allCrash && area.IsCrash();
      s.lines[subject] = testing::CallerLines(area);
    }
    EXPECT_EQ(area.CloseArea(), 0);
    return s;
  }

  // The base as other Squish programs read it, straight from the layout.
  squishtest::ForeignBase Foreign(const std::string& d) const {
    return squishtest::ReadForeign(Read(d + "/sq/echo.sqd"), Read(d + "/sq/echo.sqi"));
  }

  // The rules, after a run of `job` that was stopped or failed.
  void Check(const std::string& d, const Job& job, const Outcome* failed, const std::string& what) {
    int doubledSrc = 0, doubledOut = 0;
    const std::set<std::string> src = MsgSubjects(d + "/src", doubledSrc);
    const std::set<std::string> out = MsgSubjects(d + "/out", doubledOut);
    const SquishState squish = ReadSquish(d);
    EXPECT_EQ(squish.doubled + doubledSrc + doubledOut, 0) << what;
    // Nothing the job did not delete is lost, and what is there is whole.
    std::set<std::string> everywhere = squish.subjects;
    everywhere.insert(src.begin(), src.end());
    everywhere.insert(out.begin(), out.end());
    std::set<std::string> kept = job.squish;
    kept.insert(job.src.begin(), job.src.end());
    kept.insert(job.out.begin(), job.out.end());
    for (const std::string& subject : kept) {
      if (subject != "posted") {
        EXPECT_TRUE(everywhere.contains(subject)) << what << ": lost " << subject;
      }
    }
    for (const auto& [subject, lines] : squish.lines) {
      if (kFour.contains(subject)) {
        EXPECT_EQ(lines, std::vector<std::string>{"Text of " + subject}) << what;
      }
    }
    // A run that reports neither failure nor warning did all its work.
    if (failed != nullptr && failed->status == 0 && failed->errors.find("WARNING") == std::string::npos) {
      EXPECT_EQ(squish.subjects, job.squish) << what << ": " << failed->errors;
      EXPECT_EQ(src, job.src) << what;
      EXPECT_EQ(out, job.out) << what;
      if (job.crashAll) {
        EXPECT_TRUE(squish.allCrash) << what;
      }
    }
    // A save the run reported as failed left no copy: what it was moving is
    // only where it came from, and a post is nowhere.
    if (failed != nullptr && failed->errors.find("Unable to write message!") != std::string::npos) {
      for (const std::string& subject : squish.subjects) {
        EXPECT_FALSE(src.contains(subject)) << what << ": stored and kept " << subject;
      }
      if (job.squish.contains("posted")) {
        EXPECT_FALSE(squish.subjects.contains("posted")) << what << ": " << failed->errors;
      }
    }
    // The next run works; afterwards header, index and chain agree on every message.
    static const Job kNext{"next post", "POST (FILE=p.txt AREA=SQ SUBJECT=next) STOP\r\n", "", {}, {}, {}};
    WriteJob(d, kNext);
    Outcome next = RunIn(d, [] {});
    EXPECT_EQ(next.status, 0) << what << ": " << next.errors;
    const SquishState after = ReadSquish(d);
    EXPECT_EQ(after.doubled, 0) << what;
    EXPECT_TRUE(after.subjects.contains("next")) << what;
    // Besides it, the mend keeps at most the one message whose save was
    // killed after its frame was linked: one the job was storing. A save that
    // failed there took its frame back, so after a full disk it keeps none.
    std::set<std::string> added;
    for (const std::string& subject : after.subjects) {
      if (!squish.subjects.contains(subject) && subject != "next") added.insert(subject);
    }
    for (const std::string& subject : squish.subjects) {
      EXPECT_TRUE(after.subjects.contains(subject)) << what << ": lost " << subject;
    }
    EXPECT_LE(added.size(), failed != nullptr ? 0u : 1u) << what;
    for (const std::string& subject : added) {
      EXPECT_TRUE(job.squish.contains(subject) && !kFour.contains(subject)) << what << ": " << subject;
    }
    const squishtest::ForeignBase base = Foreign(d);
    {
      SCOPED_TRACE(what);
      squishtest::ExpectConsistent(base);
    }
    EXPECT_EQ(base.chain.size(), after.subjects.size()) << what;
    // The second count, which a delete lowers first, is back up to the first.
    EXPECT_EQ(squishtest::Get32(Read(d + "/sq/echo.sqd"), 8), base.count) << what;
  }

  int copies_ = 0;
};

TEST_F(SquishCrashRun, EveryWriteOfEveryJobFailedOrStopped) {
  for (const Job& job : kJobs) {
    const std::string probe = Fresh();
    WriteJob(probe, job);
    std::uint64_t writes = 0;
    Outcome whole = RunIn(probe, [] {}, &writes);
    ASSERT_EQ(whole.status, 0) << job.name << ": " << whole.errors;
    ASSERT_GT(writes, 0u) << job.name;
    Check(probe, job, &whole, std::string(job.name) + " whole");
    for (std::uint64_t n = 1; n <= writes; ++n) {
      const std::string what = std::string(job.name) + " at write " + std::to_string(n) + " of " + std::to_string(writes);
      const std::string full = Fresh();
      WriteJob(full, job);
      Outcome failed = RunIn(full, [n] { ArmFault(FileOp::AnyChange, n, ENOSPC); });
      Check(full, job, &failed, what + " (full disk)");

      const std::string killed = Fresh();
      WriteJob(killed, job);
      Outcome stopped = RunIn(killed, [n] { ArmFaultHook(FileOp::AnyChange, n, [] { ::_exit(86); }); });
      EXPECT_EQ(stopped.status, 86) << what;
      Check(killed, job, nullptr, what + " (killed)");
    }
  }
}

}  // namespace
}  // namespace ossmek::e2e
