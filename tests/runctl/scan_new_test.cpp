/*
 * Checks, without running a scan, how ReadScanArgument splits a trailing NEW from the area tag and
 * how the state keywords either store their argument in the RunState or throw a FatalError.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/errors.h"
#include "runctl/area_scan.h"
#include "runctl/run_memory.h"

namespace ossmek {
namespace {

TEST(ScanArgument, NewIsTheLastWord) {
  struct Case {
    const char* argument;
    const char* tag;
    bool onlyNew;
  } cases[] = {
      {"NETMAIL", "NETMAIL", false},       {"NETMAIL NEW", "NETMAIL", true},  {"NETMAIL new", "NETMAIL", true},
      {"NETMAIL \t NEW  ", "NETMAIL", true}, {"NEW", "NEW", false}, {" NEW", " NEW", false},
      {"NETMAIL ", "NETMAIL ", false},     {"NETMAIL NEWS", "NETMAIL NEWS", false},
  };
  for (const Case& c : cases) {
    // NEW counts only as a separate word behind a tag; alone, even after a blank, it is the tag.
    // The blanks around it go with it, but "NETMAIL " without the word keeps its trailing blank.
    const ScanRequest request = ReadScanArgument(Text(c.argument));
    EXPECT_EQ(request.tag, c.tag) << c.argument;
    EXPECT_EQ(request.onlyNew, c.onlyNew) << c.argument;
  }
}

TEST(StateKeywords, DupeDaysTakesADayCount) {
  struct Case {
    const char* argument;
    int days;  // 0: refused
  } cases[] = {{"60", 60}, {"1", 1}, {"36500", 36500}, {"0", 0}, {"36501", 0}, {"-5", 0}, {"7 ", 0}, {"", 0},
               {"999999", 0}};
  for (const Case& c : cases) {
    RunState state;
    if (c.days == 0) {
      EXPECT_THROW(DupeDaysKeyword(state, Text(c.argument)), FatalError) << c.argument;
      // A refused count leaves the default of 60 in place.
      EXPECT_EQ(state.DupeDays, 60);
    } else {
      DupeDaysKeyword(state, Text(c.argument));
      EXPECT_EQ(state.DupeDays, c.days);
    }
  }
  RunState state;
  EXPECT_THROW(StateDirKeyword(state, Text("")), FatalError);
  StateDirKeyword(state, Text("/var/lib/ossmek"));
  EXPECT_EQ(state.StateDir, "/var/lib/ossmek");
}

}  // namespace
}  // namespace ossmek
