#include "rules/rule_context.h"

#include <string>
#include <vector>

#include "platform/errors.h"
#include "rules/conditions.h"
#include "rules/script_parser.h"

namespace ossmek {

namespace {

std::vector<CommandDef>& Table() {
  static std::vector<CommandDef> table;
  return table;
}

}  // namespace

void RegisterCommand(const CommandDef& def) {
  for (CommandDef& entry : Table()) {
    if (entry.word == def.word) {
      entry = def;
      return;
    }
  }
  Table().push_back(def);
}

const CommandDef* FindCommand(const Text& word) {
  for (const CommandDef& entry : Table())
    if (entry.word == word.view()) return &entry;
  return nullptr;
}

std::vector<std::string_view> CommandWords() {
  std::vector<std::string_view> words;
  for (const CommandDef& entry : Table()) words.push_back(entry.word);
  return words;
}

bool CommandArgs::NextOption(Text& name) {
  if (next_ < node_.args.size()) {
    const CommandArg& arg = node_.args[next_];
    ctx_.state.Script.ScriptLineNumber = arg.nameLine;
    name = arg.name;
    return true;
  }
  if (node_.broken) node_.broken.Raise(ctx_.state);
  ctx_.state.Script.ScriptLineNumber = node_.endLine;
  return false;
}

const CommandArg& CommandArgs::Take() {
  if (next_ >= node_.args.size()) {
    if (node_.broken) node_.broken.Raise(ctx_.state);
    throw FatalError("Command " + node_.word.str() + " read past its arguments");
  }
  const CommandArg& arg = node_.args[next_++];
  ctx_.state.Script.ScriptLineNumber = arg.line;
  return arg;
}

ScriptValue CommandArgs::Value() { return ValueOf(ctx_.state, Take().value); }

const ValueNode& CommandArgs::RawValue() { return Take().value; }

bool CommandArgs::Condition() { return EvaluateCondition(ctx_, *Take().condition); }

const Text& CommandArgs::Word() { return Take().word; }

}  // namespace ossmek
