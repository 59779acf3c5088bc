// What the run reports: where the program is reading, the current scan's
// counts and what a check found. Filled by every layer as it works, read by
// the program's reports and summaries.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "area/text.h"

namespace ossmek {

// A file being read, for the place line of an error report: a configuration,
// a script (its line is ScriptLineNumber), a header, footer or POST file.
struct SourcePlace {
  Text File;
  std::uint32_t Line = 0;  // 0 when there is no line to name
  bool IsScript = false;
};

// What one SCAN did, for its summary line.
struct ScanCounters {
  std::uint32_t Scanned = 0, Deleted = 0, Forwarded = 0, Bounced = 0, Posted = 0, FlagsChanged = 0, Warnings = 0;
  std::uint32_t PendingFlags = 0;  // flag changes of the current message, not yet written back
};

struct ScanReport {
  // Where the program is reading, innermost last.
  std::vector<SourcePlace> Places;
  // Why the failure about to be reported happened ("ft.jhr: No such file or
  // directory"), for the reason line after its report; empty when unknown.
  std::string FailureReason;
  ScanCounters Counters;
  std::uint32_t ProblemCount = 0;  // what --check found
  std::uint32_t NewScansSkipped = 0;  // SCAN ... NEW lines whose mark could be neither read nor kept
  bool NewScanChecked = false;        // --check: the configuration has a SCAN ... NEW line
  std::set<std::string> MissingListFiles;  // reported missing already
  std::set<std::string> CheckedListFiles;  // --check: list files whose lines were looked at
  std::set<std::string> WrittenAreas;      // --check: upper-cased tags FORWARD, BOUNCE and POST write into
  std::set<std::string> MissingPrograms;
  std::set<std::string> OpenToOthersChecked;  // --check: files looked at for who else may change them
};

}  // namespace ossmek
