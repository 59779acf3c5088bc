#include "state/state_directory.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/path.h"
#include "platform/writable_directory.h"

namespace ossmek {

namespace {


std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// Takes `directory` when it can be written or made.
void Consider(StatePlace& place, const std::string& directory) {
  place.looked.push_back(directory);
  if (IsWritableDirectory(directory)) {
    place.directory = directory;
  } else if (CanCreateDirectory(directory)) {
    place.directory = directory;
    place.toCreate = true;
  }
}

// A directory named by the operator is used (made when missing) or none is.
StatePlace Named(const std::string& path) {
  StatePlace place;
  Consider(place, FullPath(ResolvePath(path)));
  return place;
}

// The configuration's absolute name; found again for a state not made by a run.
std::string ConfigPath(const RunState& state) {
  return state.Options.ConfigFilePath.empty() ? FullPath(ResolvePath(state.Options.ConfigFileName.view())) : state.Options.ConfigFilePath;
}

std::string ConfigDirectory(const RunState& state) {
  const std::string config = ConfigPath(state);
  return std::filesystem::path(config).parent_path().string();
}

// Configuration under /etc is not the place for state that changes with
// every run: such a directory is passed over (the package's own
// configuration names /var/lib/ossmek).
bool UnderSystemConfiguration(const std::string& directory) {
  return directory == "/etc" || directory.starts_with("/etc/");
}

std::string XdgStateDirectory() {
  std::string base = Environment("XDG_STATE_HOME");
  // A relative value is to be ignored, as the base directory rules say.
  if (base.empty() || base[0] != '/') {
    const std::string home = Environment("HOME");
    if (home.empty()) return std::string();
    base = home + "/.local/state";
  }
  return FullPath(base + "/ossmek");
}

}  // namespace

std::string FullPath(const std::string& path) {
  std::error_code error;
  std::filesystem::path full = std::filesystem::absolute(path, error);
  return error ? path : full.lexically_normal().string();
}

// FNV-1a: a name that stays the same from run to run and release to release.
std::uint64_t NameHash(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : text) hash = (hash ^ c) * 0x100000001b3ULL;
  return hash;
}

std::string RunLockFileName(const RunState& state) {
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx",
                static_cast<unsigned long long>(NameHash(ConfigPath(state))));
  return std::string("ossmek-") + digits + ".lock";
}

StatePlace FindStatePlace(const RunState& state) {
  if (!state.StateDir.empty()) return Named(state.StateDir.str());
  if (const std::string fromEnvironment = Environment("OSSMEK_STATE_DIR"); !fromEnvironment.empty())
    return Named(fromEnvironment);

  StatePlace place;
  // The configuration's own directory is taken only when it can be written
  // as it is; it is never made.
  if (const std::string config = ConfigDirectory(state); !UnderSystemConfiguration(config)) {
    place.looked.push_back(config);
    if (IsWritableDirectory(config)) {
      place.directory = config;
      return place;
    }
  }
  const std::string xdg = XdgStateDirectory();
  if (!xdg.empty()) Consider(place, xdg);
  return place;
}

}  // namespace ossmek
