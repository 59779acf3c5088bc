// Where a run finds its configuration: -c, then OSSMEK_CONFIG, then
// ./ossmek.cfg, then /etc/ossmek/ossmek.cfg; and what it says when none is there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "e2e_support.h"

namespace ossmek::e2e {
namespace {

namespace fs = std::filesystem;

// Each test writes configurations whose script prints a one-letter name, runs the program, and
// reads from the console which file was used. The environment set for one run stays in force for
// the later runs of the same test, so the order of the steps matters.
class ConfigSearch : public E2eTest {
 protected:
  void SetConfigVariable(const std::string& value) { extraEnvironment_ = {"OSSMEK_CONFIG=" + value}; }

  // A configuration whose run prints its own name.
  void WriteNamedConfig(const std::string& file, const std::string& name) {
    // EXEC runs the script without any area or message, and its STOP keeps the run from failing at
    // the end of the script.
    Write(file, "EXEC " + name + ".scr\r\n");
    Write(name + ".scr", "DISPLAY \"this is " + name + "\" STOP\r\n");
  }

  // Names must be one letter: "this is " is 8 characters, so "this is b" gives "b". With no match
  // the errors are returned, so a failed comparison shows why the run printed nothing.
  static std::string Which(const RunResult& result) {
    const std::size_t at = result.console.find("this is ");
    return at == std::string::npos ? "none: " + result.errors : result.console.substr(at + 8, 1);
  }
};

TEST_F(ConfigSearch, CommandLineThenEnvironmentThenCurrentDirectory) {
  WriteNamedConfig("ossmek.cfg", "a");
  WriteNamedConfig("env.cfg", "b");
  WriteNamedConfig("given.cfg", "c");
  EXPECT_EQ(Which(Run()), "a");
  SetConfigVariable(Path("env.cfg").string());
  RunResult fromEnvironment = Run();
  EXPECT_EQ(Which(fromEnvironment), "b");
  EXPECT_NE(fromEnvironment.console.find(" \xFE Reading configuration file - " + Path("env.cfg").string() + "\n"),
            std::string::npos)
      << fromEnvironment.console;
  // OSSMEK_CONFIG still names env.cfg here, so "c" shows that -c wins over both other sources.
  EXPECT_EQ(Which(Run({"-c", "given.cfg"})), "c");
  SetConfigVariable("");  // set but empty: as if not set
  EXPECT_EQ(Which(Run()), "a");
}

// A file named by -c or OSSMEK_CONFIG is never swapped for another one.
TEST_F(ConfigSearch, ANamedFileThatIsMissingIsNotReplaced) {
  // This usable file is what a wrong fallback would pick up.
  WriteNamedConfig("ossmek.cfg", "a");
  SetConfigVariable("gone.cfg");
  RunResult result = Run();
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.errors,
            "FATAL ERROR: Configuration file not found in Config file\n  at gone.cfg\n"
            "  reason: looked for gone.cfg (OSSMEK_CONFIG)\n");
  // Leaves -c as the only source named for the second run.
  extraEnvironment_.clear();
  result = Run({"-c", "lost.cfg"});
  EXPECT_EQ(result.errors,
            "FATAL ERROR: Configuration file not found in Config file\n  at lost.cfg\n"
            "  reason: looked for lost.cfg (-c)\n");
}

TEST_F(ConfigSearch, NoneFoundSaysWhereItLooked) {
  // This path lies outside the test's own directory, so an installed file would be found and run.
  if (fs::exists("/etc/ossmek/ossmek.cfg")) GTEST_SKIP() << "this machine has /etc/ossmek/ossmek.cfg";
  RunResult result = Run();
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.errors,
            "FATAL ERROR: Configuration file not found in Config file\n  at ossmek.cfg\n"
            "  reason: looked for ./ossmek.cfg, then /etc/ossmek/ossmek.cfg\n");
}

TEST_F(ConfigSearch, HelpNamesTheOrderAndTheInstalledDocumentsInFull) {
  const std::string help = Run({"--help"}).console;
  for (const char* part : {"OSSMEK_CONFIG", "./ossmek.cfg", "/etc/ossmek/ossmek.cfg"})
    EXPECT_NE(help.find(part), std::string::npos) << part;
  const std::size_t at = help.find("share/doc/ossmek");
  ASSERT_NE(at, std::string::npos) << help;
  // Steps back to the start of the word holding the match: in " /usr/share/doc/ossmek" that is the
  // first slash. Without a blank before it, npos + 1 wraps to 0, the start of the text.
  const std::size_t start = help.rfind(' ', at) + 1;
  EXPECT_EQ(help[start], '/') << "not a full path: " << help.substr(start, at - start + 16);
}

}  // namespace
}  // namespace ossmek::e2e
