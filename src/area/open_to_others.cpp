#include "area/open_to_others.h"

#include <cstdio>

#include "area/warnings.h"

namespace ossmek {

namespace {

std::string OctalMode(unsigned mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", mode & 07777);
  return text;
}

}  // namespace

std::string ForeignWriteReason(const ForeignWriteAccess& access) {
  std::string who = access.group.empty() ? "everyone" : "group " + access.group;
  if (access.directory)
    return who + " may rename and replace the files in " + access.path + " (mode " + OctalMode(access.mode) +
           ", no sticky bit)";
  return who + " may write " + access.path + " (mode " + OctalMode(access.mode) + ")";
}

void WarnIfOthersCanChange(RunState& state, std::string_view what, std::string_view name) {
  if (!state.Options.CheckOnly || name.empty() || !state.Report.OpenToOthersChecked.insert(std::string(name)).second)
    return;
  const std::optional<ForeignWriteAccess> access = FindForeignWriteAccess(name);
  if (!access) return;
  ReportWarning(state, "WARNING: " + std::string(what) + " " + std::string(name) + " can be changed by others",
                ForeignWriteReason(*access));
}

}  // namespace ossmek
