/*
 * Fills a CopySettings from the options of an action that copies the current message, and starts
 * the copy from it. StartSettingsCharset has to come before the options are read, since FROM, TO
 * and SUBJECT are converted to that charset, and before WriteCopyChrsLine, which uses the pointer
 * it sets. StartCopy then opens the new message and writes its header. In a check run the option
 * readers also report unknown areas and unreadable files.
 */
#include "actions/copy_options.h"

#include "area/area_table.h"
#include "area/open_to_others.h"
#include "area/run_charsets.h"
#include "area/run_state.h"
#include "area/text_utils.h"
#include "area/warnings.h"
#include "platform/file.h"
#include "platform/text_file.h"
#include "rules/command_args.h"
#include "rules/control_lines.h"
#include "rules/expander.h"
#include "rules/message_charset.h"

namespace ossmek {

namespace {

// Whether a check can know the value: no expandable in what the operator
// wrote, or a setting's variable; a list line is only known in a run.
bool WrittenOut(const ScriptValue& raw) {
  switch (raw.source) {
    case ValueSource::Written: return raw.text.find('@') == Text::npos;
    case ValueSource::Variable: return true;
    case ValueSource::ListLine: return false;
  }
  return false;
}

// Only the tag asked for is put in upper case, so the table's own tags must already be: "netmail"
// finds "NETMAIL".
bool AreaDefined(const AreaList& areas, const Text& tag) {
  const Text upper = UpperText(tag);
  for (const AreaEntry& entry : areas)
    if (entry.tag == upper) return true;
  return false;
}

}  // namespace

Text ReadAreaTagOption(RuleContext& ctx) {
  const ScriptValue raw = ctx.args->Value();
  const Text tag = ExpandHere(ctx, raw);
  if (ctx.state.Options.CheckOnly && WrittenOut(raw)) {
    // An unknown tag is reported and the check goes on; the tag is still entered among the written
    // areas, in upper case. The caller gets it back as expanded, its case unchanged.
    if (!AreaDefined(ctx.state.Areas, tag)) ReportProblem(ctx.state, "Unknown area tag - " + UpperText(tag).str());
    // A base that does not exist yet is made by the first message into it.
    ctx.state.Report.WrittenAreas.insert(UpperText(tag).str());
  }
  return tag;
}

Text ReadInputFileOption(RuleContext& ctx, std::string_view what, DeclaredCharsetOf declaredCharset) {
  const ScriptValue raw = ctx.args->Value();
  const Text name = ExpandFileNameHere(ctx, raw);
  // Outside a check run the file is not touched here; the option yields just its name.
  if (ctx.state.Options.CheckOnly && WrittenOut(raw)) {
    TextFileReader file;
    std::string content;
    if (file.Open(name.view()) != 0) {
      ReportProblem(ctx.state, "Unable to read file " + name.str());
    } else {
      // Its text is expanded like the rules' own.
      WarnIfOthersCanChange(ctx.state, what, name.view());
      if (ReadWholeFile(name.view(), content) == 0)
        TellOperatorFileCharset(ctx.state, what, name, content,
                                declaredCharset != nullptr ? declaredCharset(name) : nullptr);
    }
  }
  return name;
}

// An option given twice overwrites the earlier value. A name that matches nothing here is tried
// last as an attribute, and false from there means it is unknown.
bool ReadCopyOption(RuleContext& ctx, const Text& name, CopySettings& s) {
  if (ReadAddressingOption(ctx, name, s.From, s.To, s.Orig, s.Dest, s.Charset)) return true;
  if (name == "SUBJECT" || name == "SUBJ") {
    s.Subject = ReadHeaderTextOption(ctx, s.Charset);
  } else if (name == "HEADER" || name == "HEAD") {
    s.HeaderFile = ReadInputFileOption(ctx, "HEADER file");
  } else if (name == "FOOTER" || name == "FOOT") {
    s.FooterFile = ReadInputFileOption(ctx, "FOOTER file");
  } else if (name == "AREA") {
    s.AreaTag = ReadAreaTagOption(ctx);
  } else if (name == "BODY") {
    s.Body = ReadConditionOption(ctx);
  } else {
    return ReadAttributeOption(ctx, name, s.Flags);
  }
  return true;
}

bool TrialRunCopy(RuleContext& ctx, std::string_view verb, const Text& targetTag, std::uint32_t& counter,
                  std::string_view recipient) {
  // False means a real run, with nothing done, and the caller goes on to write. True tells it to
  // stop: the copy was reported and counted as if made.
  if (!ctx.state.Options.DryRun) return false;
  AreaSpecOf(ctx.state, targetTag);  // an unknown tag stops a trial run as it stops a run
  std::string text = "would " + std::string(verb) + " message " + std::to_string(ctx.area->GetMsgNum()) + " from " +
                     ctx.tag.str() + " to " + targetTag.str();
  if (!recipient.empty()) text += " for " + std::string(recipient);
  ReportWouldDo(ctx.state, text);
  ++counter;
  return true;
}

void StartSettingsCharset(RuleContext& ctx, CopySettings& s) {
  s.Charset.into = &MessageCharset(ctx.state, *ctx.area, ctx.tag);
}

void WriteCopyChrsLine(RuleContext& ctx, const CopySettings& s, bool keepsSourceChrs, MessageArea& target) {
  const RunState& run = ctx.state;
  MessageArea& source = *ctx.area;
  // When the source's own CHRS line goes along with the copy, a second one would only compete with
  // it.
  if (keepsSourceChrs && !FindKludge(ctx.state, source, "\x01" "CHRS").empty()) return;
  // Everything that can end up in the copy counts, tear line and origin included: one accented
  // letter in the origin text calls for a CHRS line even under a plain ASCII message. The tests
  // stop at the first part that is not ASCII, so the files and the message text are examined last.
  const bool ascii = IsAscii(s.From.view()) && IsAscii(s.To.view()) && IsAscii(s.Subject.view()) &&
                     IsAscii(run.TearLine.view()) && IsAscii(run.OriginText.view()) &&
                     (s.HeaderFile.empty() || FileIsAscii(s.HeaderFile)) &&
                     (s.FooterFile.empty() || FileIsAscii(s.FooterFile)) && MessageTextIsAscii(source);
  if (!ascii) target.WriteKludge(ChrsLine(*s.Charset.into));
}

// StartMessage comes first because the fields and flags set after it belong to the new message.
// Without NewMsgId the line stays empty, SetHeaderFields writes none, and the caller gets an empty
// text back.
Text StartCopy(RunState& run, MessageArea& target, const CopySettings& s) {
  StartMessage(run, target, s.AreaTag);
  const Text msgIdLine = s.NewMsgId ? NewMsgIdLine(run, s.Orig, s.Dest) : Text();
  SetHeaderFields(target, s.From, s.To, s.Orig, s.Dest, s.Subject, msgIdLine);
  ApplyAttributes(target, s.Flags);
  target.Set(Flag::Echoed, true);
  target.SetReplyTo(0);
  return msgIdLine;
}

}  // namespace ossmek
