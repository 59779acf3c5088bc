/*
 * Hands a parsed command's arguments to its code one by one through a shared position, setting the
 * script line to match.
 */
#include "rules/command_args.h"

#include "platform/errors.h"
#include "rules/conditions.h"
#include "rules/script_parser.h"

namespace ossmek {

bool CommandArgs::NextOption(Text& name) {
  // Only looks: next_ moves in Take, so without a read in between the same option name comes back
  // again.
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
    // A parser fault goes before the general error, as it tells why the argument is lacking.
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
