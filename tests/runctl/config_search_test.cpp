// A check says when ./ossmek.cfg is read while the system configuration
// holds one too: the service and a run started here read different files.
#include "runctl/config_search.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "runctl_fixture.h"

namespace ossmek {
namespace {

class ConfigSearchCheck : public testing::RunctlTest {
 protected:
  void SetUp() override {
    RunctlTest::SetUp();
    ::unsetenv(kConfigVariable);
  }
  // The console of opening the configuration as a check (or a run) would.
  std::string Open(bool check, const std::string& system, const Text& named = Text()) {
    RunState state;
    state.Options.CheckOnly = check;
    state.Options.ConfigFileName = named;
    TextFileReader file;
    ClearConsole();
    OpenConfigFile(state, file, system);
    (void)file.Close();
    return Console();
  }
};

constexpr const char* kWarning =
    "WARNING: ./ossmek.cfg is read, not SYSTEM\n  at ossmek.cfg\n"
    "  reason: a configuration in the current directory comes first; name the one you mean with -c\n";

TEST_F(ConfigSearchCheck, WarnsOnlyWhenASystemConfigurationThatDoesSomethingIsHidden) {
  Write("ossmek.cfg", "ADDRESS 2:280/5\r\n");
  Write("work.cfg", "; the site's own\r\n\r\n  SCAN NETMAIL\r\n");
  Write("example.cfg", "; shipped: nothing but comments\r\n;\r\n\tSCAN NETMAIL\r\n# LOG FD x.log\r\n");
  const std::string work = Path("work.cfg").string();
  std::string warning = kWarning;
  warning.replace(warning.find("SYSTEM"), 6, work);

  EXPECT_EQ(Open(true, work), " \xFE Reading configuration file\n" + warning);
  EXPECT_EQ(Open(true, Path("example.cfg").string()), " \xFE Reading configuration file\n");
  EXPECT_EQ(Open(true, Path("none.cfg").string()), " \xFE Reading configuration file\n");
  // Run from the system configuration's own directory: one file, read once.
  EXPECT_EQ(Open(true, Path("ossmek.cfg").string()), " \xFE Reading configuration file\n");
  // Only a check says so; a file named on the command line hides nothing.
  EXPECT_EQ(Open(false, work), " \xFE Reading configuration file\n");
  EXPECT_EQ(Open(true, work, Text("ossmek.cfg")), " \xFE Reading configuration file - ossmek.cfg\n");
}

}  // namespace
}  // namespace ossmek
