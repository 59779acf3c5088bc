// The settings and options FORWARD and BOUNCE have in common.
#pragma once

#include <cstdint>
#include <string_view>

#include "actions/compose.h"
#include "area/charset.h"
#include "area/ftn_address.h"
#include "area/text.h"
#include "rules/rule_context.h"

namespace ossmek {

struct CopySettings {
  Text From, To, Subject;
  Text HeaderFile, FooterFile;
  Text AreaTag;
  FtnAddress Orig, Dest;
  Attributes Flags;
  bool Body = true;
  bool NewMsgId = true;  // false when the copy keeps the source's MSGID line
  // A copy is in its source's charset: option values are made in it.
  WrittenCharset Charset;
};

// The settings' charset: the source message's.
void StartSettingsCharset(RuleContext& ctx, CopySettings& settings);
// After StartCopy: a copy that is not ASCII gets a CHRS line for its
// charset, unless it keeps the source's own (`keepsSourceChrs`).
void WriteCopyChrsLine(RuleContext& ctx, const CopySettings& settings, bool keepsSourceChrs, MessageArea& target);

// FROM, TO, SUBJECT/SUBJ, HEADER/HEAD, FOOTER/FOOT, ORIG, DEST, AREA, BODY
// and the attribute options. False when `name` is none of them.
bool ReadCopyOption(RuleContext& ctx, const Text& name, CopySettings& settings);

// Option values that name an area or a file the message is built from. In a
// check, a tag with no area line and a file that cannot be read are reported;
// values built from message fields cannot be known there and are left alone.
Text ReadAreaTagOption(RuleContext& ctx);
// `what` names the file in a check's warning ("HEADER file"). A check also
// says which charset the file is read in; `declaredCharset` gives the charset
// a file's own text names (null: it names none).
using DeclaredCharsetOf = const Charset* (*)(const Text& fileName);
Text ReadInputFileOption(RuleContext& ctx, std::string_view what, DeclaredCharsetOf declaredCharset = nullptr);

// In a trial run: checks the target tag as a run would, prints "would VERB
// message N from TAG to TARGET", counts it and returns true, and the action
// does nothing more. False in a real run.
bool TrialRunCopy(RuleContext& ctx, std::string_view verb, const Text& targetTag, std::uint32_t& counter,
                  std::string_view recipient = {});

// NewMessage and the header fields, dated now, echoed, no reply link.
Text StartCopy(RunState& run, MessageArea& target, const CopySettings& settings);  // the MSGID line it wrote

}  // namespace ossmek
