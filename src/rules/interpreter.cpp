#include "rules/interpreter.h"

#include <memory>
#include <string>

#include "area/charset.h"
#include "area/open_to_others.h"
#include "area/source_place.h"
#include "area/warnings.h"
#include "platform/ascii.h"
#include "platform/console.h"
#include "platform/dos_error.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/system_error.h"
#include "rules/conditions.h"
#include "rules/control_lines.h"
#include "rules/expander.h"
#include "rules/known_words.h"
#include "rules/message_facts.h"
#include "rules/run_program.h"

namespace ossmek {

namespace {

// Reads "IF condition THEN". "ENDIF" is read as END and then a new IF,
// which fails further on with a text that names neither: the reason line
// says what happened.
bool ReadIfHead(RuleContext& ctx) {
  ScriptReader& reader = ctx.reader;
  const bool afterEnd = reader.Follows("END") && IsAsciiLetter(reader.Current());
  const std::uint16_t line = ctx.state.Script.ScriptLineNumber;
  try {
    reader.ReadToken();
    const bool result = EvalCondition(ctx);  // evaluated in skipped branches too
    reader.Expect("THEN");
    return result;
  } catch (const FatalError&) {
    if (afterEnd)
      ctx.state.Report.FailureReason = "the ENDIF on line " + std::to_string(line) +
                                " is read as END and then a new IF: END alone closes an IF";
    throw;
  }
}

void RunIf(RuleContext& ctx, bool execute) {
  ScriptReader& reader = ctx.reader;
  ScriptReader::NestingGuard guard(reader);
  const bool result = ReadIfHead(ctx);
  const bool stoppedBefore = ctx.blockStops;
  RunBlock(ctx, execute && result);
  if (ctx.state.Script.StopRequested) return;
  const bool thenStops = ctx.blockStops;
  bool elseStops = false;
  if (reader.PeekToken() == "ELSE") {
    reader.ReadToken();
    RunBlock(ctx, execute && !result);
    if (ctx.state.Script.StopRequested) return;
    elseStops = ctx.blockStops;
  }
  reader.Expect("END");
  ctx.blockStops = stoppedBefore || (thenStops && elseStops);
}

void RunDisplay(RuleContext& ctx, bool execute) {
  ctx.reader.ReadToken();
  if (!execute) {
    ctx.reader.SkipValue();
    return;
  }
  const ScriptValue value = ctx.reader.ReadValue();
  // Two separate expansions: changing expandables may differ between the two.
  if (!ConsoleShowsUtf8()) {
    ConsoleWriteLine(Expand(ctx.state, value, ctx.tag, ctx.area).view());
    ctx.state.LogLine(' ', Expand(ctx.state, value, ctx.tag, ctx.area));
    return;
  }
  // A console that shows decoded text shows every part of it decoded by its own charset.
  auto expanded = [&] {
    return ShowableUtf8(ExpandAsUtf8(ctx.state, value, ctx.tag, ctx.area, &ctx.reader.TextCharset()));
  };
  ConsoleWriteUtf8Line(expanded());
  ctx.state.LogLine(' ', Text(InConsoleCharset(CutUtf8(expanded(), Text::kMax))));
}

void RunDeleteMsg(RuleContext& ctx, bool execute) {
  ctx.reader.ReadToken();
  if (!execute) return;
  if (ctx.area == nullptr) throw FatalError("Attempt to Delete with no current message");
  if (ctx.state.Options.DryRun) {
    ReportWouldDo(ctx.state, "would delete message " + std::to_string(ctx.area->GetMsgNum()) + " in " + ctx.tag.str());
    ++ctx.state.Report.Counters.Deleted;
    return;
  }
  ConsoleWriteLine("Deleting");
  // Recorded only: the scan deletes the message once this run has ended
  // normally, so a run that stops on an error (a copy that could not be
  // written) leaves the message in place.
  ctx.state.Script.CurrentMessageDeleted = true;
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

// A check reads on past a STOP inside a branch; at the end of the text the
// script is complete only when every path through it has reached a STOP
// ("IF x THEN STOP ELSE STOP END").
bool OnlyBlanksRemain(ScriptReader probe) {
  RunState& state = probe.State();
  const std::uint16_t line = state.Script.ScriptLineNumber;
  bool atEnd = false;
  try {
    probe.SkipBlanks();
  } catch (const FatalError&) {
    atEnd = true;
  }
  state.Script.ScriptLineNumber = line;
  return atEnd;
}

}  // namespace

void RunRules(RunState& state, MessageArea* area, const Text& tag, const std::string& text) {
  state.Script.StopRequested = false;
  state.Script.ScriptLineNumber = 1;
  // Numbered across run states, so that no run takes what another's run kept.
  static std::uint64_t runsBegun = 0;
  state.Script.RulesRuns = ++runsBegun;
  // The same text is read again by every run: what earlier runs read is kept.
  const std::shared_ptr<ScriptTokens> tokens = TokensOf(text.c_str());
  ScriptReader reader(state, text.c_str(), tokens.get());
  RuleContext ctx{state, area, tag, reader};
  ControlLineSession lookups(area);  // the message stays the same for the whole run
  MessageFactsSession facts(area);
  RunBlock(ctx, true);
  if (!state.Script.StopRequested)
    throw FatalError("Expected \"Stop\" at end of rule file: Check your if/else/end's");
}

void CheckRules(RunState& state, MessageArea* area, const Text& tag, const std::string& text) {
  state.Script.StopRequested = false;
  state.Script.ScriptLineNumber = 1;
  ScriptReader reader(state, text.c_str());
  RuleContext ctx{state, area, tag, reader};
  RunBlock(ctx, false);
  if (!state.Script.StopRequested)
    throw FatalError("Expected \"Stop\" at end of rule file: Check your if/else/end's");
  state.Script.StopRequested = false;
  state.Script.ScriptLineNumber = 0;
}

void RunBlock(RuleContext& ctx, bool execute) {
  ScriptReader& reader = ctx.reader;
  ctx.blockStops = false;
  for (;;) {
    if (ctx.state.Options.CheckOnly && reader.Depth() == 0 && OnlyBlanksRemain(reader)) {
      // The error a run would meet at the end of the text.
      if (!ctx.blockStops) throw FatalError("Unexpected End of file");
      ctx.state.Script.StopRequested = true;
      return;
    }
    const Text& word = reader.PeekToken();  // valid until the next read
    ctx.state.Script.StatementTakesEffect = execute;
    if (word == "IF") {
      RunIf(ctx, execute);
    } else if (word == "ELSE" || word.starts_with("END")) {
      // Left for the enclosing IF, whose Expect "END" needs no word end:
      // "ENDIF" closes the block and leaves "IF" as the next statement.
      return;
    } else if (word == "STOP") {
      // A check reads every branch without executing; the outermost STOP,
      // which every run would execute, is where the script ends.
      if (execute || (ctx.state.Options.CheckOnly && reader.Depth() == 0)) {
        ctx.state.Script.StopRequested = true;
        return;
      }
      reader.ReadToken();
      ctx.blockStops = true;
    } else if (word == "DISPLAY") {
      RunDisplay(ctx, execute);
    } else if (word == "DELETEMSG") {
      RunDeleteMsg(ctx, execute);
    } else if (word == "RUN") {
      RunStatement(ctx, execute);
    } else if (CommandHandler handler = FindCommand(word)) {
      const Text command = word;  // the handler's reads replace the word
      const std::size_t before = reader.Offset();
      handler(ctx, execute);
      // A command always reads at least its own word; one that does not would
      // run again at the same place forever.
      if (reader.Offset() == before && !ctx.state.Script.StopRequested)
        throw FatalError("Command " + command.str() + " read nothing");
    } else {
      const Text unknown = reader.ReadToken();  // "Expected token" when no word starts here
      SuggestKnownWord(ctx.state, unknown, StatementWords());
      throw FatalError("Unknown command - \"" + unknown.str() + "\"");
    }
    if (ctx.state.Script.StopRequested) return;
  }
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
