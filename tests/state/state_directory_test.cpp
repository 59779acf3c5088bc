/*
 * Checks which directory FindStatePlace picks for state, whether it reports that the directory has
 * yet to be made, and which places it looked at on the way. A table of cases feeds it through two
 * channels: fields of RunState and process environment variables. Each case sets the variables
 * through scope objects, which put the old values back before the next case starts.
 */
#include "state/state_directory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/scratch_dir.h"

namespace ossmek {
namespace {

using testing::ScratchDir;

// Sets or removes an environment variable for one test.
class EnvironmentScope {
 public:
  EnvironmentScope(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied into a string because the setenv or unsetenv below may invalidate the pointer getenv
    // returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~EnvironmentScope() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // Not copied, so the name must outlive the scope; the test passes string literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(StateDirectory, TheLookupOrder) {
  ScratchDir dir;
  dir.MakeDir("etc");
  dir.MakeDir("named");
  dir.MakeDir("home");
  // A regular file used as a parent: no directory can exist below it, even for root, whom
  // permission bits would not stop.
  dir.Put("file", "");
  const std::string missing = dir / "missing";  // no directory: nothing can be written there
  struct Case {
    const char* name;
    std::string stateDir, environment, config, xdg, home;
    std::string chosen;
    bool toCreate;
    // Expected places in order, including those rejected: with XDG_STATE_HOME, "missing" is looked
    // at and passed over, then home/ossmek is chosen. A configuration under /etc leaves no entry.
    std::vector<std::string> looked;
  } cases[] = {
      {"STATEDIR first", dir / "named", dir / "home", dir / "etc/o.cfg", "", dir / "home", dir / "named", false,
       {dir / "named"}},
      {"STATEDIR is made", dir / "named/sub", "", dir / "etc/o.cfg", "", dir / "home", dir / "named/sub", true,
       {dir / "named/sub"}},
      {"environment next", "", dir / "named", dir / "etc/o.cfg", "", dir / "home", dir / "named", false,
       {dir / "named"}},
      {"a named place that cannot be used is no fallback", "", dir / "file/sub", dir / "etc/o.cfg", "",
       dir / "home", "", false, {dir / "file/sub"}},
      {"the configuration's directory", "", "", dir / "etc/o.cfg", dir / "home", dir / "home", dir / "etc", false,
       {dir / "etc"}},
      {"XDG_STATE_HOME", "", "", missing + "/o.cfg", dir / "home", "", dir / "home/ossmek", true,
       {missing, dir / "home/ossmek"}},
      {"a relative XDG_STATE_HOME is ignored", "", "", missing + "/o.cfg", "relative", dir / "home",
       dir / "home/.local/state/ossmek", true, {missing, dir / "home/.local/state/ossmek"}},
      // As root, /etc can be written: it is passed over all the same.
      {"a configuration under /etc", "", "", "/etc/ossmek/o.cfg", dir / "home", "", dir / "home/ossmek", true,
       {dir / "home/ossmek"}},
      {"/etc itself", "", "", "/etc/o.cfg", dir / "home", "", dir / "home/ossmek", true, {dir / "home/ossmek"}},
      {"nowhere", "", "", missing + "/o.cfg", "", dir / "file", "", false,
       {missing, dir / "file/.local/state/ossmek"}},
  };
  for (const Case& c : cases) {
    // Empty means unset here and for XDG_STATE_HOME, whereas HOME is set even when empty.
    EnvironmentScope environment("OSSMEK_STATE_DIR",
                                 c.environment.empty() ? std::nullopt : std::optional(c.environment));
    EnvironmentScope xdg("XDG_STATE_HOME", c.xdg.empty() ? std::nullopt : std::optional(c.xdg));
    EnvironmentScope home("HOME", c.home);
    RunState state;
    state.StateDir = c.stateDir;
    state.Options.ConfigFileName = c.config;
    const StatePlace place = FindStatePlace(state);
    EXPECT_EQ(place.directory, c.chosen) << c.name;
    EXPECT_EQ(place.toCreate, c.toCreate) << c.name;
    EXPECT_EQ(place.looked, c.looked) << c.name;
  }
}

}  // namespace
}  // namespace ossmek
