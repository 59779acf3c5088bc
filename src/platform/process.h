// Running another program: started directly (no shell, so every argument
// reaches it as one argument, exactly as given), fed a text on its standard
// input, its output handed back line by line, ended when it runs too long.
// Of our environment it gets only PATH, HOME, LANG, LC_* and TZ, and whatever
// it starts ends with it.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ossmek {

// The output taken from one run; what a program writes past it is read and dropped.
constexpr std::size_t kProgramOutputLimit = 4 << 20;

struct ProgramRun {
  std::string program;                 // a path, or a name looked up in PATH
  std::vector<std::string> arguments;  // after the program's own name
  std::string input;                   // standard input, closed after it
  std::chrono::milliseconds timeLimit{30000};
  // Each line of standard output and standard error, without its line end.
  std::function<void(std::string_view line)> outputLine;
  std::size_t outputLimit = kProgramOutputLimit;  // bytes handed on to outputLine
};

enum class ProgramEnd {
  Exited,      // code: its exit status
  Signalled,   // code: the signal that ended it
  TimedOut,    // ended (killed, with what it started) after the time limit
  NotFound,    // no such program
  NotStarted,  // code: errno of the failed start
};

struct ProgramResult {
  ProgramEnd end = ProgramEnd::NotStarted;
  int code = 0;
  bool outputCut = false;  // it wrote more than the output limit
};

// Whether RunProgram would find the program (a check runs nothing).
bool ProgramExists(const std::string& program);
// The file RunProgram would start for the program; empty when none.
std::string ProgramPath(const std::string& program);

// Waits until the program has ended, then ends everything it started, also
// what left its process group or session. A program that never reads its
// input, keeps writing, or leaves a child behind that keeps its output open
// cannot hold the run beyond its own end or the time limit.
ProgramResult RunProgram(const ProgramRun& run);

}  // namespace ossmek
