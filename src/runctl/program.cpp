#include "runctl/program.h"

#include <chrono>
#include <cstdlib>
#include <new>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>

#include "actions/action_commands.h"
#include "actions/compose.h"
#include "actions/unconfirmed_saves.h"
#include "area/open_to_others.h"
#include "area/source_place.h"
#include "area/warnings.h"
#include "drivers/drivers.h"
#include "runctl/area_scan.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/directory.h"
#include "platform/dos_error.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/file_permissions.h"
#include "platform/run_lock.h"
#include "platform/system_error.h"
#include "platform/text_file.h"
#include "platform/working_directory.h"
#include "runctl/activity_log.h"
#include "runctl/command_line.h"
#include "runctl/config_check.h"
#include "runctl/config_reader.h"
#include "runctl/config_search.h"
#include "runctl/failure_report.h"
#include "runctl/run_memory.h"
#include "state/state_directory.h"

namespace ossmek {

namespace {

// The build date "04-02-98" as YYMMDD.
std::string BuildStamp() {
  const std::string date = "04-02-98";
  return date.substr(6, 2) + date.substr(3, 2) + date.substr(0, 2);
}

void PrintBanner() {
  ConsoleWriteLine("Ossmek v0.4 [" + BuildStamp() + "]");
  ConsoleWriteLine("Rules-driven message processing for FidoNet-technology mail systems");
  ConsoleWriteLine("Written by Drummick; this edition runs on Linux");
  ConsoleWriteLine("");
}

void PrintUsage() {
  static constexpr const char* kLines[] = {
      "Usage: ossmek [options] [SCAN|NOSCAN] [EXEC|NOEXEC] [-- words]",
      "",
      "Runs the configuration file: its SCAN lines run the rules over every message",
      "of an area, its EXEC lines run a script once.",
      "",
      "  -c FILE, -C FILE  the configuration file; without it, the file that",
      "                    OSSMEK_CONFIG names, else ./ossmek.cfg, else",
      "                    /etc/ossmek/ossmek.cfg",
      "  --check           read and check the whole configuration, its rules and",
      "                    EXEC scripts; scan nothing, run nothing, change nothing",
      "  --dry-run         run everything, but change nothing and write no log:",
      "                    print what would be done",
      "  --no-wait         stop at once when another run uses the configuration",
      "                    (otherwise wait for it to end)",
      "  -q, --quiet       print only warnings and errors (and what --dry-run would do)",
      "  -h, --help        print this summary",
      "  --version         print the name and version",
      "  SCAN, NOSCAN      run (the default) or skip the SCAN lines",
      "  EXEC, NOEXEC      run (the default) or skip the EXEC lines",
      "  -- words          the rest of the line, for the script variable CMDLINE",
      "",
      "Relative names in the configuration and its scripts are taken from the",
      "configuration file's directory, wherever the run is started.",
      "",
      "Fatal errors and warnings go to standard error, everything else to",
      "standard output.",
      "",
      "Exit status:",
      "  0    the run ended normally (--check: no problem found)",
      "  1    --check found problems",
      "  74   a SCAN ... NEW was skipped: its state could not be read or kept",
      "  75   --no-wait, and another run was using the configuration",
      "  255  a fatal error",
      "  any other: a run-time failure, the code of \"Runtime error NNN\"",
      "",
      "The guide and an example configuration are in " OSSMEK_DOC_DIR ";",
      "see also ossmek(1).",
  };
  for (const char* line : kLines) ConsoleWriteLine(line);
}

// A wait this long or longer is told when it ends, on the console and in the log.
constexpr std::chrono::seconds kToldWait{1};

std::string WaitedText(std::chrono::steady_clock::duration waited) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(waited).count();
  return "Waited " + std::to_string(seconds) + (seconds == 1 ? " second" : " seconds") +
         " for another run to finish";
}

// The lock file's directory, made (owner only) when it is to be; empty when
// none can be used. A trial run makes none, and then takes no turn.
std::string LockDirectory(RunState& state) {
  const StatePlace place = FindStatePlace(state);
  if (place.directory.empty() || !place.toCreate) return place.directory;
  if (ChangesForbidden()) return std::string();
  return MakeDirectories(place.directory, DirectoryAccess::OwnerOnly) == kDosOk ? place.directory : std::string();
}

// Waits for (or with --no-wait refuses) another run of the same
// configuration. False when this run must stop.
bool TakeRunLock(RunState& state, RunLock& lock) {
  const Text& name = state.Options.ConfigFileName;
  const std::string directory = LockDirectory(state);
  if (directory.empty()) {
    if (!ChangesForbidden())
      ReportWarning(state, "WARNING: Unable to lock configuration file " + name.str() +
                               " (no state directory); runs of it are not kept apart");
    return true;
  }
  const std::string lockFile = directory + "/" + RunLockFileName(state);
  std::chrono::steady_clock::duration waited{};
  const int result = lock.Take(lockFile, !state.Options.NoWait, [&] {
    ConsoleWriteLine(" \xFE Waiting for another run using " + name.str() + " to end");
  }, waited);
  if (result == kDosOk) {
    if (waited >= kToldWait) {
      const std::string text = WaitedText(waited);
      ConsoleWriteLine(" \xFE " + text);
      InstallActivityLog(state).NoteBeforeStart(Text(text));
    }
    return true;
  }
  if (result == kDosLockViolation) {
    ConsoleErrorLine("Another run is using " + name.str() + "; stopped at once (--no-wait)");
    return false;
  }
  if (result == kDosInvalidFunction) {
    // A file system without locks: the run goes on, but the operator is told.
    ReportWarning(state, "WARNING: Unable to lock configuration file " + name.str());
    return true;
  }
  state.Report.FailureReason = FileFailureReason(lockFile, result);
  throw FatalError("Unable to create run lock file " + lockFile);
}

void PrintCheckResult(RunState& state) {
  if (state.Report.ProblemCount == 0) {
    ConsoleWriteLine(" \xFE Configuration check: no problems found");
  } else {
    ConsoleWriteLine(" \xFE Configuration check: " + std::to_string(state.Report.ProblemCount) +
                     (state.Report.ProblemCount == 1 ? " problem found" : " problems found"));
  }
}

// False when another run holds the configuration and this one must not wait.
// The run keeps `lock` to its end.
bool ReadConfigFile(RunState& state, RunLock& lock) {
  TextFileReader file;
  OpenConfigFile(state, file);
  PlaceScope place(state, state.Options.ConfigFileName);
  WarnIfOthersCanChange(state, "Configuration file", state.Options.ConfigFileName.view());
  EnterConfigDirectory(state);
  // A check changes nothing, so it needs no turn.
  if (!state.Options.CheckOnly && !TakeRunLock(state, lock)) return false;
  ReadConfigLines(state, file, state.Options.ConfigFileName);
  (void)file.Close();  // read only
  return true;
}

}  // namespace

