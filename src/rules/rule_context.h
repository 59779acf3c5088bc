// What a rules walk hands to every statement and command, and the command
// table through which the parser and the walk reach the actions (a
// command's arguments are read through rules/command_args.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "area/message_area.h"
#include "area/run_state.h"
#include "area/text.h"
#include "rules/script_reader.h"
#include "rules/script_tree.h"

namespace ossmek {

class CommandArgs;

struct RuleContext {
  RunState& state;
  MessageArea* area;  // the current message's area; null in a run without one
  Text tag;           // the scanned area's tag as written; empty without one
  const Charset* textCharset = nullptr;  // the script's own; null: as operator text is
  CommandArgs* args = nullptr;           // the arguments of the command being walked
  // False in a branch that is not taken and in a check: no outside program
  // may run there (RUN as a condition is false).
  bool takesEffect = true;
};

// What a command takes after its word: plain arguments in order, or an
// option list "( name=value ... )" whose names say what each value is.
struct OptionSyntax {
  std::string_view name;
  CommandArg::Kind kind = CommandArg::Kind::Value;
};

struct CommandDef {
  std::string_view word;  // upper-case
  std::vector<CommandArg::Kind> arguments;
  bool optionList = false;
  std::vector<OptionSyntax> options;
  std::string (*unknownOption)(const Text& name) = nullptr;
  // `pass` is walked where the command does not run: a branch not taken and
  // the check. Both read every argument, in order, through ctx.args.
  void (*pass)(RuleContext& ctx) = nullptr;
  void (*run)(RuleContext& ctx) = nullptr;
};

// The commands a run's scripts may use: the run fills it before it reads
// a script (rules/rules_caches.h holds the run's table).
class CommandTable {
 public:
  void Register(const CommandDef& def);  // a second one for a word replaces the first
  const CommandDef* Find(const Text& word) const;  // null when none
  std::vector<std::string_view> Words() const;  // the registered words, in the order registered

 private:
  std::vector<CommandDef> defs_;
};

}  // namespace ossmek
