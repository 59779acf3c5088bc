// Where a run keeps its state: the STATEDIR of the configuration, else the
// environment variable OSSMEK_STATE_DIR, else the configuration file's
// directory when the run may write there and it is not under /etc, else
// $XDG_STATE_HOME/ossmek (~/.local/state/ossmek without it).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "area/run_state.h"

namespace ossmek {

// `path` made absolute and normal (as it is when that fails).
std::string FullPath(const std::string& path);

constexpr const char* kStateFileName = "ossmek.db";

struct StatePlace {
  std::string directory;            // empty when no directory can be used
  std::vector<std::string> looked;  // every directory considered, in order
  bool toCreate = false;            // the directory does not exist yet
};

// Chooses the directory without creating it.
StatePlace FindStatePlace(const RunState& state);

// The name of the run lock file of the configuration, kept in the state
// directory that FindStatePlace finds before the configuration is read (so
// without its STATEDIR): "ossmek-" and sixteen hexadecimal digits that stand
// for the configuration's full path, then ".lock". Configurations sharing the
// directory each have their own.
std::string RunLockFileName(const RunState& state);

// A number that stands for `text` and stays the same from run to run and
// release to release: the names of files kept for a full path.
std::uint64_t NameHash(std::string_view text);

}  // namespace ossmek