int RunConfiguration(RunState& state) {
  state.Random.seed(SecondsOfDay());
  RunLock lock;
  RunMemory memory(state);
  try {
    if (!ReadConfigFile(state, lock)) return kBusyExitStatus;
  } catch (...) {
    // A run that stops still commits what its EXEC scripts saved.
    ReportFailedCommits(state);
    throw;
  }
  if (state.Options.CheckOnly) {
    CheckUnscannedRules(state);
    PrintConfigDirectory(state);
    PrintStatePlace(state);
    PrintCheckResult(state);
    return state.Report.ProblemCount == 0 ? 0 : kCheckFailedExitStatus;
  }
  PlaceScope end(state, state.Options.ConfigFileName);
  ReportFailedCommits(state);
  if (state.Unconfirmed) state.Unconfirmed->RunEnded();
  ConsoleWriteLine(" \xFE Ossmek done");
  state.LogLine(' ', "Ossmek Complete");
  CloseActivityLog(state);
  return state.Report.NewScansSkipped > 0 ? kNewScanSkippedExitStatus : 0;
}

namespace {

// While a trial run or a check lasts, the platform refuses every change.
// A SYNC OFF of one run does not outlast it.
struct ChangesForbiddenScope {
  explicit ChangesForbiddenScope(bool forbid) { ForbidChanges(forbid); }
  ~ChangesForbiddenScope() {
    ForbidChanges(false);
    SkipSyncs(false);
  }
  ChangesForbiddenScope(const ChangesForbiddenScope&) = delete;
  ChangesForbiddenScope& operator=(const ChangesForbiddenScope&) = delete;
};

}  // namespace

int RunProgram(const std::vector<std::string>& arguments) {
  // Before anything can create a file: the log, copies, lists and bases.
  DefaultCreationMaskScope creationMask;
  RunState state;
  WorkingDirectoryScope workingDirectory;
  // Everything from the banner on ends through the failure reports.
  try {
    RegisterDrivers();
    RegisterActionCommands(state);
    // Read first, so that help, version and quiet apply from the start; an
    // error in it is reported after the banner, as it always was.
    std::optional<FatalError> commandLineError;
    try {
      ReadCommandLine(state, arguments);
    } catch (const FatalError& error) {
      commandLineError = error;
    }
    if (!commandLineError && state.Options.ShowHelp) {
      PrintUsage();
      return 0;
    }
    if (!commandLineError && state.Options.ShowVersion) {
      ConsoleWriteLine("Ossmek v0.4");
      return 0;
    }
    ChangesForbiddenScope readOnly(state.Options.DryRun || state.Options.CheckOnly);
    SetConsoleQuiet(state.Options.Quiet);
    PrintBanner();
    InstallActivityLog(state);
    if (commandLineError) {
      PlaceScope place(state, "command line");
      // The fixed suffix says " in Config file" for every error outside a script.
      state.Report.FailureReason = "the error is on the command line, not in the configuration";
      throw *commandLineError;
    }
    return RunConfiguration(state);
  } catch (const FatalError& error) {
    return ReportFatalError(state, error);
  } catch (const RunError& failure) {
    return ReportRunError(state, failure.code(), failure.where(), failure.file());
  } catch (const std::bad_alloc&) {
    return ReportRunError(state, kHeapOverflow, std::source_location::current());
  } catch (const std::out_of_range&) {
    return ReportRunError(state, kRangeCheckError, std::source_location::current());
  } catch (...) {
    return ReportRunError(state, kGeneralProtectionFault, std::source_location::current());
  }
}

}  // namespace ossmek
