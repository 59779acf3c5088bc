#include "actions/file_commands.h"

#include <string>

#include "actions/compose.h"
#include "platform/dos_error.h"
#include "platform/errors.h"
#include "platform/file.h"

namespace ossmek {

namespace {

constexpr char kLineEnd[] = "\r\n";

}  // namespace

void AppendToFile(RuleContext& ctx, bool execute) {
  ctx.reader.Expect("APPEND");
  Text name = ReadFileNameOption(ctx);
  Text text = ReadTextOption(ctx);
  if (!execute) return;

  File file;
  int code = IsDirectory(name.view()) ? kDosAccessDenied : file.Open(name.view(), OpenMode::ReadWrite);
  if (code == kDosFileNotFound) {
    CheckIo(file.Create(name.view()));
  } else if (code != 0) {
    throw FatalError("Unable to open " + name.str() + " for append");
  }
  // Errors while writing or closing are not reported.
  std::string line = text.str() + kLineEnd;
  if (file.SeekEnd() == 0) file.Write(line.data(), line.size());
  file.Close();
}

void TouchFile(RuleContext& ctx, bool execute) {
  ctx.reader.Expect("TOUCH");
  Text name = ctx.reader.ReadValue();
  if (!execute) return;

  File file;
  int code = IsDirectory(name.view()) ? kDosAccessDenied : file.Open(name.view(), OpenMode::ReadOnly);
  if (code == kDosFileNotFound) {
    CheckIo(file.Create(name.view()));
  } else if (code != 0) {
    throw FatalError("Unable to touch \"" + name.str() + "\"");
  }
  file.Close();
}

void RemoveFile(RuleContext& ctx, bool execute) {
  ctx.reader.Expect("DELETEFILE");
  Text name = ctx.reader.ReadValue();
  if (!execute) return;
  CheckIo(EraseFile(name.view()));
}

}  // namespace ossmek
