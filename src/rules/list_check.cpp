#include "rules/list_check.h"

#include <string>

#include "area/open_to_others.h"
#include "area/run_charsets.h"
#include "area/warnings.h"
#include "platform/text_file.h"

namespace ossmek {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

void CheckListFileLines(RunState& state, const Text& fileName) {
  if (!state.Options.CheckOnly || !state.Report.CheckedListFiles.insert(fileName.str()).second) return;
  TextFileReader file;
  if (file.Open(fileName.view()) != 0) return;  // the search reports it
  WarnIfOthersCanChange(state, "List file", fileName.view());
  std::string line, whole;
  for (std::uint32_t number = 1; file.ReadLine(line); ++number) {
    whole += line;
    if (line.empty() || (!IsBlank(line.front()) && !IsBlank(line.back()))) continue;
    ReportWarning(state, "WARNING: List file " + fileName.str() + " line " + std::to_string(number) +
                             " starts or ends with a blank and matches no field: \"" + line + "\"");
  }
  (void)file.Close();  // read only
  TellOperatorFileCharset(state, "List file", fileName, whole);
}

}  // namespace ossmek
