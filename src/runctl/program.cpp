#include "runctl/program.h"

#include <new>
#include <source_location>
#include <stdexcept>
#include <string>

#include "actions/action_commands.h"
#include "drivers/drivers.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dos_error.h"
#include "platform/errors.h"
#include "platform/memory.h"
#include "platform/text_file.h"
#include "runctl/activity_log.h"
#include "runctl/command_line.h"
#include "runctl/config_reader.h"
#include "runctl/failure_report.h"

namespace ossmek {

namespace {

constexpr const char* kDefaultConfigFile = "ossmek.cfg";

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

void ReadConfigFile(RunState& state) {
  std::string line = " \xFE Reading configuration file";
  if (state.ConfigFileName.empty()) {
    state.ConfigFileName = kDefaultConfigFile;
  } else {
    line += " - " + state.ConfigFileName.str();
  }
  ConsoleWriteLine(line);

  TextFileReader file;
  int result = file.Open(state.ConfigFileName.view());
  if (result == kDosFileNotFound) throw FatalError("Configuration file not found");
  if (result != 0) throw FatalError("Unable to open configuration file");
  ReadConfigLines(state, file);
  file.Close();
}

}  // namespace

void RunConfiguration(RunState& state, const std::vector<std::string>& arguments) {
  state.Random.seed(SecondsOfDay());
  ReadCommandLine(state, arguments);
  ConsoleWriteLine(" \xFE Memory available: " + std::to_string(FreeMemoryBytes() / 1024) + "k");
  ReadConfigFile(state);
  ConsoleWriteLine(" \xFE Ossmek done");
  state.LogLine(' ', "Ossmek Complete");
  CloseActivityLog(state);
}

int RunProgram(const std::vector<std::string>& arguments) {
  RunState state;
  // Everything from the banner on ends through the failure reports.
  try {
    RegisterDrivers();
    RegisterActionCommands();
    PrintBanner();
    InstallActivityLog(state);
    RunConfiguration(state, arguments);
    return 0;
  } catch (const FatalError& error) {
    return ReportFatalError(state, error);
  } catch (const RunError& failure) {
    return ReportRunError(state, failure.code(), failure.where());
  } catch (const std::bad_alloc&) {
    return ReportRunError(state, kHeapOverflow, std::source_location::current());
  } catch (const std::out_of_range&) {
    return ReportRunError(state, kRangeCheckError, std::source_location::current());
  } catch (...) {
    return ReportRunError(state, kGeneralProtectionFault, std::source_location::current());
  }
}

}  // namespace ossmek
