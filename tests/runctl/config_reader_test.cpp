/*
 * Runs single configuration lines through ProcessConfigLine and checks what each leaves behind: a
 * field of the RunState, text on the console or in the log, or the exception that ended it. A
 * FatalError is judged by its text, which FatalTextOf extracts, and a RunError by its code. Some
 * tests keep one RunState across several lines, so that a later line has to replace an earlier
 * value.
 */
#include "runctl/config_reader.h"

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "runctl/activity_log.h"
#include "runctl_fixture.h"

namespace ossmek {
namespace {

class ConfigReaderTest : public testing::RunctlTest {};

// A line that passes yields the marker text, so a missing error shows as a mismatch in the
// caller's comparison. A RunError is not caught here and goes on to the caller.
std::string FatalTextOf(RunState& state, const std::string& line) {
  try {
    ProcessConfigLine(state, line);
  } catch (const FatalError& error) {
    return error.text();
  }
  return "(no fatal error)";
}

TEST_F(ConfigReaderTest, CommentAndIndentedLinesAreSkipped) {
  // A line that were not skipped would fail: no area is defined and no rules are loaded.
  for (const char* line : {"; SCAN X", "# SCAN X", "* SCAN X", "\tSCAN X", "\t", "", "    ", "\b \b",
                           "1 SCAN X", "\xFE\x80 SCAN X", "[SCAN] X"}) {
    RunState state;
    EXPECT_NO_THROW(ProcessConfigLine(state, line)) << line;
  }
}

TEST_F(ConfigReaderTest, ArgumentIsTakenAsWrittenAfterTheFirstSpace) {
  RunState state;
  // The blanks and the backspace before the keyword go, and so does one space after it. The second
  // space already belongs to the argument, as do the trailing ones.
  ProcessConfigLine(state, " \b tearline  Spaced  tear  ");
  EXPECT_EQ(state.TearLine, " Spaced  tear  ");
  ProcessConfigLine(state, "Origin My\tBBS");
  EXPECT_EQ(state.OriginText, "My\tBBS");
  ProcessConfigLine(state, "ORIGIN ");
  EXPECT_EQ(state.OriginText, "");
}

TEST_F(ConfigReaderTest, ALineIsCutTo255BytesBeforeItsBlanksAreRemoved) {
  // The keyword and its space take 9 bytes, so 246 x remain. In the second case 4 leading bytes
  // use up room before they are removed, which leaves 242; removing them first would give 246
  // again.
  const std::pair<std::string, std::size_t> cases[] = {
      {"TEARLINE " + std::string(300, 'x'), 255 - 9},
      {"  \b TEARLINE " + std::string(300, 'x'), 255 - 4 - 9},
  };
  for (const auto& [line, kept] : cases) {
    RunState state;
    ProcessConfigLine(state, line);
    EXPECT_EQ(state.TearLine.str(), std::string(kept, 'x')) << line.substr(0, 16);
  }
}

TEST_F(ConfigReaderTest, BadLinesEndWithTheirFatalTexts) {
  struct Case {
    std::string line;
    std::string fatal;
  };
  // Exactly 255 bytes, so the line itself is not cut. The message puts 54 bytes before it, which
  // leaves room for 201 bytes of the line and none for the closing quote.
  const std::string longLine = "FOO " + std::string(251, 'x');
  // ADDTEAR compares its whole argument, so a trailing blank spoils a word that is otherwise
  // accepted.
  const Case cases[] = {
      {"RULES", "Unexpected keyword in configuration file - \"RULES\""},
      // A tab separates the keyword as a space does.
      {"  RULES\tx.rul", "Unable to find rules file: x.rul"},
      {" foo Bar baz", "Unknown configuration option in file - FOO Line was: \"foo Bar baz\""},
      {"ADDTEAR yes", "Unknown bool for AddTear"},
      {"ADDTEAR on ", "Unknown bool for AddTear"},
      {"ADDTEAR ", "Unknown bool for AddTear"},
      // The fatal text is a text like any other: cut at 255 bytes.
      {longLine, ("Unknown configuration option in file - FOO Line was: \"" + longLine).substr(0, 255)},
  };
  for (const Case& c : cases) {
    RunState state;
    EXPECT_EQ(FatalTextOf(state, c.line), c.fatal) << c.line;
  }
}

TEST_F(ConfigReaderTest, AddTearAcceptsOnTrueOffFalseInAnyCase) {
  const std::pair<const char*, bool> cases[] = {
      {"ADDTEAR off", false}, {"addtear TRUE", true}, {"AddTear FALSE", false}, {"ADDTEAR On", true}};
  RunState state;
  for (const auto& [line, value] : cases) {
    ProcessConfigLine(state, line);
    EXPECT_EQ(state.AddTear, value) << line;
  }
}

TEST_F(ConfigReaderTest, LogIdIsCutToTwentyCharacters) {
  RunState state;
  ProcessConfigLine(state, "LOGID ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  // No LOG line came first: LOGID alone must give the state a log. The next line dereferences the
  // pointer, so a null has to stop the test here.
  ASSERT_NE(FindActivityLog(state), nullptr);
  EXPECT_EQ(FindActivityLog(state)->LogId(), "ABCDEFGHIJKLMNOPQRST");
}

TEST_F(ConfigReaderTest, RulesAreLoadedWholeWithATerminatingZero) {
  // 70006 bytes, so a length kept in 16 bits would lose text.
  std::string big = "STOP\r\n" + std::string(70000, ' ');
  Write("first.rul", "DISPLAY a\r\nSTOP\r\n");
  Write("big.rul", big);
  RunState state;
  ProcessConfigLine(state, "rules first.rul");
  EXPECT_TRUE(state.RulesLoaded);
  EXPECT_EQ(state.RulesText, std::string("DISPLAY a\r\nSTOP\r\n") + '\0');
  ProcessConfigLine(state, "RULES big.rul");
  EXPECT_EQ(state.RulesText, big + '\0');
  EXPECT_EQ(Console(), "   \xFE Reading Rules file: first.rul\n   \xFE Reading Rules file: big.rul\n");
}

TEST_F(ConfigReaderTest, RulesThatCannotBeReadAreFatal) {
  std::filesystem::create_directory(Path("adir"));
  RunState state;
  // Only a missing last name counts as not found; a missing directory in the path, or a directory
  // given as the file, is a failure to open.
  EXPECT_EQ(FatalTextOf(state, "RULES nosuch.rul"), "Unable to find rules file: nosuch.rul");
  EXPECT_EQ(FatalTextOf(state, "RULES adir"), "Unable to open rules file: adir");
  EXPECT_EQ(FatalTextOf(state, "RULES nodir/x.rul"), "Unable to open rules file: nodir/x.rul");
  // Opens, then fails at the first read (EIO).
  EXPECT_EQ(FatalTextOf(state, "RULES /proc/self/mem"), "Error while reading rules file");
  EXPECT_FALSE(state.RulesLoaded);
}

TEST_F(ConfigReaderTest, IncludeThatCannotBeReadIsARunTimeFailure) {
  RunState state;
  try {
    ProcessConfigLine(state, "INCLUDE /proc/self/mem");  // opens, then fails with EIO
    FAIL() << "a read error passed for the end of the file";
  } catch (const RunError& failure) {
    EXPECT_EQ(failure.code(), 100);
  }
}

TEST_F(ConfigReaderTest, IncludeReadsTheFileAndAnnouncesIt) {
  // Three kinds of line end: CR LF, LF and a lone CR, which must not stay in the origin text.
  Write("inc.cfg", "; included\r\nTEARLINE from include\nORIGIN o\r");
  RunState state;
  LogKeyword(state, "FD x.log");
  ProcessConfigLine(state, "INCLUDE inc.cfg");
  CloseActivityLog(state);
  EXPECT_EQ(state.TearLine, "from include");
  EXPECT_EQ(state.OriginText, "o");
  EXPECT_EQ(Console(), "   \xFE Processing inc.cfg\n   \xFE Processing inc.cfg Done\n");
  EXPECT_NE(Read("x.log").find("   14:03:07  Included config inc.cfg\r\n"
                               "   14:03:07  Finished included config inc.cfg\r\n"),
            std::string::npos);
}

TEST_F(ConfigReaderTest, IncludeOfAMissingFileIsRunTimeFailureTwo) {
  RunState state;
  try {
    ProcessConfigLine(state, "INCLUDE missing.cfg");
    FAIL() << "no failure";
  } catch (const RunError& failure) {
    EXPECT_EQ(failure.code(), 2);
  }
}

// A chain of `length` files, each including the next; the last sets the tear line.
void WriteIncludeChain(const testing::RunctlTest& test, int length) {
  // With length 3, c1 includes c2 and c2 includes c3, which holds the TEARLINE. With length 1 the
  // loop writes nothing and c1 is that last file.
  for (int i = 1; i < length; ++i)
    testing::WriteBytes(test.Path("c" + std::to_string(i) + ".cfg"), "INCLUDE c" + std::to_string(i + 1) + ".cfg\r\n");
  testing::WriteBytes(test.Path("c" + std::to_string(length) + ".cfg"), "TEARLINE deepest\r\n");
}

TEST_F(ConfigReaderTest, IncludeNestsUpToTheCap) {
  WriteIncludeChain(*this, kMaxIncludeDepth);
  RunState state;
  ProcessConfigLine(state, "INCLUDE c1.cfg");
  EXPECT_EQ(state.TearLine, "deepest");
}

TEST_F(ConfigReaderTest, IncludeBeyondTheCapIsTooManyOpenFiles) {
  WriteIncludeChain(*this, kMaxIncludeDepth + 1);
  Write("self.cfg", "INCLUDE self.cfg\r\n");
  for (const char* line : {"INCLUDE c1.cfg", "INCLUDE self.cfg", "INCLUDE self.cfg"}) {
    RunState state;
    try {
      ProcessConfigLine(state, line);
      FAIL() << "no failure for " << line;
    } catch (const RunError& failure) {
      EXPECT_EQ(failure.code(), 4) << line;
    }
    // The chain's only TEARLINE stands in the file past the cap and self.cfg has none, so the
    // default must survive.
    EXPECT_EQ(state.TearLine, "Ossmek v0.4 By Drummick");
  }
}

}  // namespace
}  // namespace ossmek
