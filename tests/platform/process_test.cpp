#include "platform/process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/scratch_dir.h"

namespace ossmek {
namespace {

using namespace std::chrono_literals;
using testing::ScratchDir;

// The lines stand in the order the callback received them, with standard output and standard error
// in one list.
struct Outcome {
  ProgramResult result;
  std::vector<std::string> lines;
};

Outcome Start(const std::string& program, std::vector<std::string> arguments, std::string input = "",
            std::chrono::milliseconds limit = 10s, std::size_t outputLimit = kProgramOutputLimit) {
  Outcome outcome;
  ProgramRun run;
  run.program = program;
  run.arguments = std::move(arguments);
  run.input = std::move(input);
  run.timeLimit = limit;
  run.outputLimit = outputLimit;
  run.outputLine = [&](std::string_view line) { outcome.lines.emplace_back(line); };
  outcome.result = RunProgram(run);
  return outcome;
}

Outcome Shell(const std::string& command, std::string input = "", std::chrono::milliseconds limit = 10s,
             std::size_t outputLimit = kProgramOutputLimit) {
  return Start("sh", {"-c", command, "sh"}, std::move(input), limit, outputLimit);
}

// Sets an environment variable (or unsets it, for nullopt) for one scope.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    Put(value);
  }
  ~ScopedVariable() { Put(old_); }

 private:
  void Put(const std::optional<std::string>& value) {
    if (value) ::setenv(name_, value->c_str(), 1);
    else ::unsetenv(name_);
  }
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ProcessTest, EachArgumentArrivesWhole) {
  // printf repeats its format for each argument, so the brackets show where one begins and ends.
  // An argument split at its blank would give [a] and [b], and a dropped empty one would leave out
  // [].
  const Outcome o = Start("/bin/sh", {"-c", "printf '[%s]\\n' \"$@\"", "sh", "a b", "$HOME;rm x", "", "*"});
  EXPECT_EQ(o.result.end, ProgramEnd::Exited);
  EXPECT_EQ(o.lines, (std::vector<std::string>{"[a b]", "[$HOME;rm x]", "[]", "[*]"}));
}

TEST(ProcessTest, InputOutputAndExitStatus) {
  // The CR before a line feed is removed, and the last line is delivered although no line end
  // follows it.
  Outcome o = Start("cat", {}, "one\ntwo\r\nthree");
  EXPECT_EQ(o.result.end, ProgramEnd::Exited);
  EXPECT_EQ(o.result.code, 0);
  EXPECT_EQ(o.lines, (std::vector<std::string>{"one", "two", "three"}));

  o = Shell("echo out; echo err >&2; exit 3");
  EXPECT_EQ(o.result.end, ProgramEnd::Exited);
  EXPECT_EQ(o.result.code, 3);
  EXPECT_EQ(o.lines, (std::vector<std::string>{"out", "err"}));

  // $$ is the shell's own process id, so the shell kills itself. The code is then the bare signal
  // number, not 128 plus the signal as a shell would report it.
  o = Shell("kill -TERM $$");
  EXPECT_EQ(o.result.end, ProgramEnd::Signalled);
  EXPECT_EQ(o.result.code, SIGTERM);
}

TEST(ProcessTest, MissingPrograms) {
  EXPECT_EQ(Start("ossmek-no-such-program", {}).result.end, ProgramEnd::NotFound);
  EXPECT_EQ(Start("/no/such/dir/program", {}).result.end, ProgramEnd::NotFound);
  EXPECT_EQ(Start("", {}).result.end, ProgramEnd::NotFound);
  ScratchDir dir;
  const std::string plain = dir.Put("plain", "no program\n");
  EXPECT_EQ(Start(plain, {}).result.end, ProgramEnd::NotFound);  // not executable
  ::chmod(plain.c_str(), 0755);
  // The file has neither a known binary header nor a #! line, so the system refuses it with
  // ENOEXEC. execvp would then hand the file to sh as a script; this expects the error number in
  // code instead.
  const ProgramResult garbage = Start(plain, {}).result;  // executable, but no program the system can start
  EXPECT_EQ(garbage.end, ProgramEnd::NotStarted);
  EXPECT_EQ(garbage.code, ENOEXEC);
}

