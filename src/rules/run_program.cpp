#include "rules/run_program.h"

#include <chrono>
#include <cstring>
#include <string_view>
#include <vector>

#include "area/ftn_address.h"
#include "area/held_locks.h"
#include "area/open_to_others.h"
#include "area/text_utils.h"
#include "area/warnings.h"
#include "platform/ascii.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/process.h"
#include "rules/control_lines.h"
#include "rules/expander.h"
#include "rules/message_facts.h"
#include "rules/origin_address.h"
#include "rules/rules_caches.h"
#include "rules/script_parser.h"
#include "rules/text_operators.h"

namespace ossmek {

namespace {

// RUN's words as the walk meets them: variables looked up.
struct ProgramWords {
  unsigned seconds = kDefaultRunSeconds;
  Text program;
  std::vector<ScriptValue> arguments;
};

ProgramWords WordsOf(const RunState& state, const RunWords& written) {
  ProgramWords words;
  words.seconds = written.seconds;
  words.program = ValueOf(state, written.program).text;
  for (const ValueNode& argument : written.arguments) words.arguments.push_back(ValueOf(state, argument));
  return words;
}

std::string Blanked(std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) c = ' ';
  }
  return line;
}

void AddHeader(std::string& input, std::string_view name, std::string_view value) {
  input.append(name).append(": ").append(Blanked(value)).append("\n");
}

// Missing programs are reported once per name and run, like missing lists.
void WarnMissing(RunState& state, const Text& program) {
  if (state.Report.MissingPrograms.insert(program.str()).second)
    ReportWarning(state, "WARNING: Program " + program.str() + " not found");
}

// Runs the program; true when it ended with exit status 0. Every other end
// is reported, a status other than 0 only when `reportStatus`.
bool Execute(RuleContext& ctx, const ProgramWords& words, bool reportStatus) {
  ProgramRun run;
  // Taken as written: no message may choose what runs.
  const Text& program = words.program;
  run.program = program.str();
  for (const ScriptValue& argument : words.arguments)
    run.arguments.push_back(Expand(ctx.state, argument, ctx.tag, ctx.area).str());
  run.timeLimit = std::chrono::seconds(words.seconds);
  run.input = ProgramInput(ctx.state, ctx.area, ctx.tag);
  run.outputLine = [](std::string_view line) { ConsoleWriteLine(Blanked(line)); };

  // The program may want a base this run keeps locked for a batch.
  ReleaseHeldLocks();
  const ProgramResult result = RunProgram(run);
  // The program may have changed a list file: the next test looks again.
  ForgetListChecks();
  if (result.outputCut)
    ReportWarning(ctx.state, "WARNING: Program " + program.str() + " wrote more than " +
                                 std::to_string(kProgramOutputLimit >> 20) + " MiB of output; the rest was not shown");
  switch (result.end) {
    case ProgramEnd::Exited:
      if (result.code != 0 && reportStatus)
        ReportWarning(ctx.state,
                      "WARNING: Program " + program.str() + " ended with exit code " + std::to_string(result.code));
      return result.code == 0;
    case ProgramEnd::Signalled:
      ReportWarning(ctx.state, "WARNING: Program " + program.str() + " ended by signal " + std::to_string(result.code));
      return false;
    case ProgramEnd::TimedOut:
      ReportWarning(ctx.state, "WARNING: Program " + program.str() + " ran longer than " +
                                   std::to_string(words.seconds) + (words.seconds == 1 ? " second" : " seconds") + " and was ended");
      return false;
    case ProgramEnd::NotFound:
      WarnMissing(ctx.state, program);
      return false;
    case ProgramEnd::NotStarted:
      ReportWarning(ctx.state, "WARNING: Unable to start program " + program.str() + ": " + std::strerror(result.code));
      return false;
  }
  return false;
}

}  // namespace

std::string ProgramInput(RunState& state, MessageArea* area, const Text& tag) {
  if (area == nullptr) return {};
  std::string input;
  AddHeader(input, "From", area->GetFrom().view());
  AddHeader(input, "To", area->GetTo().view());
  AddHeader(input, "Subject", area->GetSubject().view());
  AddHeader(input, "Date", (area->GetDate() + " " + area->GetTime()).view());
  AddHeader(input, "Orig", FormatAddress(OriginAddress(state, *area)).view());
  AddHeader(input, "Dest", FormatAddress(area->GetDest()).view());
  AddHeader(input, "Area", tag.view());
  AddHeader(input, "MSGID", FindMsgId(state, *area).view());
  input += "\n";
  for (const std::string& line : LinesOf(FactsOf(state), *area).body) input.append(line).append("\n");
  return input;
}

namespace {

// Whether an argument can start with what a stranger wrote: a message
// field, a control line or a list line, any of which may begin with "-".
bool StartsWithStrangersText(const ScriptValue& argument) {
  if (argument.source == ValueSource::ListLine) return true;
  if (!argument.Written() || !argument.text.starts_with("@")) return false;
  const Text name = UpperText(argument.text.substr(1, 8));
  for (std::string_view field : {"FROM@", "TO@", "SUBJECT@", "SUBJ@", "MSGID@", "REPLYTO@", "KLUDGE["})
    if (name.starts_with(field)) return true;
  return false;
}

// A program that reads options would take such an argument for one, unless
// "--" ends its options before it.
void WarnOptionLikeArguments(RuleContext& ctx, const ProgramWords& words) {
  for (const ScriptValue& argument : words.arguments) {
    if (argument.Written() && argument.text == "--") return;
    if (StartsWithStrangersText(argument))
      ReportWarning(ctx.state, "WARNING: RUN argument " + (argument.Written() ? argument.text.str() : "$LINE") +
                                   " may start with \"-\" from a message: put \"--\" before it");
  }
}

// A check runs nothing, but says which programs it cannot find, which
// others could change, and which arguments a program may take for options.
void CheckProgram(RuleContext& ctx, const ProgramWords& words) {
  if (!ctx.state.Options.CheckOnly) return;
  const std::string path = ProgramPath(words.program.str());
  if (path.empty()) {
    WarnMissing(ctx.state, words.program);
  } else {
    WarnIfOthersCanChange(ctx.state, "Program", path);
  }
  WarnOptionLikeArguments(ctx, words);
}

}  // namespace

void CheckProgramSource(const RunState& state, const RunWords& words) {
  if (ValueOf(state, words.program).source == ValueSource::ListLine)
    throw FatalError("A program name may not come from a list line");
}

bool RunTerm(RuleContext& ctx, const RunWords& written) {
  const ProgramWords words = WordsOf(ctx.state, written);
  CheckProgram(ctx, words);
  if (!ctx.takesEffect) return false;
  return Execute(ctx, words, false);
}

void PassRunStatement(RuleContext& ctx, const RunWords& written) { CheckProgram(ctx, WordsOf(ctx.state, written)); }

void RunStatement(RuleContext& ctx, const RunWords& written) {
  const ProgramWords words = WordsOf(ctx.state, written);
  CheckProgram(ctx, words);
  if (ctx.state.Options.DryRun) {
    std::string line = "would run " + words.program.str();
    for (const ScriptValue& argument : words.arguments)
      line += " \"" + Expand(ctx.state, argument, ctx.tag, ctx.area).str() + "\"";
    ReportWouldDo(ctx.state, line);
    return;
  }
  Execute(ctx, words, true);
}

}  // namespace ossmek
