/*
 * Checks how warnings, problems and trial-run notices reach the console, the log and the counters
 * in the run state. An ordinary warning is counted apart from problems; with CheckOnly set it also
 * counts as a problem and is followed by its place.
 */
#include "area/warnings.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "area/run_state.h"
#include "area/source_place.h"
#include "support/console_capture.h"

namespace ossmek {
namespace {

TEST(ReportWarningTest, ShowsLogsAndCounts) {
  testing::ConsoleCapture console;
  RunState state;
  std::vector<std::pair<char, std::string>> log;
  state.LogLine = [&](char prefix, const Text& text) { log.emplace_back(prefix, text.str()); };
  ReportWarning(state, "WARNING: Unable to open area NETMAIL");
  ReportWarning(state, "WARNING: List file x.lst not found");
  EXPECT_EQ(console.Text(), "WARNING: Unable to open area NETMAIL\nWARNING: List file x.lst not found\n");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], (std::pair<char, std::string>{' ', "WARNING: Unable to open area NETMAIL"}));
  EXPECT_EQ(state.Report.Counters.Warnings, 2u);
  EXPECT_EQ(state.Report.ProblemCount, 0u);
}

TEST(ReportWarningTest, InACheckEveryWarningIsAProblemWithItsPlace) {
  testing::ConsoleCapture console;
  RunState state;
  state.Options.CheckOnly = true;
  PlaceScope place(state, "rules.rul", true);
  // The place was opened with true as its last argument, so it takes its line from this counter,
  // even though the value is set afterwards.
  state.Script.ScriptLineNumber = 4;
  ReportWarning(state, "WARNING: List file x.lst not found");
  ReportProblem(state, "Unknown area tag - BAD");
  EXPECT_EQ(console.Text(),
            "WARNING: List file x.lst not found\n  at rules.rul line 4\n"
            "ERROR: Unknown area tag - BAD\n  at rules.rul line 4\n");
  EXPECT_EQ(state.Report.ProblemCount, 2u);
}

TEST(ReportWouldDoTest, ControlCharactersFromMessagesBecomeBlanks) {
  testing::ConsoleCapture console;
  RunState state;
  // Each control character becomes one blank: the carriage return and \x01 leave two before INTL,
  // and the escape and \x7F leave one each. The final line end is added by the report itself.
  ReportWouldDo(state, std::string("would append to seen.lst: Mallory\r\x01INTL\x1B[2J\x7F!"));
  EXPECT_EQ(console.Text(), "would append to seen.lst: Mallory  INTL [2J !\n");
}

}  // namespace
}  // namespace ossmek
