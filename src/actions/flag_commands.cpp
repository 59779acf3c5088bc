/*
 * Sets or clears one named attribute of the current message. Both commands share a name table and
 * a pair of handlers, told apart by a bool. The pass handler reads the argument and, in a check,
 * reports an unknown name; the run handler looks the name up and applies it, leaving the record to
 * be written by the scan.
 */
#include "actions/flag_commands.h"

#include <string>
#include <string_view>
#include <vector>

#include "area/warnings.h"
#include "platform/errors.h"
#include "rules/command_args.h"
#include "rules/known_words.h"
#include "rules/rules_caches.h"

namespace ossmek {

namespace {

struct FlagName {
  std::string_view name;
  Flag flag;
};

// SENT has no name here: it is the mailer's to set.
constexpr FlagName kFlags[] = {
    {"LOCAL", Flag::Local},
    {"RCVD", Flag::Received},
    {"CRASH", Flag::Crash},
    {"KILLSENT", Flag::KillSent},
    {"FATTACH", Flag::FileAttach},
    {"REQRCT", Flag::ReturnReceiptRequest},
    {"REQAUD", Flag::AuditRequest},
    {"RETRCT", Flag::IsReturnReceipt},
    {"FREQ", Flag::FileRequest},
    {"FILEREQ", Flag::FileRequest},
    {"PRIV", Flag::Private},
    {"PRIVATE", Flag::Private},
    {"ECHO", Flag::Echoed},
};

bool IsFlagName(const Text& name) {
  for (const FlagName& flag : kFlags)
    if (name == flag.name) return true;
  return false;
}

// Null when the name is unknown. Two names may lead to one flag: FREQ and FILEREQ both give
// Flag::FileRequest.
const FlagName* FindFlag(const Text& name) {
  for (const FlagName& flag : kFlags)
    if (name == flag.name) return &flag;
  return nullptr;
}

void SuggestFlagName(RunState& state, const Text& name) {
  std::vector<std::string_view> known;
  for (const FlagName& flag : kFlags) known.push_back(flag.name);
  SuggestKnownWord(state, name, known);
}

std::string UnknownFlag(const Text& name, bool value) {
  return "Unknown flag " + name.str() + (value ? " for Setflag" : " for Clearflag");
}

const Text& ReadFlagName(RuleContext& ctx) {
  if (ctx.area == nullptr) throw FatalError("Attempt to Set/Clear flag without a current Message");
  return ctx.args->Word();
}

// A check names a flag that would stop the run when the command runs.
void PassFlag(RuleContext& ctx, bool value) {
  const Text& name = ReadFlagName(ctx);
  if (ctx.state.Options.CheckOnly && !IsFlagName(name)) {
    SuggestFlagName(ctx.state, name);
    ReportProblem(ctx.state, UnknownFlag(name, value));
  }
}

// The name is looked up before the trial run branch, so an unknown flag stops a trial run as it
// stops a real one.
void RunFlag(RuleContext& ctx, bool value) {
  const Text& name = ReadFlagName(ctx);
  const FlagName* flag = FindFlag(name);
  if (flag == nullptr) {
    SuggestFlagName(ctx.state, name);
    throw FatalError(UnknownFlag(name, value));
  }
  if (ctx.state.Options.DryRun) {
    ReportWouldDo(ctx.state, std::string(value ? "would set flag " : "would clear flag ") + name.str() +
                                 " on message " + std::to_string(ctx.area->GetMsgNum()) + " in " + ctx.tag.str());
    ++ctx.state.Report.Counters.FlagsChanged;
    return;
  }
  // The flag's present value is not compared: setting one that is already set still marks the
  // message changed and is counted.
  ctx.area->Set(flag->flag, value);
  MessageChanged(ctx.state, *ctx.area);
  ctx.state.Script.CurrentMessageChanged = true;  // the scan writes the record back
  ++ctx.state.Report.Counters.PendingFlags;
}

// The handlers are plain function pointers, so the lambdas passed in must capture nothing; each
// fixes `value` as a constant instead.
CommandDef FlagCommand(std::string_view word, void (*pass)(RuleContext&), void (*run)(RuleContext&)) {
  CommandDef def;
  def.word = word;
  def.arguments = {CommandArg::Kind::Word};
  def.pass = pass;
  def.run = run;
  return def;
}

}  // namespace

CommandDef SetFlagCommand() {
  return FlagCommand("SETFLAG", [](RuleContext& ctx) { PassFlag(ctx, true); }, [](RuleContext& ctx) { RunFlag(ctx, true); });
}

CommandDef ClearFlagCommand() {
  return FlagCommand("CLEARFLAG", [](RuleContext& ctx) { PassFlag(ctx, false); },
                     [](RuleContext& ctx) { RunFlag(ctx, false); });
}

}  // namespace ossmek