// Everything it started ends with it, and the run goes on.
TEST(ProcessTest, TimeLimitEndsTheProgramAndWhatItStarted) {
  const Outcome o = Shell("echo started; sleep 60 & sleep 60", "", 300ms);
  EXPECT_EQ(o.result.end, ProgramEnd::TimedOut);
  EXPECT_EQ(o.lines, (std::vector<std::string>{"started"}));
}

// A program that never reads a large input, or one that leaves a child
// holding its output open, ends the wait at its own end, not at the limit.
TEST(ProcessTest, NothingHoldsTheRunPastTheProgramsEnd) {
  // 4 MiB is far more than a pipe holds, so a plain blocking write of the whole input would wait
  // for a reader that never comes.
  const std::string big(4 << 20, 'x');
  Outcome o = Shell("sleep 0.1; echo done", big, 20s);
  EXPECT_EQ(o.result.end, ProgramEnd::Exited);
  EXPECT_EQ(o.lines, (std::vector<std::string>{"done"}));

  // The sleep in the background inherits the output pipe and keeps it open for 30 seconds. Waiting
  // for the end of the output would therefore run into the 20 second limit and give TimedOut.
  o = Shell("(sleep 30 &); echo parent done", "", 20s);
  EXPECT_EQ(o.result.end, ProgramEnd::Exited);
  EXPECT_EQ(o.lines, (std::vector<std::string>{"parent done"}));
}

// A program that writes without pause is ended at its limit all the same,
// and what it wrote past the output limit is dropped.
TEST(ProcessTest, AProgramThatKeepsWritingEndsAtItsTimeLimit) {
  const Outcome o = Start("yes", {}, "", 1s, 64 << 10);
  EXPECT_EQ(o.result.end, ProgramEnd::TimedOut);
  EXPECT_TRUE(o.result.outputCut);
  ASSERT_EQ(o.lines.size(), 32u << 10);
  for (const std::string& line : o.lines) ASSERT_EQ(line, "y");
}

// The output is taken up to the limit; the program goes on and its exit status counts.
TEST(ProcessTest, OutputPastTheLimitIsDropped) {
  struct Case {
    std::size_t written, limit;
    std::size_t lines;    // of the 8 bytes "abcdefg\n"
    std::string partial;  // a last line cut short
    bool cut;
  };
  const Case cases[] = {
      {4096, 8192, 512, "", false},
      {8192, 8192, 1024, "", false},
      {1 << 20, 8192, 1024, "", true},
      {1 << 20, 8196, 1024, "abcd", true},
      {1 << 20, 3, 0, "abc", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.written) + " bytes, limit " + std::to_string(c.limit));
    const Outcome o = Shell("yes abcdefg | head -c " + std::to_string(c.written) + "; exit 3", "", 10s, c.limit);
    EXPECT_EQ(o.result.end, ProgramEnd::Exited);
    EXPECT_EQ(o.result.code, 3);
    EXPECT_EQ(o.result.outputCut, c.cut);
    std::vector<std::string> expected(c.lines, "abcdefg");
    if (!c.partial.empty()) expected.push_back(c.partial);
    EXPECT_EQ(o.lines, expected);
  }
}

