#include "runctl/command_line.h"

#include <cstddef>
#include <string_view>

#include "platform/errors.h"

namespace ossmek {

namespace {

Text Quoted(std::string_view word) { return Text("\"") + word + "\""; }

// The words are compared exactly: "scan" is no command.
void ApplyCommandWord(RunState& state, const std::string& word) {
  if (word == "POLL") throw FatalError("POLL not yet supported");
  if (word == "NOEXEC") {
    state.Options.ExecEnabled = false;
  } else if (word == "EXEC") {
    state.Options.ExecEnabled = true;
  } else if (word == "NOSCAN") {
    state.Options.ScanEnabled = false;
  } else if (word == "SCAN") {
    state.Options.ScanEnabled = true;
  } else {
    throw FatalError((Text("Unknown command ") + Quoted(word)).view());
  }
}

// The Linux-style switches; the DOS-style ones keep their own rules.
bool ApplyLinuxSwitch(RunState& state, const std::string& argument) {
  struct Switch {
    std::string_view word;
    bool RunOptions::*setting;
  };
  static constexpr Switch kSwitches[] = {
      {"--help", &RunOptions::ShowHelp},   {"-h", &RunOptions::ShowHelp},  {"--version", &RunOptions::ShowVersion},
      {"--quiet", &RunOptions::Quiet},     {"-q", &RunOptions::Quiet},     {"--check", &RunOptions::CheckOnly},
      {"--dry-run", &RunOptions::DryRun},  {"--no-wait", &RunOptions::NoWait},
  };
  for (const Switch& entry : kSwitches) {
    if (argument == entry.word) {
      state.Options.*entry.setting = true;
      return true;
    }
  }
  return false;
}

}  // namespace

void ReadCommandLine(RunState& state, const std::vector<std::string>& arguments) {
  std::size_t i = 0;
  while (i < arguments.size()) {
    const std::string& argument = arguments[i++];
    if (argument.empty() || argument[0] != '-') {
      ApplyCommandWord(state, argument);
      continue;
    }
    if (ApplyLinuxSwitch(state, argument)) continue;
    if (argument.size() != 2) throw FatalError((Text("Weird Command switch ") + Quoted(argument)).view());
    char option = argument[1];
    if (option == 'c' || option == 'C') {
      if (i >= arguments.size()) throw FatalError("Expected a filename for -c");
      state.Options.ConfigFileName = Text(arguments[i++]);
    } else if (option == '-') {
      for (; i < arguments.size(); ++i) {
        if (!state.Options.CommandTail.empty()) state.Options.CommandTail += ' ';
        state.Options.CommandTail += std::string_view(arguments[i]);
      }
    } else {
      throw FatalError((Text("Unknown commandline option ") + Quoted(argument)).view());
    }
  }
}

}  // namespace ossmek
