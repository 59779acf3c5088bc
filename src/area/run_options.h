// What the command line sets: read by every layer, filled by the program's
// command-line reader alone (LOGLEVEL from the configuration too).
#pragma once

#include <cstdint>
#include <string>

#include "area/text.h"

namespace ossmek {

struct RunOptions {
  Text ConfigFileName;
  // The configuration file as an absolute path, once it is found; relative
  // names are taken from its directory.
  std::string ConfigFilePath;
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
};

}  // namespace ossmek