// Whatever the program started ends with the run, also a process that left
// its group and session, both at the time limit and at the program's own end.
TEST(ProcessTest, WhatItStartedEndsWithItEvenInASessionOfItsOwn) {
  ScratchDir dir;
  // Records its number, then would leave a file after the time limit. The
  // limit leaves a loaded machine time to start them all.
  const std::string escaper = "sh -c 'echo $$ > \"$1\"; sleep 4; touch \"$1.late\"' sh";
  const std::string waitForIt = "until [ -s \"$1\" ]; do sleep 0.01; done; ";
  struct Case {
    std::string name, command;
    ProgramEnd end;
  };
  const Case cases[] = {
      {"session-timed-out", "setsid " + escaper + " \"$1\" & " + waitForIt + "sleep 30", ProgramEnd::TimedOut},
      {"session-exited", "setsid " + escaper + " \"$1\" & " + waitForIt + "exit 0", ProgramEnd::Exited},
      {"orphan-exited", "(setsid " + escaper + " \"$1\" &); " + waitForIt + "exit 0", ProgramEnd::Exited},
      {"group-exited", escaper + " \"$1\" & " + waitForIt + "exit 0", ProgramEnd::Exited},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pidFile = dir / c.name;
    const Outcome o = Start("sh", {"-c", c.command, "sh", pidFile}, "", 3s);
    EXPECT_EQ(o.result.end, c.end);
    const pid_t left = static_cast<pid_t>(std::atoi(dir.Get(c.name).c_str()));
    ASSERT_GT(left, 0);
    EXPECT_TRUE(::kill(left, 0) != 0 && errno == ESRCH) << "process " << left << " is still there";
  }
  std::this_thread::sleep_for(4500ms);  // past the moment they would have written
  for (const Case& c : cases) EXPECT_FALSE(std::filesystem::exists(dir / (c.name + ".late"))) << c.name;
}

// Of our environment the program gets PATH, HOME, LANG, LC_* and TZ only.
TEST(ProcessTest, TheProgramGetsASmallEnvironment) {
  const ScopedVariable secret("OSSMEK_TEST_SECRET", "password"), home("HOME", "/home/fido"),
      lcTime("LC_TIME", "C"), zone("TZ", "UTC"), lang("LANG", "C.UTF-8"), shell("SHELL", "/bin/sh");
  Outcome o = Start("/usr/bin/env", {});
  EXPECT_EQ(o.result.end, ProgramEnd::Exited);
  for (const char* expected : {"HOME=/home/fido", "LC_TIME=C", "TZ=UTC", "LANG=C.UTF-8"})
    EXPECT_NE(std::find(o.lines.begin(), o.lines.end(), expected), o.lines.end()) << expected;
  EXPECT_NE(std::find(o.lines.begin(), o.lines.end(), "PATH=" + std::string(std::getenv("PATH"))), o.lines.end());
  for (const std::string& line : o.lines) {
    const std::string name = line.substr(0, line.find('='));
    EXPECT_TRUE(name == "PATH" || name == "HOME" || name == "LANG" || name == "TZ" || name.starts_with("LC_"))
        << line;
  }
  // Without a PATH of ours, the one the program was looked up in.
  const ScopedVariable path("PATH", std::nullopt);
  o = Start("/usr/bin/env", {});
  EXPECT_NE(std::find(o.lines.begin(), o.lines.end(), "PATH=/usr/local/bin:/usr/bin:/bin"), o.lines.end());
}

TEST(ProcessTest, OurFilesStayOurs) {
  const int fd = ::open("/dev/null", O_RDONLY);  // without close-on-exec
  // Numbers 0 to 2 are the standard streams, which the child has open in any case, so the check
  // below would say nothing about such a descriptor.
  ASSERT_GE(fd, 3);
  const Outcome o = Shell("if [ -e /proc/self/fd/" + std::to_string(fd) + " ]; then echo open; else echo closed; fi");
  ::close(fd);
  EXPECT_EQ(o.lines, (std::vector<std::string>{"closed"}));
}

TEST(ProcessTest, ALongLineWithoutEndArrivesInPieces) {
  const Outcome o = Shell("head -c 200000 /dev/zero | tr '\\0' a");
  std::size_t total = 0;
  for (const std::string& line : o.lines) total += line.size();
  // Where the cuts fall is left open; what counts is that no byte is lost or doubled between the
  // pieces.
  EXPECT_EQ(total, 200000u);
  EXPECT_GT(o.lines.size(), 1u);
}

}  // namespace
}  // namespace ossmek
