// Running another program: started directly (no shell, so every argument
// reaches it as one argument, exactly as given), fed a text on its standard
// input, its output handed back line by line, ended when it runs too long.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ossmek {

struct ProgramRun {
  std::string program;                 // a path, or a name looked up in PATH
  std::vector<std::string> arguments;  // after the program's own name
  std::string input;                   // standard input, closed after it
  std::chrono::milliseconds timeLimit{30000};
  // Each line of standard output and standard error, without its line end.
  std::function<void(std::string_view line)> outputLine;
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
};

// Whether RunProgram would find the program (a check runs nothing).
bool ProgramExists(const std::string& program);
// The file RunProgram would start for the program; empty when none.
std::string ProgramPath(const std::string& program);

// Waits until the program has ended. A program that never reads its input,
// or leaves a child behind that keeps its output open, cannot hold the run
// beyond its own end or the time limit.
ProgramResult RunProgram(const ProgramRun& run);

}  // namespace ossmek
