#include "rules/interpreter.h"

#include <memory>
#include <string>

#include "area/charset.h"
#include "area/open_to_others.h"
#include "area/run_charsets.h"
#include "area/source_place.h"
#include "area/warnings.h"
#include "platform/ascii.h"
#include "platform/console.h"
#include "platform/dos_error.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/system_error.h"
#include "rules/command_args.h"
#include "rules/conditions.h"
#include "rules/control_lines.h"
#include "rules/expander.h"
#include "rules/known_words.h"
#include "rules/message_facts.h"
#include "rules/rules_caches.h"
#include "rules/run_program.h"
#include "rules/script_parser.h"

namespace ossmek {

namespace {

void RunBlock(RuleContext& ctx, const Block& block);
void PassBlock(RuleContext& ctx, const Block& block);

void RunIf(RuleContext& ctx, const Statement& statement) {
  if (statement.broken) statement.broken.Raise(ctx.state);
  const bool result = EvaluateCondition(ctx, *statement.condition);
  if (statement.afterCondition) statement.afterCondition.Raise(ctx.state);
  if (result) {
    RunBlock(ctx, *statement.thenBlock);
    if (ctx.state.Script.StopRequested) return;
    if (statement.elseBlock) PassBlock(ctx, *statement.elseBlock);
  } else {
    PassBlock(ctx, *statement.thenBlock);
    if (statement.elseBlock) {
      RunBlock(ctx, *statement.elseBlock);
      if (ctx.state.Script.StopRequested) return;
    }
  }
  if (statement.atEnd) statement.atEnd.Raise(ctx.state);
}

// A branch that is not taken, and the check: conditions are evaluated
// (nothing runs), commands read their arguments, faults are met.
void PassIf(RuleContext& ctx, const Statement& statement) {
  if (statement.broken) statement.broken.Raise(ctx.state);
  EvaluateCondition(ctx, *statement.condition);
  if (statement.afterCondition) statement.afterCondition.Raise(ctx.state);
  PassBlock(ctx, *statement.thenBlock);
  if (statement.elseBlock) PassBlock(ctx, *statement.elseBlock);
  if (statement.atEnd) statement.atEnd.Raise(ctx.state);
}

void RunDisplay(RuleContext& ctx, const ScriptValue& value) {
  // Two separate expansions: changing expandables may differ between the two.
  // The log shows every part decoded by its own charset whatever the locale;
  // so does a console that shows decoded text.
  auto expanded = [&] { return ShowableUtf8(ExpandAsUtf8(ctx.state, value, ctx.tag, ctx.area, ctx.textCharset)); };
  if (ConsoleShowsUtf8()) {
    ConsoleWriteUtf8Line(expanded());
  } else {
    ConsoleWriteLine(Expand(ctx.state, value, ctx.tag, ctx.area).view());
  }
  ctx.state.LogLine(' ', Text(CutUtf8(expanded(), Text::kMax)));
}

void RunDeleteMsg(RuleContext& ctx) {
  if (ctx.area == nullptr) throw FatalError("Attempt to Delete with no current message");
  if (ctx.state.Options.DryRun) {
    ReportWouldDo(ctx.state, "would delete message " + std::to_string(ctx.area->GetMsgNum()) + " in " + ctx.tag.str());
    ++ctx.state.Report.Counters.Deleted;
    return;
  }
  ConsoleWriteLine("   \xFE Deleting message " + std::to_string(ctx.area->GetMsgNum()));
  // Recorded only: the scan deletes the message once this run has ended
  // normally, so a run that stops on an error (a copy that could not be
  // written) leaves the message in place.
  ctx.state.Script.CurrentMessageDeleted = true;
}

void WalkCommand(RuleContext& ctx, const CommandNode& command, void (*walk)(RuleContext&)) {
  CommandArgs args(ctx, command);
  ctx.args = &args;
  try {
    walk(ctx);
  } catch (...) {
    ctx.args = nullptr;
    throw;
  }
  ctx.args = nullptr;
}

// What every statement meets first, run or passed: a fault in its own words.
void MeetFaults(RuleContext& ctx, const Statement& statement) {
  if (statement.kind == Statement::Kind::Run && statement.run->programRead)
    CheckProgramSource(ctx.state, *statement.run);
  if (statement.broken) statement.broken.Raise(ctx.state);
  ctx.state.Script.ScriptLineNumber = statement.line;
}

void RunStatementNode(RuleContext& ctx, const Statement& statement) {
  ctx.takesEffect = true;
  switch (statement.kind) {
    case Statement::Kind::Fault: statement.broken.Raise(ctx.state);
    case Statement::Kind::If: RunIf(ctx, statement); return;
    case Statement::Kind::Stop:
      // Stops whether or not the word could be read: nothing after it is.
      ctx.state.Script.ScriptLineNumber = statement.lineBefore;
      ctx.state.Script.StopRequested = true;
      return;
    case Statement::Kind::Display:
      MeetFaults(ctx, statement);
      RunDisplay(ctx, ValueOf(ctx.state, statement.value));
      return;
    case Statement::Kind::DeleteMsg:
      MeetFaults(ctx, statement);
      RunDeleteMsg(ctx);
      return;
    case Statement::Kind::Run:
      MeetFaults(ctx, statement);
      RunStatement(ctx, *statement.run);
      return;
    case Statement::Kind::Command:
      ctx.state.Script.ScriptLineNumber = statement.lineBefore;
      WalkCommand(ctx, *statement.command, statement.command->def->run);
      return;
  }
}

void PassStatementNode(RuleContext& ctx, const Statement& statement) {
  ctx.takesEffect = false;
  switch (statement.kind) {
    case Statement::Kind::If: PassIf(ctx, statement); return;
    case Statement::Kind::Command:
      ctx.state.Script.ScriptLineNumber = statement.lineBefore;
      WalkCommand(ctx, *statement.command, statement.command->def->pass);
      return;
    case Statement::Kind::Run:
      MeetFaults(ctx, statement);
      PassRunStatement(ctx, *statement.run);
      return;
    case Statement::Kind::Display:
      MeetFaults(ctx, statement);
      // A check expands the text, as the run will, for the faults of its expandables.
      if (ctx.state.Options.CheckOnly) ExpandHere(ctx, ValueOf(ctx.state, statement.value));
      return;
    default: MeetFaults(ctx, statement); return;
  }
}

void RunBlock(RuleContext& ctx, const Block& block) {
  for (const Statement& statement : block.statements) {
    RunStatementNode(ctx, statement);
    if (ctx.state.Script.StopRequested) return;
  }
}

void PassBlock(RuleContext& ctx, const Block& block) {
  for (const Statement& statement : block.statements) PassStatementNode(ctx, statement);
}

// The tree of a script text, parsed the first time the run state meets the
// text; a scan runs the same text once per message.
const ScriptTree& TreeOf(RunState& state, const std::string& text) {
  // The text up to its terminator, compared without measuring it first.
  auto same = [&](const std::string& source) {
    const std::size_t n = source.size();
    return text.size() >= n && (text.size() == n || text[n] == '\0') && text.compare(0, n, source) == 0;
  };
  auto& kept = CachesOf(state).parsedScripts;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (same(kept[i]->source)) {
      if (i != 0) std::swap(kept[0], kept[i]);  // the rules text comes first
      return *kept[0];
    }
  }
  constexpr std::size_t kKeptScripts = 4;  // a rules text and an EXEC text or two
  if (kept.size() == kKeptScripts) kept.pop_back();
  kept.insert(kept.begin(), std::shared_ptr<const ScriptTree>(ParseScript(state, std::string_view(text.c_str()))));
  return *kept[0];
}

// Reads an EXEC file whole; it is not limited in size.
std::string ReadExecFile(RunState& state, const Text& name) {
  std::string content;
  int openCode = kDosOk;
  const int readCode = ReadWholeFile(name.view(), content, openCode);
  if (openCode != kDosOk || readCode != kDosOk)
    state.Report.FailureReason = FileFailureReason(name.view(), openCode != kDosOk ? openCode : readCode);
  if (openCode == kDosFileNotFound || openCode == kDosPathNotFound)
    throw FatalError("Unable to find Exec file: " + name.str());
  if (openCode != kDosOk) throw FatalError("Unable to open Exec file: " + name.str());
  if (readCode != kDosOk) throw FatalError("Error while reading Exec file");
  content.erase(0, content.size() - WithoutByteOrderMark(content).size());
  return content;
}

}  // namespace

