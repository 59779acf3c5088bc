#include "rules/text_operators.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "rules_fixture.h"
#include "support/scratch_dir.h"

namespace ossmek {
namespace {

using rules_test::FatalOf;
using testing::ScratchDir;

// Applies "<operator and value> X" to `field`; "true", "false" or "!" + fatal text.
std::string Check(RunState& state, const std::string& field, const std::string& operation) {
  const std::string script = operation + " X ";
  ScriptReader reader(state, script.c_str());
  bool result = false;
  std::string fatal = FatalOf([&] {
    result = TextTest(state, Text(field), reader);
    if (reader.ReadToken() != "X") throw FatalError("operator not fully read");
  });
  if (!fatal.empty()) return fatal;
  return result ? "true" : "false";
}

TEST(TextOperatorsTest, Operators) {
  const struct {
    const char* field;
    const char* operation;
    const char* expected;
  } cases[] = {
      {"URGENT: disk full", "CONTAINS \"urgent\"", "true"},
      {"Not urgent", "contains urgent", "true"},
      {"Not urgent", "~= \"URGENT\"", "true"},
      {"Not urgent", "~= \"urgent!\"", "false"},
      {"SysOp", "== \"sysop\"", "true"},
      {"SysOp", "= sysop", "true"},
      {"SysOp", "=sysop", "true"},
      {"SysOp", "EQUALS \"SYSOP\"", "true"},
      {"SysOp", "== sys", "false"},
      {"SysOp", "== \"sysop \"", "false"},
      {"anything", "CONTAINS \"\"", "false"},
      {"", "CONTAINS \"\"", "false"},
      {"", "== \"\"", "true"},
      {"ALL", "<> \"All\"", "false"},
      {"ALL", "!= \"All\"", "false"},
      {"ALL", "<> Bob", "true"},
      {"caf\xE9", "== \"CAF\xE9\"", "true"},
      {"\xE9", "== \"\xC9\"", "false"},  // bytes above 127 keep their case
      {"x", "LIKE \"x\"", "!Unknown text operator LIKE"},
      {"x", "> \"x\"", "!Expected operator"},
      {"x", "=\"x\"", "true"},
      {"x", "! x", "!Expected operator"},
      {"x", "IN FIELD TO", "!Field not supported yet"},
      {"x", "in field", "!Field not supported yet"},
  };
  for (const auto& c : cases) {
    RunState state;
    EXPECT_EQ(Check(state, c.field, c.operation), c.expected) << c.field << " " << c.operation;
  }
}

TEST(TextOperatorsTest, ListFiles) {
  ScratchDir dir;
  const std::string users = dir.Put("users.lst", "Alice\r\nJohn Smith\r\nBob");
  const std::string words = dir.Put("words.lst", "no spam please\nbuy now\n");
  const std::string missing = dir / "nosuch.lst";
  const struct {
    const char* field;
    std::string operation;
    const char* expected;
    const char* line;  // MatchedLine afterwards
  } cases[] = {
      {"JOHN SMITH", "IN \"" + users + "\"", "true", "John Smith"},
      {"bob", "IN " + users, "true", "Bob"},
      {"John", "IN " + users, "false", ""},
      {"SPAM", "WITHIN '" + words + "'", "true", "no spam please"},
      {"", "WITHIN '" + words + "'", "false", ""},
      {"spam please!", "WITHIN '" + words + "'", "false", ""},
      {"x", "IN '" + missing + "'", "false", "earlier"},
      {"x", "WITHIN '" + missing + "'", "false", "earlier"},
      {"x", "IN '" + (dir / "nodir/x.lst") + "'", "false", "earlier"},
  };
  for (const auto& c : cases) {
    RunState state;
    state.MatchedLine = "earlier";
    EXPECT_EQ(Check(state, c.field, c.operation), c.expected) << c.operation;
    EXPECT_EQ(state.MatchedLine.str(), c.line) << c.operation;
  }
}

TEST(TextOperatorsTest, NamesStartingWithFieldAreListFiles) {
  ScratchDir dir;
  dir.Put("FIELDS.LST", "x\r\n");
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const struct {
    const char* operation;
    const char* expected;
  } cases[] = {
      {"IN FIELDS.LST", "true"},
      {"IN \"FIELDS.LST\"", "true"},
      {"IN FIELD.LST", "false"},  // no such file
  };
  for (const auto& c : cases) {
    RunState state;
    EXPECT_EQ(Check(state, "x", c.operation), c.expected) << c.operation;
  }
  std::filesystem::current_path(previous);
}

TEST(TextOperatorsTest, ListThatCannotBeOpened) {
  ScratchDir dir;
  RunState state;
  EXPECT_EQ(Check(state, "x", "IN '" + dir.str() + "'"), "!Couldn't open " + dir.str() + " for reading");
  EXPECT_EQ(FatalOf([&] { ListLineContains(state, Text(dir.str()), "X"); }),
            "!Couldn't open " + dir.str() + " for reading");
}

TEST(TextOperatorsTest, LongListLinesAreCut) {
  ScratchDir dir;
  const std::string line(300, 'a');
  const std::string name = dir.Put("long.lst", line + "\r\nnext\r\n");
  RunState state;
  EXPECT_TRUE(ListHasLine(state, Text(name), Text(std::string(255, 'A'))));
  EXPECT_EQ(state.MatchedLine.str(), std::string(255, 'a'));
}

}  // namespace
}  // namespace ossmek
