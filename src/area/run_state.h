// Run-wide settings, one owner each, in one object passed where needed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "area/area_table.h"
#include "area/ftn_address.h"
#include "area/text.h"

namespace ossmek {

class TargetAreas;
class StateStore;
struct Charset;

// The program and its author, as the tear line, origin and log start name them.
constexpr std::string_view kProgramSignature = "Ossmek v0.4 By Drummick";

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

struct RunState {
  // Command line.
  Text ConfigFileName;
  bool ExecEnabled = true;
  bool ScanEnabled = true;
  Text CommandTail;
  std::uint8_t LogLevel = 1;  // LOGLEVEL: 1 what a run does, 2 every change, 3 every message too
  bool DryRun = false;     // every rule is evaluated, nothing is changed or logged
  bool CheckOnly = false;  // the configuration and scripts are read and checked, nothing runs
  bool NoWait = false;     // a configuration in use by another run stops this one at once
  bool Quiet = false;      // only warnings and errors reach the console
  bool ShowHelp = false;
  bool ShowVersion = false;

  // Configuration texts and the rules text.
  Text TearLine{kProgramSignature};
  Text OriginText{kProgramSignature};
  bool AddTear = true;
  bool RulesLoaded = false;
  std::string RulesText;  // the whole rules file followed by one zero byte
  Text RulesFileName;
  bool RulesChecked = false;  // --check has read the loaded rules text

  // Own addresses and configured areas.
  AddressList Addresses;
  AreaList Areas;

  // Script state.
  std::uint16_t ScriptLineNumber = 0;
  std::uint64_t RulesRuns = 0;  // the current rules run's number: what a test may keep for the rest of it
  Text MatchedLine;
  bool StopRequested = false;
  // Whether the statement being read takes effect: false in a branch that is
  // not taken and in a check, where no outside program may run.
  bool StatementTakesEffect = true;
  // Set by the commands while one message's rules run, read by the scan,
  // which writes the change back or deletes the message after a run that
  // ended normally.
  bool CurrentMessageChanged = false;
  bool CurrentMessageDeleted = false;
  // The origin address found in the current message's text, kept for the
  // rest of its run (every ORIG test would read the text again). Emptied
  // before every run.
  struct OriginMemo {
    const void* area = nullptr;
    std::int32_t number = 0;
    FtnAddress address;
  };
  std::optional<OriginMemo> CurrentOrigin;
  // The current message's charset, found once per run as the origin is.
  struct CharsetMemo {
    const void* area = nullptr;
    std::int32_t number = 0;
    const Charset* charset = nullptr;
  };
  std::optional<CharsetMemo> CurrentCharset;

  // The CHARSET keyword: messages that declare none and operator files that
  // are not UTF-8 are in it. Null: CP437.
  const Charset* DefaultCharset = nullptr;
  std::set<std::string> UnknownCharsets;  // named in a warning already

  std::mt19937 Random{0};
  // The serial of the last MSGID given out (by this run, or the one an
  // earlier run kept), and whether this run gave one that is still to be kept.
  std::optional<std::uint32_t> LastMsgIdSerial;
  // The areas the messages written during the current scan went to, kept
  // open until its walk ends; null outside a scan.
  TargetAreas* KeptTargets = nullptr;

  // What outlives the run (MSGID serial, SCAN ... NEW marks, the messages
  // seen): STATEDIR, DUPEDAYS, and the store, opened at its first use by the
  // opener the program installs; null when no state can be kept.
  Text StateDir;
  std::uint16_t DupeDays = 60;
  std::function<StateStore*()> State = [] { return static_cast<StateStore*>(nullptr); };

  // Reporting: where the program is reading (innermost last), the current
  // scan's counts, what --check found, and the list files reported missing.
  std::vector<SourcePlace> Places;
  // Why the failure about to be reported happened ("ft.jhr: No such file or
  // directory"), for the reason line after its report; empty when unknown.
  std::string FailureReason;
  ScanCounters Counters;
  std::uint32_t ProblemCount = 0;
  std::set<std::string> MissingListFiles;
  std::set<std::string> CheckedListFiles;  // --check: list files whose lines were looked at
  std::set<std::string> WrittenAreas;      // --check: upper-cased tags FORWARD, BOUNCE and POST write into
  std::set<std::string> MissingPrograms;

  // The activity log's one entry point; a no-op until the log installs itself.
  std::function<void(char prefix, const Text& text)> LogLine = [](char, const Text&) {};
};

}  // namespace ossmek
