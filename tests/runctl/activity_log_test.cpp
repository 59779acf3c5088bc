/*
 * Checks the text of activity log lines and how the LOG and LOGID handlers open, replace and
 * refuse log files. A parameter table calls FormatLogLine directly, while the fixture tests pass
 * keyword arguments to the handlers, log through RunState, close the log and compare the bytes
 * read back. Those tests expect stamps of 4 Feb 1998 14:03:07, so they hold only while the clock
 * stands at that moment.
 */
#include "runctl/activity_log.h"

#include <gtest/gtest.h>

#include <ostream>

#include "platform/errors.h"
#include "runctl_fixture.h"

namespace ossmek {
namespace {

struct StyleCase {
  LogStyle style;
  LocalTime when;
  std::string logId;
  std::string expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StyleCase. The name is picked by the numeric value of the style: the array must keep the order
// of LogStyle, and a new style needs an entry here or the index runs past the end.
void PrintTo(const StyleCase& c, std::ostream* os) {
  static const char* const kNames[] = {"Portal", "PortalY2K", "FrontDoor"};
  *os << kNames[static_cast<int>(c.style)] << ' ' << c.when.year << '-' << c.when.month << '-' << c.when.day
      << (c.logId.empty() ? " without LogId" : " LogId " + c.logId);
}

class LogLineFormat : public ::testing::TestWithParam<StyleCase> {};

TEST_P(LogLineFormat, MatchesTheMailerStyle) {
  const StyleCase& c = GetParam();
  EXPECT_EQ(FormatLogLine(c.style, Text(c.logId), c.when, '+', "Ossmek v0.4 By Drummick"), c.expected);
}

// The Portal rows expect the last two digits of the year with no leading zero, so 1998 gives 98,
// 2005 gives 5 and 2000 gives 0, while PortalY2K keeps all four digits. FrontDoor shows neither
// date nor id. Where the id is absent its separators remain, which is why two spaces follow the
// time.
INSTANTIATE_TEST_SUITE_P(
    Styles, LogLineFormat,
    ::testing::Values(
        StyleCase{LogStyle::FrontDoor, LocalTime{1998, 2, 4, 14, 3, 7}, "OSSMEK", " + 14:03:07  Ossmek v0.4 By Drummick"},
        StyleCase{LogStyle::Portal, LocalTime{1998, 2, 4, 14, 3, 7}, "OSSMEK",
                  " + 04 Feb 98 14:03:07 OSSMEK Ossmek v0.4 By Drummick"},
        StyleCase{LogStyle::PortalY2K, LocalTime{2005, 2, 4, 14, 3, 7}, "OSSMEK",
                  " + 04 Feb 2005 14:03:07 OSSMEK Ossmek v0.4 By Drummick"},
        StyleCase{LogStyle::Portal, LocalTime{2005, 2, 4, 14, 3, 7}, "OSSMEK",
                  " + 04 Feb 5 14:03:07 OSSMEK Ossmek v0.4 By Drummick"},
        StyleCase{LogStyle::Portal, LocalTime{2000, 12, 31, 0, 0, 0}, "OSSMEK",
                  " + 31 Dec 0 00:00:00 OSSMEK Ossmek v0.4 By Drummick"},
        StyleCase{LogStyle::Portal, LocalTime{1998, 2, 4, 14, 3, 7}, "", " + 04 Feb 98 14:03:07  Ossmek v0.4 By Drummick"}));

class ActivityLogTest : public testing::RunctlTest {};

// No LOGID is given, so OSSMEK is the id a new RunState starts with. The last expected line is the
// one logged here, which shows that closing adds nothing of its own.
TEST_F(ActivityLogTest, LogLineOpensWithTheStartLinesInCrLf) {
  RunState state;
  LogKeyword(state, "POP x.log");
  state.LogLine(' ', "Ossmek Complete");
  CloseActivityLog(state);
  EXPECT_EQ(Read("x.log"),
            "\r\n"
            " + 04 Feb 98 14:03:07 OSSMEK Ossmek v0.4 By Drummick\r\n"
            "   04 Feb 98 14:03:07 OSSMEK Starting logging\r\n"
            "   04 Feb 98 14:03:07 OSSMEK Ossmek Complete\r\n");
}

// Start block of one FrontDoor session, shared by the tests below. Its date line writes the day
// without a leading zero, unlike the stamp of the Portal styles.
constexpr const char* kFrontDoorStart =
    "\r\n"
    " + 14:03:07  Ossmek v0.4 By Drummick\r\n"
    "   14:03:07  Starting logging\r\n"
    " d 14:03:07  Date: 4 Feb 1998\r\n";

TEST_F(ActivityLogTest, FrontDoorAddsTheDateLineAndAppends) {
  Write("fd.log", "older line\r\n");
  RunState state;
  // Blanks and tabs around the style are skipped and its case is ignored. The old content must
  // survive in front of the new block.
  LogKeyword(state, " \tfd \t fd.log");
  CloseActivityLog(state);
  EXPECT_EQ(Read("fd.log"), std::string("older line\r\n") + kFrontDoorStart);
}

TEST_F(ActivityLogTest, LogIdIsCutToTwentyAndMayBeEmpty) {
  RunState state;
  LogIdKeyword(state, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  // T is the twentieth letter. The id can be set before any log file is open, and the later empty
  // LOGID replaces it rather than being ignored.
  EXPECT_EQ(FindActivityLog(state)->LogId(), "ABCDEFGHIJKLMNOPQRST");
  LogIdKeyword(state, "");
  LogKeyword(state, "POPY2K y.log");
  CloseActivityLog(state);
  EXPECT_EQ(Read("y.log"),
            "\r\n"
            " + 04 Feb 1998 14:03:07  Ossmek v0.4 By Drummick\r\n"
            "   04 Feb 1998 14:03:07  Starting logging\r\n");
}

TEST_F(ActivityLogTest, NoFileNameMeansLoggingOff) {
  RunState state;
  LogKeyword(state, "FD");
  state.LogLine(' ', "nothing");
  EXPECT_FALSE(FindActivityLog(state)->IsOpen());
  // The line logged above must vanish without creating a file in the scratch directory.
  EXPECT_TRUE(std::filesystem::is_empty(Path("")));
}

TEST_F(ActivityLogTest, ASecondLogLineClosesTheFirstWithoutAClosingLine) {
  RunState state;
  LogKeyword(state, "FD first.log");
  LogKeyword(state, "FD second.log");
  state.LogLine(' ', "to the second");
  CloseActivityLog(state);
  // An exact match proves two things: the first log got no closing line, and the later message
  // went to the second log alone.
  EXPECT_EQ(Read("first.log"), kFrontDoorStart);
  EXPECT_EQ(Read("second.log"), std::string(kFrontDoorStart) + "   14:03:07  to the second\r\n");
}

struct LogKeywordFailure {
  std::string argument;
  std::string fatal;
};

void PrintTo(const LogKeywordFailure& c, std::ostream* os) {
  *os << (c.argument.empty() ? "LOG without argument" : "LOG " + c.argument);
}

// WithParamInterface adds the parameter without a second ::testing::Test base, which TestWithParam
// would bring in beside the one from RunctlTest.
class LogKeywordRejects : public testing::RunctlTest, public ::testing::WithParamInterface<LogKeywordFailure> {};

TEST_P(LogKeywordRejects, WithTheFatalText) {
  // Gives the "FD adir" case a name that exists but cannot be opened as a file, so it ends in the
  // append error. A missing parent directory, as in nodir/x.log, ends in the create error instead.
  std::filesystem::create_directory(Path("adir"));
  RunState state;
  try {
    LogKeyword(state, Text(GetParam().argument));
    FAIL() << "no fatal error";
  } catch (const FatalError& error) {
    EXPECT_EQ(error.text(), GetParam().fatal);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogKeywordRejects,
    ::testing::Values(LogKeywordFailure{"BINKLEY x.log", "Unknown log style - BINKLEY"},
                      LogKeywordFailure{"", "Unknown log style - "},
                      LogKeywordFailure{"FD nodir/x.log", "Unable to create logfile - nodir/x.log"},
                      LogKeywordFailure{"FD adir", "Unable to open logfile \"adir\" for append"}));

}  // namespace
}  // namespace ossmek
