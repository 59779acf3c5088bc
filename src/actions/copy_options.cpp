#include "actions/copy_options.h"

namespace ossmek {

bool ReadCopyOption(RuleContext& ctx, const Text& name, CopySettings& s) {
  if (ReadAddressingOption(ctx, name, s.From, s.To, s.Orig, s.Dest)) return true;
  if (name == "SUBJECT" || name == "SUBJ") {
    s.Subject = ReadTextOption(ctx);
  } else if (name == "HEADER" || name == "HEAD") {
    s.HeaderFile = ReadFileNameOption(ctx);
  } else if (name == "FOOTER" || name == "FOOT") {
    s.FooterFile = ReadFileNameOption(ctx);
  } else if (name == "AREA") {
    s.AreaTag = ReadTextOption(ctx);
  } else if (name == "BODY") {
    s.Body = ReadConditionOption(ctx);
  } else {
    return ReadAttributeOption(ctx, name, s.Flags);
  }
  return true;
}

void StartCopy(RunState& run, MessageArea& target, const CopySettings& s) {
  StartMessage(run, target, s.AreaTag);
  SetHeaderFields(target, s.From, s.To, s.Orig, s.Dest, s.Subject,
                  s.NewMsgId ? NewMsgIdLine(run, s.Orig) : Text());
  ApplyAttributes(target, s.Flags);
  target.SetEchoed(true);
  target.SetReplyTo(0);
}

}  // namespace ossmek
