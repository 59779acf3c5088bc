/*
 * Checks what a run that stops tells its user and what exit code it gets. ReportFatalError returns
 * 255 and ReportRunError returns the failure's own code; both print to the console, write to the
 * log if one is open, and close it. A run-time failure also carries the place where it was raised,
 * which FailureLocation turns into two hex groups, the first taken from the table of source files.
 * The tests therefore open a log before each report whose log lines they check.
 */
#include "runctl/failure_report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "area/source_place.h"
#include "runctl/activity_log.h"
#include "runctl/config_reader.h"
#include "runctl_fixture.h"

namespace ossmek {
namespace {

TEST(RunErrorTextTest, GivesTheProgramsOwnTexts) {
  // The runs of blanks belong to the texts. The last four codes have no text of their own and
  // share the fallback.
  const std::pair<int, const char*> cases[] = {
      {2, "File not found"},
      {4, "Too many open files - Edit config.sys if you have files<20    or notify the Drummick otherwise"},
      {16, "Cannot remove current directory - Funny that this program     doesn't remove any"},
      {101, "Disk write error - PANIC NOW!"},
      {150, "Disk is write-protected - What sort of idiot runs fido from   floppy?"},
      {200, "Division by zero - multiply by \xFB(-1) and try again."},
      {203, "Heap overflow error (out of memory): \"640k oughta be enough   for anyone\" Bah!"},
      {216, "General Protection fault - Blame M'soft!"},
      {153, "A nonexistant error has occurred - REALLY!"},
      {155, "A nonexistant error has occurred - REALLY!"},
      {7, "A nonexistant error has occurred - REALLY!"},
      {8888, "A nonexistant error has occurred - REALLY!"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(RunErrorText(code), text) << code;
}

TEST(FailureLocationTest, IsTwoGroupsOfFourUpperCaseHexDigits) {
  EXPECT_EQ(FormatLocation(0, 0x1A2B), "0000:1A2B");
  EXPECT_EQ(FormatLocation(0xFFFF, 10), "FFFF:000A");
  EXPECT_EQ(FormatLocation(0x12, 0xabc), "0012:0ABC");
}

TEST(FailureLocationTest, EverySourceFileHasItsOwnNumber) {
  std::filesystem::path src = std::filesystem::path(OSSMEK_SOURCE_DIR) / "src";
  std::set<std::uint16_t> seen;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(src)) {
    if (entry.path().extension() != ".cpp") continue;
    std::uint16_t index = SourceFileIndex(entry.path().string());
    EXPECT_NE(index, 0xFFFF) << entry.path() << " is missing from the table of sources";
    // Files absent from the table all get 0xFFFF; inserting that value would report the second of
    // them as a duplicate as well.
    if (index != 0xFFFF) {
      EXPECT_TRUE(seen.insert(index).second) << entry.path();
    }
  }
  EXPECT_EQ(SourceFileIndex("/elsewhere/tests/foo_test.cpp"), 0xFFFF);
  // This path ends in "src/runctl/main.cpp", but there "src" is only the tail of a directory name,
  // so a plain comparison of path ends would wrongly match.
  EXPECT_EQ(SourceFileIndex("/work/xsrc/runctl/main.cpp"), 0xFFFF);
}

class FailureReportTest : public testing::RunctlTest {};

TEST_F(FailureReportTest, FatalErrorNamesTheConfigOrTheScriptLine) {
  struct Case {
    std::uint16_t line;
    const char* suffix;
  };
  for (const Case& c : {Case{0, " in Config file"}, Case{3, " on line 3"}}) {
    // Both cases log to x.log, so the first one's log and console text must go before the second
    // is checked.
    std::filesystem::remove(Path("x.log"));
    ClearConsole();
    RunState state;
    LogKeyword(state, "FD x.log");
    state.Script.ScriptLineNumber = c.line;
    EXPECT_EQ(ReportFatalError(state, FatalError("Unknown command \"FOO\"")), 255);
    std::string message = std::string("FATAL ERROR: Unknown command \"FOO\"") + c.suffix;
    EXPECT_EQ(Console(), "\a" + message + "\n");
    EXPECT_TRUE(Read("x.log").ends_with(" ! 14:03:07  " + message + "\r\n")) << Read("x.log");
    EXPECT_FALSE(FindActivityLog(state)->IsOpen());
  }
}

TEST_F(FailureReportTest, FatalErrorWithoutALogStillPrints) {
  RunState state;
  EXPECT_EQ(ReportFatalError(state, FatalError("Expected an area tag!")), 255);
  EXPECT_EQ(Console(), "\aFATAL ERROR: Expected an area tag! in Config file\n");
}

TEST_F(FailureReportTest, BothReportsEndWithThePlaceOnTheConsoleAndInTheLog) {
  RunState state;
  LogKeyword(state, "FD x.log");
  PlaceScope place(state, "areas.cfg");
  place.SetLine(3);
  EXPECT_EQ(ReportFatalError(state, FatalError("Unknown bool for AddTear")), 255);
  EXPECT_EQ(Console(), "\aFATAL ERROR: Unknown bool for AddTear in Config file\n  at areas.cfg line 3\n");
  EXPECT_TRUE(Read("x.log").ends_with(" ! 14:03:07  FATAL ERROR: Unknown bool for AddTear in Config file\r\n"
                                      " ! 14:03:07    at areas.cfg line 3\r\n"))
      << Read("x.log");

  ClearConsole();
  LogKeyword(state, "FD y.log");
  RunError failure(2, "bounce.hdr");
  EXPECT_EQ(ReportRunError(state, failure.code(), failure.where(), failure.file()), 2);
  // A failed operation on a file gives the system's reason.
  EXPECT_TRUE(Console().ends_with(".\n  at areas.cfg line 3, file bounce.hdr\n"
                                  "  reason: bounce.hdr: No such file or directory\n"))
      << Console();
  EXPECT_TRUE(Read("y.log").ends_with(" ! 14:03:07    at areas.cfg line 3, file bounce.hdr\r\n"
                                      " ! 14:03:07    reason: bounce.hdr: No such file or directory\r\n"))
      << Read("y.log");
}

TEST_F(FailureReportTest, RunTimeFailureIsLoggedWithItsLocation) {
  RunState state;
  LogKeyword(state, "FD x.log");
  RunError failure(2);
  // Taken from the failure itself, so the expected texts hold wherever the line above moves to.
  std::string location = FailureLocation(failure.where());
  EXPECT_EQ(ReportRunError(state, failure.code(), failure.where()), 2);
  // The console gets the code, padded to three digits, while the log gets its text and the
  // location on a second line. With no place or file known, no "at" or "reason" line follows.
  EXPECT_EQ(Console(), "Unexpected panic: Runtime error 002 at " + location + ".\n");
  EXPECT_TRUE(Read("x.log").ends_with(" ! 14:03:07  Unexpected panic: File not found\r\n"
                                      " ! 14:03:07   Location: " + location + "\r\n"))
      << Read("x.log");
  EXPECT_FALSE(FindActivityLog(state)->IsOpen());
}

TEST_F(FailureReportTest, LocationNamesTheFailingSourceFile) {
  RunState state;
  try {
    IncludeKeyword(state, "missing.cfg");
    FAIL() << "no failure";
  } catch (const RunError& failure) {
    std::string location = FailureLocation(failure.where());
    // Only the file's half is compared exactly. The half after the colon, from position 5, just
    // has to be nonzero, so edits to config_reader.cpp don't break the test.
    EXPECT_EQ(location.substr(0, 4), FormatLocation(SourceFileIndex("src/runctl/config_reader.cpp"), 0).substr(0, 4));
    EXPECT_NE(location.substr(5), "0000");
  }
}

TEST_F(FailureReportTest, AnUnwritableLogIsFailure101AndNotReportedAgain) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  RunState state;
  int code = 0;
  try {
    // Opening /dev/full succeeds but writing to it fails, so LogKeyword itself raises the error.
    // The report then meets the same broken log and must neither throw nor print a second failure,
    // hence the single line end checked below.
    LogKeyword(state, "FD /dev/full");
  } catch (const RunError& failure) {
    code = ReportRunError(state, failure.code(), failure.where());
  }
  EXPECT_EQ(code, 101);
  EXPECT_TRUE(Console().starts_with("Unexpected panic: Runtime error 101 at ")) << Console();
  EXPECT_EQ(Console().find('\n'), Console().size() - 1);
}

}  // namespace
}  // namespace ossmek
