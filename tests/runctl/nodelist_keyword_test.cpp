// NODELIST lines: each adds a list (a point list too) to the run's lookups,
// and says what it read.
#include <gtest/gtest.h>

#include <string>

#include "area/run_state.h"
#include "platform/errors.h"
#include "runctl/config_reader.h"
#include "runctl_fixture.h"

namespace ossmek {
namespace {

// Writes small list files into the scratch directory, feeds NODELIST lines to the config reader,
// and checks the console report, the lookups and the fatal texts. Both lists go into one run
// state, so a point is looked up beside its boss node.
class NodelistKeywordTest : public testing::RunctlTest {};

TEST_F(NodelistKeywordTest, ANodelistAndAPointListAnswerTogether) {
  Write("NODELIST.004", ";A list\r\nZone,2,Europe,Here,Zone_Two,1,300\r\nHost,5020,Moscow,Here,Host_Sysop,1,300\r\n"
                        ",960,Node,Here,Ivan_Petrov,1,300\r\nDown,961,Node,Here,Gone,1,300\r\nbroken line\r\n\x1A");
  Write("POINTS.LST", "Boss,2:5020/960\r\n,7,Point,Here,Pyotr_Pointov,1,300\r\n");
  std::filesystem::create_directory(Path("state"));
  RunState state;
  state.StateDir = "state";
  ProcessConfigLine(state, "NODELIST NODELIST");
  ProcessConfigLine(state, "NODELIST POINTS.LST");
  EXPECT_NE(Console().find("   \xFE Nodelist NODELIST.004: 4 entries, 1 line not understood (the first is line 6)\n"),
            std::string::npos)
      << Console();
  EXPECT_NE(Console().find("   \xFE Nodelist POINTS.LST: 1 entry\n"), std::string::npos) << Console();
  EXPECT_TRUE(state.Nodelists.IsListedUp({2, 5020, 960, 0}));
  EXPECT_TRUE(state.Nodelists.IsListedUp({2, 5020, 960, 7}));
  // 961 is among the 4 entries but marked Down, while 962 is in no list; both answer false.
  EXPECT_FALSE(state.Nodelists.IsListedUp({2, 5020, 961, 0}));
  EXPECT_FALSE(state.Nodelists.IsListedUp({2, 5020, 962, 0}));
  EXPECT_EQ(state.Nodelists.SysopOf({2, 5020, 960, 7}), Text("Pyotr Pointov"));
  EXPECT_EQ(state.Nodelists.SysopOf({2, 5020, 960, 0}), Text("Ivan Petrov"));
}

TEST_F(NodelistKeywordTest, NoFileIsFatal) {
  for (const auto& [line, text] : {std::pair{"NODELIST  ", "Expected a nodelist file for Nodelist"},
                                   std::pair{"NODELIST NOWHERE", "Unable to find nodelist: NOWHERE"}}) {
    SCOPED_TRACE(line);
    RunState state;
    try {
      ProcessConfigLine(state, line);
      // Reached only when the line is accepted without a FatalError.
      ADD_FAILURE() << "no error";
    } catch (const FatalError& error) {
      EXPECT_EQ(error.text(), text);
    }
  }
}

}  // namespace
}  // namespace ossmek
