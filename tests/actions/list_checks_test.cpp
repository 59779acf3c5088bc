// A list file is asked whether it changed once per rules run: a change by
// another program is seen at the next run, one by the run's own commands at
// its next test.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "action_fixture.h"
#include "rules/text_operators.h"

namespace ossmek::testing {
namespace {

namespace fs = std::filesystem;

class ListChecksTest : public ActionTest {
 protected:
  bool In(const char* entry) { return ListHasLine(state, Text(list), Text(entry)); }
  void Put(const std::string& content) {
    WriteFile("ids.lst", content);
    fs::last_write_time(list, fs::file_time_type::clock::now() - std::chrono::hours(1));
  }
  std::string list = (dir / "ids.lst").string();
};

TEST_F(ListChecksTest, TheRunsOwnDeleteIsSeenAtItsNextTest) {
  Put("A\r\n");
  state.Script.RulesRuns = 7;
  EXPECT_TRUE(In("A"));
  Run("DELETEFILE \"" + list + "\"");
  EXPECT_THROW(In("A"), RunError);  // the file is looked at again, and it is gone
  Put("B\r\n");
  state.Script.RulesRuns = 8;
  EXPECT_TRUE(In("B"));
  EXPECT_FALSE(In("A"));
}

TEST_F(ListChecksTest, AnotherProgramsChangeIsSeenAtTheNextRun) {
  const struct {
    const char* name;
    std::string content;
  } changes[] = {
      {"same size", "C\r\n"},
      {"longer", "A\r\nC\r\n"},
      {"emptied", ""},
  };
  for (const auto& change : changes) {
    Put("A\r\n");
    state.Script.RulesRuns += 1;
    EXPECT_TRUE(In("A")) << change.name;
    EXPECT_TRUE(In("A")) << change.name;
    Put(change.content);
    state.Script.RulesRuns += 1;
    EXPECT_EQ(In("A"), change.content.find("A") != std::string::npos) << change.name;
    EXPECT_EQ(In("C"), change.content.find("C") != std::string::npos) << change.name;
  }
}

}  // namespace
}  // namespace ossmek::testing
