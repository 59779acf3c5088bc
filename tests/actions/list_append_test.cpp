// A list file that the run's own APPEND extends keeps its copy in memory
// up to date; whatever else changes the file, IN answers as a fresh reading
// of the file would.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "action_fixture.h"
#include "area/text_utils.h"
#include "rules/text_operators.h"

namespace ossmek::testing {
namespace {

namespace fs = std::filesystem;

class ListAppendTest : public ActionTest {
 protected:
  // IN as the rules test it, and what reading the file afresh says.
  void ExpectIn(const std::string& entry, const std::string& step) {
    // Both \r and \n end a line here, so CRLF yields an extra empty line, which matters to no
    // entry since none is empty. The added \n closes a last line that has no line end of its own.
    std::string content = ReadFile(list);
    bool fresh = false;
    std::string line;
    for (char c : content + "\n") {
      if (c == '\r' || c == '\n') {
        fresh = fresh || UpperText(Text(line)) == UpperText(Text(entry));
        line.clear();
      } else {
        line += c;
      }
    }
    // The expected answer comes from the file's bytes, so nothing is assumed about what APPEND
    // writes; IN only has to agree with it.
    EXPECT_EQ(ListHasLine(state, Text(list), UpperText(Text(entry))), fresh) << entry << " after " << step;
  }
  void ForeignAppend(const std::string& bytes) {
    std::ofstream out(list, std::ios::binary | std::ios::app);
    out << bytes;
  }

  std::string list = (dir / "ids.lst").string();
};

TEST_F(ListAppendTest, InAnswersAsAFreshReadingAfterEveryKindOfChange) {
  struct Step {
    enum { Append, Foreign, Replace } kind;
    std::string bytes;
  };
  struct Case {
    const char* name;
    std::string start;
    // Sets the file time back an hour. Without that, a later write may get the same time stamp,
    // and time alone need not show the change.
    bool settled;
    std::vector<Step> steps;
  } cases[] = {
      {"own appends to a settled list", "a\r\n", true, {{Step::Append, "b"}, {Step::Append, "c"}}},
      {"own appends to a list written just now", "a\r\n", false, {{Step::Append, "b"}, {Step::Append, "c"}}},
      {"another program appends before ours", "a\r\n", true, {{Step::Foreign, "x\r\n"}, {Step::Append, "b"}}},
      {"another program appends after ours", "a\r\n", true, {{Step::Append, "b"}, {Step::Foreign, "x\r\n"}}},
      {"a last line without its line end", "a", true, {{Step::Append, "b"}, {Step::Append, "c"}}},
      {"the file is replaced", "a\r\n", true, {{Step::Append, "b"}, {Step::Replace, "y\r\n"}, {Step::Append, "c"}}},
  };
  for (const Case& c : cases) {
    WriteFile("ids.lst", c.start);
    if (c.settled) fs::last_write_time(list, fs::file_time_type::clock::now() - std::chrono::hours(1));
    // "ab" would be in the file if "b" were joined to a last line "a" that has no line end.
    std::vector<std::string> entries = {"a", "b", "c", "x", "y", "ab"};
    // Asking before the first step has IN read the list, so the steps meet a list already known.
    // The cases share one state, so each later WriteFile of a start content is itself a foreign
    // change.
    for (const auto& e : entries) ExpectIn(e, std::string(c.name) + ": start");
    for (const Step& step : c.steps) {
      if (step.kind == Step::Append) Run("APPEND \"" + list + "\" \"" + step.bytes + "\"");
      if (step.kind == Step::Foreign) ForeignAppend(step.bytes);
      if (step.kind == Step::Replace) {
        fs::remove(list);
        WriteFile("ids.lst", step.bytes);
      }
      for (const auto& e : entries) ExpectIn(e, std::string(c.name) + ": " + step.bytes);
    }
  }
}

}  // namespace
}  // namespace ossmek::testing
