#include "actions/file_commands.h"

#include <string>
#include <utility>
#include <vector>

#include "actions/compose.h"
#include "area/change_log.h"
#include "area/charset.h"
#include "area/run_charsets.h"
#include "area/warnings.h"
#include "platform/dos_error.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/system_error.h"
#include "platform/text_file.h"
#include "rules/command_args.h"
#include "rules/expander.h"
#include "rules/text_operators.h"

namespace ossmek {

namespace {

void PassAppend(RuleContext& ctx) {
  ReadFileNameOption(ctx);
  ReadTextOption(ctx);
}

// The line APPEND writes: each part decoded by its own charset (a message
// field by the message's), then put in the operator files' charset.
Text AppendedLine(RuleContext& ctx) {
  const std::string utf8 = ExpandHereAsUtf8(ctx, ctx.args->Value(), ctx.textCharset);
  return Text(OperatorFileText(ctx.state, CutUtf8(utf8, Text::kMax)));
}

void RunAppend(RuleContext& ctx) {
  Text name = ReadFileNameOption(ctx);
  Text text = AppendedLine(ctx);
  if (ctx.state.Options.DryRun) {
    // Shown as the file will hold it, decoded for the console as DISPLAY is.
    ReportWouldDoUtf8(ctx.state, "would append to " + name.str() + ": " +
                                     DecodeToUtf8(text.view(), OperatorFileCharset(ctx.state)));
    return;
  }

  // Opened here only to tell a missing file (created) from one that cannot
  // be opened; a directory gives access denied. Creating never truncates, so
  // a file another program made meanwhile keeps its lines.
  File file;
  int code = file.Open(name.view(), OpenMode::ReadWrite);
  if (code == kDosFileNotFound) {
    CheckIo(file.OpenOrCreate(name.view()), name.view());
  } else if (code != 0) {
    ctx.state.Report.FailureReason = FileFailureReason(name.view(), code);
    throw FatalError("Unable to open " + name.str() + " for append");
  }
  (void)file.Close();  // only a probe
  // One appending write, so a line another program adds meanwhile is not
  // overwritten. A line that did not reach the file (a full disk) is a
  // failure of the run, not a success.
  ListFileAppend keptList(name);
  ForgetListChecks();  // the same file may be kept under another name too
  CheckIo(AppendLine(name.view(), text.view()), name.view());
  keptList.Appended(text);
  LogChange(ctx.state, "Appended to " + name.str() + ": " + text.str());
}

void PassFileName(RuleContext& ctx) { ReadFileNameOption(ctx); }

void RunTouch(RuleContext& ctx) {
  Text name = ReadFileNameOption(ctx);
  if (ctx.state.Options.DryRun) {
    ReportWouldDo(ctx.state, "would touch " + name.str());
    return;
  }

  File file;
  int code = file.Open(name.view(), OpenMode::ReadOnly);  // a directory gives access denied
  if (code == kDosFileNotFound) {
    CheckIo(file.OpenOrCreate(name.view()), name.view());
  } else if (code != 0) {
    throw FatalError("Unable to touch \"" + name.str() + "\"");
  }
  (void)file.Close();  // an empty file: nothing was written
  if (code == kDosFileNotFound) LogChange(ctx.state, "Touched " + name.str());
}

void RunDeleteFile(RuleContext& ctx) {
  Text name = ReadFileNameOption(ctx);
  if (ctx.state.Options.DryRun) {
    ReportWouldDo(ctx.state, "would delete file " + name.str());
    return;
  }
  ForgetListChecks();
  CheckIo(EraseFile(name.view()), name.view());
  LogChange(ctx.state, "Deleted file " + name.str());
}

CommandDef FileCommand(std::string_view word, std::vector<CommandArg::Kind> arguments, void (*pass)(RuleContext&),
                       void (*run)(RuleContext&)) {
  CommandDef def;
  def.word = word;
  def.arguments = std::move(arguments);
  def.pass = pass;
  def.run = run;
  return def;
}

}  // namespace

CommandDef AppendCommand() {
  return FileCommand("APPEND", {CommandArg::Kind::Value, CommandArg::Kind::Value}, PassAppend, RunAppend);
}
CommandDef TouchCommand() { return FileCommand("TOUCH", {CommandArg::Kind::Value}, PassFileName, RunTouch); }
CommandDef DeleteFileCommand() {
  return FileCommand("DELETEFILE", {CommandArg::Kind::Value}, PassFileName, RunDeleteFile);
}

}  // namespace ossmek
