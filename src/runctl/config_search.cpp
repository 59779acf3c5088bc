#include "runctl/config_search.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include "area/source_place.h"
#include "area/warnings.h"
#include "platform/console.h"
#include "platform/dos_error.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/system_error.h"
#include "platform/working_directory.h"
#include "runctl/config_reader.h"

namespace ossmek {

namespace {

std::string AbsoluteName(const std::string& path) {
  std::filesystem::path name(path);
  if (name.is_relative()) name = std::filesystem::path(WorkingDirectory()) / name;
  return name.lexically_normal().string();
}

std::string DirectoryOf(const std::string& path) {
  const std::string directory = std::filesystem::path(path).parent_path().string();
  return directory.empty() ? "/" : directory;
}

bool IsMissing(int result) { return result == kDosFileNotFound || result == kDosPathNotFound; }

// Whether a configuration file does anything; one that cannot be read is
// taken to (it may well be a real one kept from the reader).
bool HoldsWork(std::string_view name) {
  TextFileReader file;
  if (file.Open(name) != 0) return true;
  std::string line;
  bool work = false;
  while (!work && file.ReadLine(line)) work = !IsConfigComment(line);
  (void)file.Close();  // read only
  return work;
}

// A configuration in /etc that a stray ./ossmek.cfg hides: a run started in
// another directory (a spool directory, a user's home) reads another file
// than the service does.
void WarnHiddenSystemFile(RunState& state, std::string_view systemFile) {
  FileStatus local, system;
  if (StatusOfPath(kDefaultConfigFile, local, StatusTimes::Unwanted) != 0 ||
      StatusOfPath(systemFile, system, StatusTimes::Unwanted) != 0)
    return;
  if (local.identity == system.identity || !HoldsWork(systemFile)) return;
  PlaceScope place(state, state.Options.ConfigFileName);
  ReportWarning(state, "WARNING: ./" + std::string(kDefaultConfigFile) + " is read, not " + std::string(systemFile),
                "a configuration in the current directory comes first; name the one you mean with -c");
}

}  // namespace

void OpenConfigFile(RunState& state, TextFileReader& file, std::string_view systemFile) {
  std::string line = " \xFE Reading configuration file";
  const char* environment = std::getenv(kConfigVariable);
  std::string where;  // for the reason line: where the file was looked for
  int result = 0;
  bool searched = false;
  if (!state.Options.ConfigFileName.empty()) {
    line += " - " + state.Options.ConfigFileName.str();
    result = file.Open(state.Options.ConfigFileName.view());
    where = state.Options.ConfigFileName.str() + " (-c)";
  } else if (environment != nullptr && *environment != '\0') {
    state.Options.ConfigFileName = Text(environment);
    line += " - " + state.Options.ConfigFileName.str();
    result = file.Open(state.Options.ConfigFileName.view());
    where = state.Options.ConfigFileName.str() + std::string(" (") + kConfigVariable + ")";
  } else {
    searched = true;
    state.Options.ConfigFileName = Text(kDefaultConfigFile);
    result = file.Open(kDefaultConfigFile);
    if (IsMissing(result)) {
      const int system = file.Open(systemFile);
      if (!IsMissing(system)) {
        state.Options.ConfigFileName = Text(systemFile);
        line += " - " + state.Options.ConfigFileName.str();
        result = system;
      }
    }
    where = "./" + std::string(kDefaultConfigFile) + ", then " + std::string(systemFile);
  }
  ConsoleWriteLine(line);
  if (result == 0) {
    if (searched && state.Options.CheckOnly && state.Options.ConfigFileName == kDefaultConfigFile)
      WarnHiddenSystemFile(state, systemFile);
    return;
  }
  PlaceScope place(state, state.Options.ConfigFileName);
  if (IsMissing(result)) {
    state.Report.FailureReason = "looked for " + where;
    if (result == kDosFileNotFound) throw FatalError("Configuration file not found");
  }
  state.Report.FailureReason = FileFailureReason(state.Options.ConfigFileName.view(), result);
  throw FatalError("Unable to open configuration file");
}

void EnterConfigDirectory(RunState& state) {
  state.Options.ConfigFilePath = AbsoluteName(ResolvePath(state.Options.ConfigFileName.view()));
  const std::string directory = DirectoryOf(state.Options.ConfigFilePath);
  if (const int code = ChangeWorkingDirectory(directory); code != 0) {
    state.Report.FailureReason = FileFailureReason(directory, code);
    throw FatalError("Unable to enter the configuration's directory " + directory);
  }
}

void PrintConfigDirectory(const RunState& state) {
  ConsoleWriteLine(" \xFE Relative names are taken from " + DirectoryOf(state.Options.ConfigFilePath));
}

}  // namespace ossmek