void RunRules(RunState& state, MessageArea* area, const Text& tag, const std::string& text) {
  state.Script.StopRequested = false;
  state.Script.ScriptLineNumber = 1;
  // Numbered across run states, so that no run takes what another's run kept.
  static std::uint64_t runsBegun = 0;
  state.Script.RulesRuns = ++runsBegun;
  const ScriptTree& tree = TreeOf(state, text);
  RuleContext ctx{state, area, tag, tree.textCharset};
  MessageFactsSession facts(FactsOf(state), area);
  RunBlock(ctx, tree.body);
  if (state.Script.StopRequested) return;
  if (tree.end) tree.end.Raise(state);
  throw FatalError("Expected \"Stop\" at end of rule file: Check your if/else/end's");
}

void CheckRules(RunState& state, MessageArea* area, const Text& tag, const std::string& text) {
  state.Script.StopRequested = false;
  state.Script.ScriptLineNumber = 1;
  const ScriptTree& tree = TreeOf(state, text);
  RuleContext ctx{state, area, tag, tree.textCharset};
  PassBlock(ctx, tree.body);
  // The end of the text is no fault after a block that stops on every path:
  // no run reaches it.
  if (!tree.endsAtStop && !(tree.endIsEndOfText && tree.body.stops)) {
    if (tree.endIsEndOfText) state.Script.ScriptLineNumber = tree.checkEndLine;
    if (tree.end) throw FatalError(tree.end.text);
    throw FatalError("Expected \"Stop\" at end of rule file: Check your if/else/end's");
  }
  state.Script.StopRequested = false;
  state.Script.ScriptLineNumber = 0;
}

void RunExecFile(RunState& state, const Text& name) {
  state.LogLine(' ', "Executing file: " + name);
  ConsoleWriteLine(("   \xFE" " Executing file: " + name).view());
  const std::string script = ReadExecFile(state, name);
  PlaceScope place(state, name, true);
  RunRules(state, nullptr, Text(), script);
  state.Script.ScriptLineNumber = 0;
}

void CheckExecFile(RunState& state, const Text& name) {
  const std::string script = ReadExecFile(state, name);
  WarnIfOthersCanChange(state, "EXEC file", name.view());
  TellOperatorFileCharset(state, "EXEC file", name, script);
  PlaceScope place(state, name, true);
  CheckRules(state, nullptr, Text(), script);
}

void ExecKeyword(RunState& state, const Text& argument) {
  if (state.Options.CheckOnly) {
    CheckExecFile(state, argument);
  } else if (state.Options.ExecEnabled) {
    RunExecFile(state, argument);
  }
}

}  // namespace ossmek
