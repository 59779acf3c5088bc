/*
 * Starts real programs through RunProgram and compares how the run ended, its code and the lines
 * it wrote. Start fills in a ProgramRun and gathers the output through the line callback; Shell
 * puts a command line for sh on top of it. The cases go from plain arguments and exit codes to
 * programs that cannot start, run too long, ignore their input or leave children behind. They need
 * a POSIX system with the usual shell tools, and one of them looks into /proc.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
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

// The default limit is far above what the short commands need, so a program that hangs ends as
// TimedOut and fails its test instead of blocking the whole test run.
Outcome Start(const std::string& program, std::vector<std::string> arguments, std::string input = "",
            std::chrono::milliseconds limit = 10s) {
  Outcome outcome;
  ProgramRun run;
  run.program = program;
  run.arguments = std::move(arguments);
  run.input = std::move(input);
  run.timeLimit = limit;
  // The callback gets a view, so each line is copied into a string of its own. The lambda refers
  // to the local outcome and is used only while RunProgram runs.
  run.outputLine = [&](std::string_view line) { outcome.lines.emplace_back(line); };
  outcome.result = RunProgram(run);
  return outcome;
}

Outcome Shell(const std::string& command, std::string input = "", std::chrono::milliseconds limit = 10s) {
  // The shell takes the first word after the command text as $0, so the last "sh" fills that
  // place.
  return Start("sh", {"-c", command, "sh"}, std::move(input), limit);
}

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
