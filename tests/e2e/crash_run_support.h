// The whole-run crash table shared by the binary storage kinds: five jobs
// that change a base (FORWARD into it, POST, DELETEMSG, SETFLAG, FORWARD out
// of it), each run in a child process with the fault switch armed, and the
// checks every kind must pass after a run that was stopped or failed.
#pragma once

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

#include "drivers/jam_fixture.h"
#include "drivers/squish_fixture.h"
#include "e2e_support.h"
#include "platform/fault_switch.h"
#include "runctl/program.h"
#include "support/area_reading.h"

namespace ossmek::e2e {

struct CrashJob {
  const char* name;
  std::string rules;  // for SCAN of `scanned`, or run by EXEC when `scanned` is empty
  std::string scanned;
  // Subjects expected once the job is done: in the base, in SRC, in OUT.
  std::set<std::string> base, src, out;
  bool crashAll = false;
};

inline const char* const kCrashNames[] = {"one", "two", "three", "four"};
inline const std::set<std::string> kCrashFour = {"one", "two", "three", "four"};
inline const std::set<std::string> kCrashSrc = {"src one", "src two", "src three", "src four"};

// The five jobs on the base of area `tag`, which holds "one" to "four".
inline std::vector<CrashJob> CrashJobs(const std::string& tag) {
  return {
      {"forward in", "FORWARD (AREA=" + tag + ") DELETEMSG STOP\r\n", "SRC",
       {"one", "two", "three", "four", "src one", "src two", "src three", "src four"}, {}, {}},
      {"post", "POST (FILE=p.txt AREA=" + tag + " SUBJECT=posted) STOP\r\n", "",
       {"one", "two", "three", "four", "posted"}, kCrashSrc, {}},
      {"delete two", "IF SUBJECT CONTAINS \"t\" THEN DELETEMSG END STOP\r\n", tag, {"one", "four"}, kCrashSrc, {}},
      {"setflag", "SETFLAG CRASH STOP\r\n", tag, kCrashFour, kCrashSrc, {}, true},
      {"forward out", "FORWARD (AREA=OUT) DELETEMSG STOP\r\n", tag, {}, kCrashSrc, kCrashFour},
  };
}

// The job the next run does after every stopped or failed one.
inline CrashJob NextPost(const std::string& tag) {
  return {"next post", "POST (FILE=p.txt AREA=" + tag + " SUBJECT=next) STOP\r\n", "", {}, {}, {}};
}

struct CrashOutcome {
  int status = -1;
  std::string errors;
};

// What our own driver reads of a base.
struct CrashBaseState {
  std::set<std::string> subjects;
  int doubled = 0;
  bool allCrash = true;
  std::map<std::string, std::vector<std::string>> lines;
};

template <typename Area>
CrashBaseState ReadCrashBase(const std::string& path, const std::string& what) {
  CrashBaseState s;
  RunBases bases;  // a run of its own, after the one that crashed
  Area area(bases);
  area.SetPath(Text(path));
  EXPECT_EQ(area.OpenArea(), 0);
  for (area.SeekFrom(1); area.Found(); area.SeekNext()) {
    area.ReadMessage();
    EXPECT_EQ(area.ReadError(), 0) << what << " message " << area.GetMsgNum();
    std::string subject = area.GetSubject().str();
    if (!s.subjects.insert(subject).second) ++s.doubled;
    s.allCrash = s.allCrash && area.Has(Flag::Crash);
    s.lines[subject] = testing::CallerLines(area);
  }
  EXPECT_EQ(area.CloseArea(), 0);
  return s;
}

class CrashRunTest : public E2eTest {
 protected:
  // A fresh directory with SRC (four *.MSG messages), an empty OUT and the POST file.
  std::string FreshSources() {
    const std::string d = "r" + std::to_string(++copies_);
    for (int i = 1; i <= 4; ++i)
      WriteMsg(d + "/src", i, MsgFixture{.subject = std::string("src ") + kCrashNames[i - 1], .text = "Source text\r"});
    std::filesystem::create_directories(Path(d + "/out"));
    Write(d + "/p.txt", "Posted text\r\n");
    return d;
  }

  // The base under test, holding the four crash messages: sq/echo (Squish)
  // or jam/fido (JAM) in `d`.
  void WriteSquishCrashBase(const std::string& d) const {
    std::vector<squishtest::FrameSpec> frames;
    for (const char* name : kCrashNames)
      frames.push_back(squishtest::FrameSpec{.from = "Alice", .to = "All", .subject = name,
                                             .text = std::string("Text of ") + name + "\r" + std::string(1, '\0')});
    const squishtest::Built b = squishtest::BuildBase(frames);
    Write(d + "/sq/echo.sqd", b.sqd);
    Write(d + "/sq/echo.sqi", b.sqi);
  }
  void WriteJamCrashBase(const std::string& d) const {
    std::vector<jamtest::MessageSpec> messages;
    for (const char* name : kCrashNames)
      messages.push_back(jamtest::Plain("Alice", "All", name, std::string("Text of ") + name + "\r"));
    std::filesystem::create_directories(Path(d + "/jam"));
    jamtest::WriteBase(Path(d + "/jam/fido"), jamtest::BuildBase(messages));
  }

