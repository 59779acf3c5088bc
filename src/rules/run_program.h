// RUN: the operator's own program as a condition (true when it exits with 0)
// and as a statement (its exit status reported).
#pragma once

#include <string>

#include "rules/rule_context.h"
#include "rules/script_tree.h"

namespace ossmek {

// Seconds a program may run before it is ended, unless TIMELIMIT says otherwise.
constexpr unsigned kDefaultRunSeconds = 30;

// A list line is strangers' text: it may be handed to a program, never name one.
void CheckProgramSource(const RunState& state, const RunWords& words);
// The condition: true when the program ran and exited with 0. Nothing runs
// in a branch that is not taken, nor in a check.
bool RunTerm(RuleContext& ctx, const RunWords& words);
// The statement, run, and passed in a branch that is not taken (or a check).
void RunStatement(RuleContext& ctx, const RunWords& words);
void PassRunStatement(RuleContext& ctx, const RunWords& words);

// What the program reads on its standard input: header lines, a blank line,
// the body with LF line ends. Empty without a current message.
std::string ProgramInput(RunState& state, MessageArea* area, const Text& tag);

}  // namespace ossmek
