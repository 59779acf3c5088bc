/*
 * Runs ReadCommandLine on a new run state for many argument lists and checks either the option
 * fields it sets or the text of the FatalError it throws. Accepted and refused lists are held in
 * two parameterised suites, so each list is a test of its own; the long switches are checked in
 * loops. Describe turns a list into text, which names the failing case in both styles.
 */
#include "runctl/command_line.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/errors.h"

namespace ossmek {
namespace {

// The arguments as a readable test name; an empty argument shows as ''.
std::string Describe(const std::vector<std::string>& arguments) {
  // An empty list would otherwise give an empty text and leave a failure without a name.
  if (arguments.empty()) return "no arguments";
  std::string text;
  for (const std::string& argument : arguments) {
    if (!text.empty()) text += ' ';
    text += argument.empty() ? "''" : argument;
  }
  return text;
}

// An argument list and the values the options must have afterwards. Both switches are on by
// default, as the empty list shows.
struct CommandLineCase {
  std::vector<std::string> arguments;
  std::string configFile;
  bool exec;
  bool scan;
  std::string tail;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct; without it a failure would show the case as raw bytes.
void PrintTo(const CommandLineCase& c, std::ostream* os) { *os << Describe(c.arguments); }

class CommandLineAccepts : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineAccepts, SetsTheSwitches) {
  const CommandLineCase& c = GetParam();
  RunState state;
  ReadCommandLine(state, c.arguments);
  EXPECT_EQ(state.Options.ConfigFileName.str(), c.configFile);
  EXPECT_EQ(state.Options.ExecEnabled, c.exec);
  EXPECT_EQ(state.Options.ScanEnabled, c.scan);
  EXPECT_EQ(state.Options.CommandTail.str(), c.tail);
}

// Arguments take effect from left to right and the last one wins: SCAN then NOSCAN leaves scanning
// off, and of two -c the second file counts. After "--" the words are joined with single blanks
// and no longer read as switches, so "a", "-c", "b" become the tail "a -c b" and no configuration
// file is set.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineAccepts,
    ::testing::Values(CommandLineCase{{}, "", true, true, ""},
                      CommandLineCase{{"-c", "other.cfg"}, "other.cfg", true, true, ""},
                      CommandLineCase{{"-C", "a.cfg", "-c", "b.cfg"}, "b.cfg", true, true, ""},
                      CommandLineCase{{"NOSCAN", "SCAN"}, "", true, true, ""},
                      CommandLineCase{{"SCAN", "NOSCAN"}, "", true, false, ""},
                      CommandLineCase{{"EXEC", "NOEXEC"}, "", false, true, ""},
                      CommandLineCase{{"NOEXEC", "EXEC", "NOSCAN"}, "", true, false, ""},
                      CommandLineCase{{"--", "a", "-c", "b"}, "", true, true, "a -c b"},
                      CommandLineCase{{"-c", "x.cfg", "--", "NOSCAN", "scan"}, "x.cfg", true, true, "NOSCAN scan"},
                      CommandLineCase{{"--"}, "", true, true, ""}));

struct CommandLineFailure {
  std::vector<std::string> arguments;
  std::string fatal;
};

void PrintTo(const CommandLineFailure& c, std::ostream* os) { *os << Describe(c.arguments); }

class CommandLineRejects : public ::testing::TestWithParam<CommandLineFailure> {};

TEST_P(CommandLineRejects, WithTheFatalText) {
  RunState state;
  try {
    ReadCommandLine(state, GetParam().arguments);
    FAIL() << "no fatal error";
  } catch (const FatalError& error) {
    EXPECT_EQ(error.text(), GetParam().fatal);
  }
}

// The length of a bad switch decides its message: two characters such as "-x" are an unknown
// option, while "-" alone and anything longer are weird. The switch -C is accepted in capitals and
// reported as -c, but commands must be in capitals, so "scan" is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineRejects,
    ::testing::Values(CommandLineFailure{{"-c"}, "Expected a filename for -c"},
                      CommandLineFailure{{"SCAN", "-C"}, "Expected a filename for -c"},
                      CommandLineFailure{{"-cfoo"}, "Weird Command switch \"-cfoo\""},
                      CommandLineFailure{{"-"}, "Weird Command switch \"-\""},
                      CommandLineFailure{{"--x"}, "Weird Command switch \"--x\""},
                      CommandLineFailure{{"-x"}, "Unknown commandline option \"-x\""},
                      CommandLineFailure{{"scan"}, "Unknown command \"scan\""},
                      CommandLineFailure{{"FOO"}, "Unknown command \"FOO\""},
                      CommandLineFailure{{""}, "Unknown command \"\""},
                      CommandLineFailure{{"POLL"}, "POLL not yet supported"}));

}  // namespace
}  // namespace ossmek

namespace ossmek {
namespace {

TEST(LinuxSwitchesTest, EachSetsItsOwnSettingAndTheRestStayAsTheyWere) {
  // The six flags stand in the order in which they are checked below. All six are compared for
  // every list, so a switch that also touched a neighbouring setting would fail.
  struct Case {
    std::vector<std::string> arguments;
    bool help, version, quiet, check, dryRun, noWait;
  };
  const Case cases[] = {
      {{"--help"}, true, false, false, false, false, false},
      {{"-h"}, true, false, false, false, false, false},
      {{"--version"}, false, true, false, false, false, false},
      {{"-q", "SCAN"}, false, false, true, false, false, false},
      {{"--quiet"}, false, false, true, false, false, false},
      {{"--check", "-c", "x.cfg"}, false, false, false, true, false, false},
      {{"--dry-run", "--no-wait"}, false, false, false, false, true, true},
      // After "--" they are words for CMDLINE.
      {{"--", "--check", "-q"}, false, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    // A new state per case, since nothing in a list turns these settings off again.
    RunState state;
    ReadCommandLine(state, c.arguments);
    const std::string name = Describe(c.arguments);
    EXPECT_EQ(state.Options.ShowHelp, c.help) << name;
    EXPECT_EQ(state.Options.ShowVersion, c.version) << name;
    EXPECT_EQ(state.Options.Quiet, c.quiet) << name;
    EXPECT_EQ(state.Options.CheckOnly, c.check) << name;
    EXPECT_EQ(state.Options.DryRun, c.dryRun) << name;
    EXPECT_EQ(state.Options.NoWait, c.noWait) << name;
  }
}

TEST(LinuxSwitchesTest, OtherLongSwitchesAreStillWeird) {
  // Long switches must match in full and in case: "--Help" and "--checks" are refused, though each
  // is close to a valid one.
  for (const char* argument : {"--Help", "--dryrun", "-V", "--checks"}) {
    RunState state;
    try {
      ReadCommandLine(state, {argument});
      ADD_FAILURE() << argument;
    } catch (const FatalError& error) {
      // "-V" is the one two-character argument in the list and gets the option message; the longer
      // ones get the other.
      EXPECT_TRUE(error.text().starts_with(std::string(argument).size() == 2 ? "Unknown commandline option"
                                                                            : "Weird Command switch"))
          << error.text();
    }
  }
}

}  // namespace
}  // namespace ossmek
