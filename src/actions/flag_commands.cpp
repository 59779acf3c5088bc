#include "actions/flag_commands.h"

#include <string>
#include <string_view>
#include <vector>

#include "area/warnings.h"
#include "platform/errors.h"
#include "rules/known_words.h"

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

void SuggestFlagName(RunState& state, const Text& name) {
  std::vector<std::string_view> known;
  for (const FlagName& flag : kFlags) known.push_back(flag.name);
  SuggestKnownWord(state, name, known);
}

}  // namespace

void SetClearFlag(RuleContext& ctx, bool value, bool execute) {
  if (ctx.area == nullptr) throw FatalError("Attempt to Set/Clear flag without a current Message");
  ctx.reader.ReadToken();
  Text name = ctx.reader.ReadToken();
  if (!execute) {
    // A check names a flag that would stop the run when the command runs.
    if (ctx.state.Options.CheckOnly && !IsFlagName(name)) {
      SuggestFlagName(ctx.state, name);
      ReportProblem(ctx.state, "Unknown flag " + name.str() + (value ? " for Setflag" : " for Clearflag"));
    }
    return;
  }
  for (const FlagName& flag : kFlags) {
    if (name == flag.name) {
      if (ctx.state.Options.DryRun) {
        ReportWouldDo(ctx.state, std::string(value ? "would set flag " : "would clear flag ") + name.str() +
                                     " on message " + std::to_string(ctx.area->GetMsgNum()) + " in " + ctx.tag.str());
        ++ctx.state.Report.Counters.FlagsChanged;
        return;
      }
      ctx.area->Set(flag.flag, value);
      ctx.state.Script.CurrentMessageChanged = true;  // the scan writes the record back
      ++ctx.state.Report.Counters.PendingFlags;
      return;
    }
  }
  SuggestFlagName(ctx.state, name);
  throw FatalError("Unknown flag " + name.str() + (value ? " for Setflag" : " for Clearflag"));
}

void SetFlagCommand(RuleContext& ctx, bool execute) { SetClearFlag(ctx, true, execute); }
void ClearFlagCommand(RuleContext& ctx, bool execute) { SetClearFlag(ctx, false, execute); }

}  // namespace ossmek
