#include "actions/post.h"

#include <string>
#include <string_view>

#include "actions/compose.h"
#include "actions/copy_options.h"
#include "actions/message_charsets.h"
#include "actions/message_copy.h"
#include "actions/text_lines.h"
#include "area/area_table.h"
#include "area/run_charsets.h"
#include "area/change_log.h"
#include "area/warnings.h"
#include "platform/errors.h"
#include "rules/expander.h"
#include "rules/known_words.h"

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
  // From, To and Subject are held as UTF-8 until the target's charset is known.
  WrittenCharset Utf8{&Utf8Charset()};
};

const Charset* FileDeclaredCharset(const Text& name);

bool ReadPostOption(RuleContext& ctx, const Text& name, PostSettings& s) {
  if (ReadAddressingOption(ctx, name, s.From, s.To, s.Orig, s.Dest, s.Utf8)) return true;
  if (name == "FILE") {
    s.FileName = ReadInputFileOption(ctx, "POST file", FileDeclaredCharset);
  } else if (name == "SUBJECT") {
    s.Subject = ReadHeaderTextOption(ctx, s.Utf8);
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
bool ApplyHeaderLine(RuleContext& ctx, const Text& line, const Charset& fileCharset, PostSettings& s) {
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
    const Text raw = line.substr(key.prefix.size());
    Text value = key.text == nullptr || key.text == &PostSettings::AreaTag
                     ? Expand(ctx.state, raw, ctx.tag, ctx.area)
                     : Text(ExpandAsUtf8(ctx.state, raw, ctx.tag, ctx.area, &fileCharset));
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

// The charset a file's own CHRS line declares; null when it has none (or
// names none known).
const Charset* FileDeclaredCharset(const Text& name) {
  TextLines file;
  if (file.Open(name) != 0) return nullptr;
  Text line;
  const Charset* declared = nullptr;
  bool found = false;
  while (!found && file.Next(line)) {
    found = line.starts_with("\x01" "CHRS:");
    if (found) declared = CharsetOfChrs(line.view().substr(6));
  }
  file.Close();
  return declared;
}

// What the POST file is written in: what its CHRS line says, else as any
// operator file.
const Charset& PostFileCharset(const RunState& run, const Text& name) {
  const Charset* declared = FileDeclaredCharset(name);
  return declared != nullptr ? *declared : FileCharset(run, name);
}

// Whether a posted message is ASCII throughout (then it needs no CHRS line).
bool PostIsAscii(const RunState& run, const PostSettings& s) {
  return IsAscii(s.From.view()) && IsAscii(s.To.view()) && IsAscii(s.Subject.view()) &&
         IsAscii(run.TearLine.view()) && IsAscii(run.OriginText.view()) && FileIsAscii(s.FileName);
}

// A body line as the file has it: one of any length is copied whole, in
// pieces that continue it.
void CopyBodyLine(MessageArea& target, const std::string& line, CopyState& state) {
  if (line.size() <= Text::kMax) {
    CopyLine(target, Text(line), false, state);
  } else {
    CopyWholeLine(target, line, state);
  }
}

void ComposePost(RunState& run, const PostSettings& s, TextLines& file, std::string line, MessageArea& target,
                 WrittenCharset& written) {
  // A file that declares its charset is taken as it is; any other goes into the area's.
  const Charset* declared = FileDeclaredCharset(s.FileName);
  const Charset& fileCharset = declared != nullptr ? *declared : FileCharset(run, s.FileName);
  StartMessage(run, target, s.AreaTag);
  CopyState state;
  state.Written.into = declared != nullptr ? declared : &AreaDefaultCharset(run, s.AreaTag);
  SetHeaderFields(target, AddedText(s.From.view(), Utf8Charset(), state.Written),
                  AddedText(s.To.view(), Utf8Charset(), state.Written), s.Orig, s.Dest,
                  AddedText(s.Subject.view(), Utf8Charset(), state.Written),
                  FileHasMsgIdLine(s.FileName) ? Text() : NewMsgIdLine(run, s.Orig, s.Dest));
  if (declared == nullptr && !PostIsAscii(run, s)) target.WriteKludge(ChrsLine(*state.Written.into));
  target.Set(Flag::Crash, s.Crash);
  target.Set(Flag::Local, true);
  target.Set(Flag::Echoed, true);

  // Body lines are the file's own text: not expanded, only put into the
  // message's charset.
  for (;;) {
    bool last = file.AtEnd();
    CopyBodyLine(target, AddedBytes(line, fileCharset, state.Written), state);
    if (last) break;
    file.Next(line);
  }
  CheckIo(file.Close(), s.FileName.view());
  WriteClosingLines(run, target, s.AreaTag, run.Addresses.Primary(), state);
  written = state.Written;
}


std::string UnknownPostOption(const Text& name) { return "Unexpected parameter \"" + name.str() + "\" to Post"; }

constexpr std::string_view kNoPostFile = "No FILE given to Post";

PostSettings ReadPost(RuleContext& ctx) {
  PostSettings s;
  s.Orig = s.Dest = ctx.state.Addresses.Primary();
  s.AreaTag = ctx.tag;
  ReadOptionList(ctx, [&](const Text& name) { return ReadPostOption(ctx, name, s); }, UnknownPostOption);
  return s;
}

void PassPost(RuleContext& ctx) {
  const PostSettings s = ReadPost(ctx);
  if (ctx.state.Options.CheckOnly && s.FileName.empty()) ReportProblem(ctx.state, std::string(kNoPostFile));
}

void RunPost(RuleContext& ctx) {
  PostSettings s = ReadPost(ctx);
  if (s.FileName.empty()) throw FatalError(kNoPostFile);

  TextLines file(&ctx.state);
  CheckIo(file.Open(s.FileName), s.FileName.view());
  std::string line;
  file.Next(line);
  if (s.Override) {
    const Charset& fileCharset = PostFileCharset(ctx.state, s.FileName);
    while (ApplyHeaderLine(ctx, Text(line), fileCharset, s)) file.Next(line);
  }
  if (ctx.state.Options.DryRun) {
    AreaSpecOf(ctx.state, s.AreaTag);  // an unknown tag stops a trial run as it stops a run
    ReportWouldDo(ctx.state, "would post " + s.FileName.str() + " to " + s.AreaTag.str());
    ++ctx.state.Report.Counters.Posted;
    return;
  }

  WrittenCharset written;
  std::optional<SavedBefore> before;
  WriteNewMessage(
      ctx.state, s.AreaTag, "Cannot open area for Post",
      [&](MessageArea& t) { ComposePost(ctx.state, s, file, line, t, written); }, std::string(), &before);
  ++ctx.state.Report.Counters.Posted;
  ReportLostCharacters(ctx.state, written, s.AreaTag);
  LogChange(ctx.state, "Posted " + s.FileName.str() + " to " + s.AreaTag.str() +
                           (before ? " (the message an interrupted run posted there)" : ""));
}

}  // namespace

CommandDef PostCommand() {
  CommandDef def;
  def.word = "POST";
  def.optionList = true;
  for (std::string_view name : {"FROM", "TO", "ORIG", "DEST", "FILE", "SUBJECT", "AREA"})
    def.options.push_back({name, CommandArg::Kind::Value});
  def.options.push_back({"OVERRIDE", CommandArg::Kind::Condition});
  def.options.push_back({"CRASH", CommandArg::Kind::Condition});
  def.unknownOption = UnknownPostOption;
  def.pass = PassPost;
  def.run = RunPost;
  return def;
}

}  // namespace ossmek
