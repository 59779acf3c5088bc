// RUN: the operator's own program as a condition (true when it exits with 0)
// and as a statement (its exit status reported).
#pragma once

#include <string>

#include "rules/rule_context.h"

namespace ossmek {

// Seconds a program may run before it is ended, unless TIMELIMIT says otherwise.
constexpr unsigned kDefaultRunSeconds = 30;

// The condition; the word RUN has been read.
bool RunTerm(RuleContext& ctx);
// The statement; the reader stands before the word RUN.
void RunStatement(RuleContext& ctx, bool execute);

// What the program reads on its standard input: header lines, a blank line,
// the body with LF line ends. Empty without a current message.
std::string ProgramInput(RunState& state, MessageArea* area, const Text& tag);

}  // namespace ossmek
