#include "actions/file_commands.h"

#include <string>

#include "actions/compose.h"
#include "area/warnings.h"
#include "platform/dos_error.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/text_file.h"

namespace ossmek {

void AppendToFile(RuleContext& ctx, bool execute) {
  ctx.reader.Expect("APPEND");
  Text name = ReadFileNameOption(ctx);
  Text text = ReadTextOption(ctx);
  if (!execute) return;
  if (ctx.state.DryRun) {
    ReportWouldDo(ctx.state, "would append to " + name.str() + ": " + text.str());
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
    throw FatalError("Unable to open " + name.str() + " for append");
  }
  (void)file.Close();  // only a probe
  // One appending write, so a line another program adds meanwhile is not
  // overwritten. A line that did not reach the file (a full disk) is a
  // failure of the run, not a success.
  CheckIo(AppendLine(name.view(), text.view()));
}

void TouchFile(RuleContext& ctx, bool execute) {
  ctx.reader.Expect("TOUCH");
  Text name = ctx.reader.ReadValue();
  if (!execute) return;
  if (ctx.state.DryRun) {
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
}

void RemoveFile(RuleContext& ctx, bool execute) {
  ctx.reader.Expect("DELETEFILE");
  Text name = ctx.reader.ReadValue();
  if (!execute) return;
  if (ctx.state.DryRun) {
    ReportWouldDo(ctx.state, "would delete file " + name.str());
    return;
  }
  CheckIo(EraseFile(name.view()), name.view());
}

}  // namespace ossmek
