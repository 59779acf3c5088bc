#include "actions/post.h"

#include <string_view>

#include "actions/compose.h"
#include "actions/copy_options.h"
#include "actions/message_copy.h"
#include "actions/text_lines.h"
#include "area/area_table.h"
#include "area/warnings.h"
#include "platform/errors.h"
#include "rules/expander.h"

namespace ossmek {

namespace {

struct PostSettings {
  Text FileName;
  Text From{"Ossmek"};
  Text To{"Sysop"};
  FtnAddress Orig, Dest;
  Text Subject{"Automated Posting"};
  bool Override = false;
  Text AreaTag;
  bool Crash = false;
};

bool ReadPostOption(RuleContext& ctx, const Text& name, PostSettings& s) {
  if (ReadAddressingOption(ctx, name, s.From, s.To, s.Orig, s.Dest)) return true;
  if (name == "FILE") {
    s.FileName = ReadInputFileOption(ctx);
  } else if (name == "SUBJECT") {
    s.Subject = ReadTextOption(ctx);
  } else if (name == "OVERRIDE") {
    s.Override = ReadConditionOption(ctx);
  } else if (name == "AREA") {
    s.AreaTag = ReadAreaTagOption(ctx);
  } else if (name == "CRASH") {
    s.Crash = ReadConditionOption(ctx);
  } else {
    return false;
  }
  return true;
}

// One header line of the file ("FROM=..." and so on, upper case only).
// False when the line is none, which makes it the first body line.
bool ApplyHeaderLine(RuleContext& ctx, const Text& line, PostSettings& s) {
  struct Key {
    std::string_view prefix;
    Text PostSettings::*text;  // null for the two addresses
    FtnAddress PostSettings::*address;
  };
  static const Key kKeys[] = {
      {"FROM=", &PostSettings::From, nullptr},       {"TO=", &PostSettings::To, nullptr},
      {"SUBJECT=", &PostSettings::Subject, nullptr}, {"ORIG=", nullptr, &PostSettings::Orig},
      {"DEST=", nullptr, &PostSettings::Dest},       {"AREA=", &PostSettings::AreaTag, nullptr},
  };
  for (const Key& key : kKeys) {
    if (!line.starts_with(key.prefix)) continue;
    Text value = Expand(ctx.state, line.substr(key.prefix.size()), ctx.tag, ctx.area);
    if (key.text != nullptr) {
      s.*key.text = value;
    } else {
      s.*key.address = ParseAddress(value);
    }
    return true;
  }
  return false;
}

// A file that brings its own MSGID line keeps it: a second one would make
// the message two different ones for duplicate checks.
bool FileHasMsgIdLine(const Text& name) {
  TextLines file;
  if (file.Open(name) != 0) return false;
  Text line;
  bool found = false;
  while (!found && file.Next(line)) found = line.starts_with("\x01" "MSGID:");
  file.Close();
  return found;
}

void ComposePost(RunState& run, const PostSettings& s, TextLines& file, Text line, MessageArea& target) {
  StartMessage(run, target, s.AreaTag);
  SetHeaderFields(target, s.From, s.To, s.Orig, s.Dest, s.Subject,
                  FileHasMsgIdLine(s.FileName) ? Text() : NewMsgIdLine(run, s.Orig));
  target.SetCrash(s.Crash);
  target.SetLocal(true);
  target.SetEchoed(true);

  // Body lines are the file's own text: not expanded.
  CopyState state;
  for (;;) {
    bool last = file.AtEnd();
    CopyLine(target, line, false, state);
    if (last) break;
    file.Next(line);
  }
  CheckIo(file.Close(), s.FileName.view());
  WriteClosingLines(run, target, s.AreaTag, run.Addresses.Primary(), state);
}

}  // namespace

void Post(RuleContext& ctx, bool execute) {
  ctx.reader.Expect("POST");
  PostSettings s;
  s.Orig = s.Dest = ctx.state.Addresses.Primary();
  s.AreaTag = ctx.tag;
  ReadOptionList(
      ctx, [&](const Text& name) { return ReadPostOption(ctx, name, s); },
      [](const Text& name) { return "Unexpected parameter \"" + name.str() + "\" to Post"; });
  if (!execute) return;
  if (s.FileName.empty()) throw FatalError("No FILE given to Post");

  TextLines file(&ctx.state);
  CheckIo(file.Open(s.FileName), s.FileName.view());
  Text line;
  file.Next(line);
  if (s.Override) {
    while (ApplyHeaderLine(ctx, line, s)) file.Next(line);
  }
  if (ctx.state.DryRun) {
    AreaSpec(ctx.state, s.AreaTag);  // an unknown tag stops a trial run as it stops a run
    ReportWouldDo(ctx.state, "would post " + s.FileName.str() + " to " + s.AreaTag.str());
    ++ctx.state.Counters.Posted;
    return;
  }

  std::unique_ptr<MessageArea> target = OpenTargetArea(ctx.state, s.AreaTag, "Cannot open area for Post");
  ComposeAndSave(
      ctx.state, target, [&](MessageArea& t) { ComposePost(ctx.state, s, file, line, t); }, std::string());
  ++ctx.state.Counters.Posted;
}

}  // namespace ossmek