  // `baseArea` is the area line of the base under test.
  void WriteJob(const std::string& d, const CrashJob& job, const std::string& baseArea) const {
    const std::string areas = "ECHOAREA SRC src\r\nECHOAREA OUT out\r\n" + baseArea + "\r\n";
    const std::string runs = job.scanned.empty() ? "EXEC j.rul\r\n" : "RULES j.rul\r\nSCAN " + job.scanned + "\r\n";
    Write(d + "/ossmek.cfg", "ADDRESS 2:280/5\r\n" + areas + runs);
    Write(d + "/j.rul", job.rules);
  }

  // One run in a child process of this test, with the fault switch armed as
  // `arm` says (it runs in the child, before the run); `afterRun`, when
  // given, runs in the child after it.
  CrashOutcome RunIn(const std::string& d, const std::function<void()>& arm, std::uint64_t* counted = nullptr,
                     const std::function<void()>& afterRun = {}) const {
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
      if (afterRun) afterRun();
      if (FILE* f = std::fopen(countFile.c_str(), "w")) {
        std::fprintf(f, "%llu", static_cast<unsigned long long>(CountedOps(FileOp::AnyChange)));
        std::fclose(f);
      }
      ::_exit(status);
    }
    int raw = 0;
    while (::waitpid(child, &raw, 0) < 0 && errno == EINTR) {
    }
    CrashOutcome o;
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

  // The rules every kind keeps after a run of `job` that was stopped or
  // failed (`failed` is null after a kill): nothing doubled, nothing the job
  // did not delete lost, what is there whole, and a run that reports neither
  // failure nor warning did all its work. Gives SRC's subjects.
  std::set<std::string> CheckNothingLost(const std::string& d, const CrashJob& job, const CrashOutcome* failed,
                                         const std::string& what, const CrashBaseState& base) const {
    int doubledSrc = 0, doubledOut = 0;
    const std::set<std::string> src = MsgSubjects(d + "/src", doubledSrc);
    const std::set<std::string> out = MsgSubjects(d + "/out", doubledOut);
    EXPECT_EQ(base.doubled + doubledSrc + doubledOut, 0) << what;
    std::set<std::string> everywhere = base.subjects;
    everywhere.insert(src.begin(), src.end());
    everywhere.insert(out.begin(), out.end());
    std::set<std::string> kept = job.base;
    kept.insert(job.src.begin(), job.src.end());
    kept.insert(job.out.begin(), job.out.end());
    for (const std::string& subject : kept) {
      if (subject != "posted") {
        EXPECT_TRUE(everywhere.contains(subject)) << what << ": lost " << subject;
      }
    }
    for (const auto& [subject, lines] : base.lines) {
      if (kCrashFour.contains(subject)) {
        EXPECT_EQ(lines, std::vector<std::string>{"Text of " + subject}) << what;
      }
    }
    if (failed != nullptr && failed->status == 0 && failed->errors.find("WARNING") == std::string::npos) {
      EXPECT_EQ(base.subjects, job.base) << what << ": " << failed->errors;
      EXPECT_EQ(src, job.src) << what;
      EXPECT_EQ(out, job.out) << what;
      if (job.crashAll) {
        EXPECT_TRUE(base.allCrash) << what;
      }
    }
    return src;
  }

  // Every job run whole, then again from a fresh copy failed by a full disk
  // and killed at each of its writes, each run followed by `check`.
  using FreshCopy = std::function<std::string()>;
  using CheckRun = std::function<void(const std::string& d, const CrashJob& job, const CrashOutcome* failed,
                                      const std::string& what)>;
  void SweepEveryWrite(const std::vector<CrashJob>& jobs, const std::string& baseArea, const FreshCopy& fresh,
                       const CheckRun& check) {
    for (const CrashJob& job : jobs) {
      const std::string probe = fresh();
      WriteJob(probe, job, baseArea);
      std::uint64_t writes = 0;
      CrashOutcome whole = RunIn(probe, [] {}, &writes);
      ASSERT_EQ(whole.status, 0) << job.name << ": " << whole.errors;
      ASSERT_GT(writes, 0u) << job.name;
      check(probe, job, &whole, std::string(job.name) + " whole");
      for (std::uint64_t n = 1; n <= writes; ++n) {
        const std::string what =
            std::string(job.name) + " at write " + std::to_string(n) + " of " + std::to_string(writes);
        const std::string full = fresh();
        WriteJob(full, job, baseArea);
        CrashOutcome failed = RunIn(full, [n] { ArmFault(FileOp::AnyChange, n, ENOSPC); });
        check(full, job, &failed, what + " (full disk)");

        const std::string killed = fresh();
        WriteJob(killed, job, baseArea);
        CrashOutcome stopped = RunIn(killed, [n] { ArmFaultHook(FileOp::AnyChange, n, [] { ::_exit(86); }); });
        EXPECT_EQ(stopped.status, 86) << what;
        check(killed, job, nullptr, what + " (killed)");
      }
    }
  }

 private:
  int copies_ = 0;
};

}  // namespace ossmek::e2e
