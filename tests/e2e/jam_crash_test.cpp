// Whole runs that change a JAM area, each stopped at every write it makes, by
// a full disk and by a kill: nothing that was whole is lost or doubled, a run
// that says it succeeded did all of its work, and the next run just works
// and leaves the counters right.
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

#include "drivers/jam/jam_area.h"
#include "drivers/jam_fixture.h"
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
  // Subjects expected once the job is done: in the JAM area, in SRC, in OUT.
  std::set<std::string> jam, src, out;
  bool crashAll = false;
};

const std::set<std::string> kFour = {"one", "two", "three", "four"};
const std::set<std::string> kSrc = {"src one", "src two", "src three", "src four"};

const Job kJobs[] = {
    {"forward in", "FORWARD (AREA=JM) DELETEMSG STOP\r\n", "SRC",
     {"one", "two", "three", "four", "src one", "src two", "src three", "src four"}, {}, {}},
    {"post", "POST (FILE=p.txt AREA=JM SUBJECT=posted) STOP\r\n", "", {"one", "two", "three", "four", "posted"}, kSrc,
     {}},
    {"delete two", "IF SUBJECT CONTAINS \"t\" THEN DELETEMSG END STOP\r\n", "JM", {"one", "four"}, kSrc, {}},
    {"setflag", "SETFLAG CRASH STOP\r\n", "JM", kFour, kSrc, {}, true},
    {"forward out", "FORWARD (AREA=OUT) DELETEMSG STOP\r\n", "JM", {}, kSrc, kFour},
};

struct Outcome {
  int status = -1;
  std::string errors;
};

class JamCrashRun : public E2eTest {
 protected:
  std::string Fresh() {
    const std::string d = "r" + std::to_string(++copies_);
    for (int i = 1; i <= 4; ++i) {
      static const char* const kNames[] = {"one", "two", "three", "four"};
      WriteMsg(d + "/src", i, MsgFixture{.subject = std::string("src ") + kNames[i - 1], .text = "Source text\r"});
    }
    std::filesystem::create_directories(Path(d + "/out"));
    std::vector<jamtest::MessageSpec> messages;
    for (const char* name : {"one", "two", "three", "four"})
      messages.push_back(jamtest::Plain("Alice", "All", name, std::string("Text of ") + name + "\r"));
    std::filesystem::create_directories(Path(d + "/jam"));
    jamtest::WriteBase(Path(d + "/jam/fido"), jamtest::BuildBase(messages));
    Write(d + "/p.txt", "Posted text\r\n");
    return d;
  }

  void WriteJob(const std::string& d, const Job& job) const {
    const std::string areas = "ECHOAREA SRC src\r\nECHOAREA OUT out\r\nECHOAREA JM jam/fido -J\r\n";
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

  struct JamState {
    std::set<std::string> subjects;
    int doubled = 0;
    bool allCrash = true;
    std::map<std::string, std::vector<std::string>> lines;
  };

  JamState ReadJam(const std::string& d) const {
    JamState s;
    JamArea area;
    area.SetPath(Text(Path(d + "/jam/fido").string()));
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

  // The live messages as the published layout gives them, read without the driver.
  std::uint32_t LiveInLayout(const std::string& d) const {
    jamtest::StoredBase s = jamtest::ReadStored(Path(d + "/jam/fido").string());
    std::uint32_t live = 0;
    for (const jamtest::StoredIndex& entry : s.Index()) {
      if (entry.offset == 0xFFFFFFFF) continue;
      jamtest::StoredHeader h = s.HeaderAt(entry.offset);
      EXPECT_EQ(h.raw.substr(0, 4), std::string("JAM\0", 4)) << d;
      if ((h.Field(52) & 0x80000000u) == 0) ++live;
    }
    return live;
  }

  // The six rules, after a run of `job` that was stopped or failed.
  void Check(const std::string& d, const Job& job, const Outcome* failed, const std::string& what) {
    int doubledSrc = 0, doubledOut = 0;
    const std::set<std::string> src = MsgSubjects(d + "/src", doubledSrc);
    const std::set<std::string> out = MsgSubjects(d + "/out", doubledOut);
    const JamState jam = ReadJam(d);
    EXPECT_EQ(jam.doubled + doubledSrc + doubledOut, 0) << what;
    // Nothing the job did not delete is lost, and what is there is whole.
    std::set<std::string> everywhere = jam.subjects;
    everywhere.insert(src.begin(), src.end());
    everywhere.insert(out.begin(), out.end());
    std::set<std::string> kept = job.jam;
    kept.insert(job.src.begin(), job.src.end());
    kept.insert(job.out.begin(), job.out.end());
    for (const std::string& subject : kept) {
      if (subject != "posted") {
        EXPECT_TRUE(everywhere.contains(subject)) << what << ": lost " << subject;
      }
    }
    for (const auto& [subject, lines] : jam.lines) {
      if (kFour.contains(subject)) {
        EXPECT_EQ(lines, std::vector<std::string>{"Text of " + subject}) << what;
      }
    }
    // A run that reports neither failure nor warning did all its work.
    if (failed != nullptr && failed->status == 0 && failed->errors.find("WARNING") == std::string::npos) {
      EXPECT_EQ(jam.subjects, job.jam) << what << ": " << failed->errors;
      EXPECT_EQ(src, job.src) << what;
      EXPECT_EQ(out, job.out) << what;
      if (job.crashAll) {
        EXPECT_TRUE(jam.allCrash) << what;
      }
    }
    // The next run works and leaves the count right.
    static const Job kNext{"next post", "POST (FILE=p.txt AREA=JM SUBJECT=next) STOP\r\n", "", {}, {}, {}};
    WriteJob(d, kNext);
    Outcome next = RunIn(d, [] {});
    EXPECT_EQ(next.status, 0) << what << ": " << next.errors;
    EXPECT_EQ(ReadJam(d).subjects.size(), jam.subjects.size() + 1) << what;
    EXPECT_EQ(jamtest::ReadStored(Path(d + "/jam/fido").string()).Active(), LiveInLayout(d)) << what;
  }

  int copies_ = 0;
};

TEST_F(JamCrashRun, EveryWriteOfEveryJobFailedOrStopped) {
  for (const Job& job : kJobs) {
    const std::string probe = Fresh();
    WriteJob(probe, job);
    std::uint64_t writes = 0;
    Outcome whole = RunIn(probe, [] {}, &writes);
    ASSERT_EQ(whole.status, 0) << job.name << ": " << whole.errors;
    Check(probe, job, &whole, std::string(job.name) + " whole");
    for (std::uint64_t n = 1; n <= writes; ++n) {
      const std::string what = std::string(job.name) + " at write " + std::to_string(n);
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
