// Which configuration a run reads: the file of -c, else the one
// OSSMEK_CONFIG names, else ./ossmek.cfg, else /etc/ossmek/ossmek.cfg.
#pragma once

#include <string_view>

#include "area/run_state.h"
#include "platform/text_file.h"

namespace ossmek {

constexpr std::string_view kDefaultConfigFile = "ossmek.cfg";
constexpr std::string_view kSystemConfigFile = "/etc/ossmek/ossmek.cfg";
constexpr const char* kConfigVariable = "OSSMEK_CONFIG";

// Opens the configuration and prints the line that says which one is read;
// a file named by -c or OSSMEK_CONFIG is never replaced by another one.
// `systemFile` is the last place looked (a test names its own). A check
// warns when ./ossmek.cfg is read while the system file holds a
// configuration too. Errors are fatal and say where the file was looked for.
void OpenConfigFile(RunState& state, TextFileReader& file, std::string_view systemFile = kSystemConfigFile);

// Notes the configuration's absolute name and makes its directory the working
// directory, where the run's relative names are looked up.
void EnterConfigDirectory(RunState& state);

// --check: " ■ Relative names are taken from DIR".
void PrintConfigDirectory(const RunState& state);

}  // namespace ossmek
