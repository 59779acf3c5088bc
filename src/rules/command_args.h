// The arguments of the command a walk stands on, as the command's own code
// reads them: above the conditions and the values they may hold.
#pragma once

#include <cstddef>

#include "area/text.h"
#include "rules/rule_context.h"
#include "rules/script_reader.h"
#include "rules/script_tree.h"

namespace ossmek {

// The parsed arguments of one command, read in the order written: each read
// stands the run on the argument's line, and a fault the parser met after the
// last argument is raised where the command reads past it.
class CommandArgs {
 public:
  CommandArgs(RuleContext& ctx, const CommandNode& node) : ctx_(ctx), node_(node) {}

  // The next option's name; false after the last one.
  bool NextOption(Text& name);
  ScriptValue Value();
  const ValueNode& RawValue();
  bool Condition();
  const Text& Word();
  const CommandNode& Node() const { return node_; }

 private:
  const CommandArg& Take();

  RuleContext& ctx_;
  const CommandNode& node_;
  std::size_t next_ = 0;
};

}  // namespace ossmek
