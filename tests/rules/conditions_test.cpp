#include "rules/conditions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "rules_fixture.h"
#include "support/memory_area.h"
#include "support/scratch_dir.h"

namespace ossmek {
namespace {

using rules_test::FatalOf;
using testing::ScratchDir;
using testing::MemoryArea;
using testing::MemoryBase;
using testing::MemoryMessage;

// Evaluates `condition` followed by " THEN", and checks that exactly the
// condition was consumed. Gives "true", "false" or "!" + the fatal text.
std::string Eval(RunState& state, MessageArea* area, const std::string& condition, const Text& tag = "ECHO") {
  const std::string script = condition + " THEN ";
  ScriptReader reader(state, script.c_str());
  RuleContext ctx{state, area, tag, reader};
  bool result = false;
  std::string fatal = FatalOf([&] {
    result = EvalCondition(ctx);
    if (reader.ReadToken() != "THEN") throw FatalError("condition not fully read");
  });
  if (!fatal.empty()) return fatal;
  return result ? "true" : "false";
}

struct Fixture {
  std::shared_ptr<MemoryBase> base = std::make_shared<MemoryBase>();
  MemoryArea area{base};
  RunState state;

  explicit Fixture(std::uint16_t attributes = 0x0100) {
    MemoryMessage m;
    m.from = "SysOp";
    m.to = "All";
    m.subject = "URGENT: disk full";
    m.orig = {2, 280, 5, 1};
    m.dest = {1, 2, 3, 0};
    m.attributes = attributes;
    m.text = "\x01PID: GoldED 3.0\r\x01MSGID: 2:280/5.1 1234abcd\rHello\r";
    MemoryArea::Add(*base, m);
    area.SeekFrom(1);
    area.ReadMessage();
    state.Addresses.entries = {{2, 280, 5, 0}, {2, 280, 5, 1}};
    AreaEntry echo;
    echo.tag = "ECHO";
    echo.flags = kKindEcho;
    AreaEntry net;
    net.tag = "NETMAIL";
    net.flags = kKindNet;
    state.Areas = {echo, net};
  }
};

TEST(ConditionsTest, Grammar) {
  const struct {
    const char* condition;
    const char* expected;
  } cases[] = {
      {"TRUE OR FALSE AND FALSE", "false"},
      {"TRUE OR (FALSE AND FALSE)", "true"},
      {"NOT TRUE AND FALSE", "false"},
      {"NOT NOT TRUE", "true"},
      {"NOT (TRUE AND FALSE)", "true"},
      {"TRUE XOR TRUE", "false"},
      {"ON XOR NO", "true"},
      {"yes and off", "false"},
      {"((TRUE))", "true"},
      {"FALSE OR ISLOCAL", "true"},
      {"(TRUE THEN", "!Expected \")\""},
      {"BOGUS", "!Unknown variable - BOGUS"},
      {"'x'", "!Expected token"},
      {"TRUE AND 'x'", "!Expected token"},
      {"(SUBJECT)", "!Expected operator"},
      {"SUBJECT CONTAINS urgent AND FROM == sysop", "true"},
      {"MSGID == \"2:280/5.1 1234abcd\"", "true"},
      {"REPLYTO = \"\"", "true"},
      {"KLUDGE PID CONTAINS \"EDIT\"", "false"},
      {"KLUDGE PID CONTAINS \"golded\"", "true"},
      {"KLUDGE \"PID\" == \"GoldED 3.0\"", "true"},
      {"TO <> All", "false"},
  };
  for (const auto& c : cases) {
    Fixture f;
    EXPECT_EQ(Eval(f.state, &f.area, c.condition), c.expected) << c.condition;
  }
}

TEST(ConditionsTest, NoShortCut) {
  // The right operand is read (and its errors raised) even when the result is known.
  Fixture f;
  EXPECT_EQ(Eval(f.state, &f.area, "FALSE AND SUBJECT LIKE x"), "!Unknown text operator LIKE");
  EXPECT_EQ(Eval(f.state, &f.area, "TRUE OR ORIG 2:280/9-1"), "!Lower Bound exceeds upper bound");
}

TEST(ConditionsTest, AttributeWords) {
  const struct {
    const char* word;
    std::uint16_t bit;
  } cases[] = {
      {"ISLOCAL", 0x0100},   {"ISCRASH", 0x0002},  {"ISKILLSENT", 0x0080}, {"ISSENT", 0x0008},
      {"ISFATTACH", 0x0010}, {"ISREQRCT", 0x1000}, {"ISREQAUD", 0x4000},   {"ISFILEREQ", 0x0800},
      {"ISFREQ", 0x0800},    {"ISRCVD", 0x0004},   {"ISPRIV", 0x0001},
  };
  for (const auto& c : cases) {
    Fixture with(c.bit);
    EXPECT_EQ(Eval(with.state, &with.area, c.word), "true") << c.word;
    Fixture without(static_cast<std::uint16_t>(~c.bit));
    EXPECT_EQ(Eval(without.state, &without.area, c.word), "false") << c.word;
  }
  Fixture f;
  EXPECT_EQ(Eval(f.state, &f.area, "ISDELETED OR ISECHOED"), "false");
  f.area.SetEchoed(true);
  EXPECT_EQ(Eval(f.state, &f.area, "ISECHOED"), "true");
  f.area.DeleteMessage();
  EXPECT_EQ(Eval(f.state, &f.area, "ISDELETED"), "true");
}

TEST(ConditionsTest, AreaKindWordsUseTheRunsTag) {
  Fixture f;
  EXPECT_EQ(Eval(f.state, &f.area, "ISECHOMAIL AND NOT ISNETMAIL", "ECHO"), "true");
  EXPECT_EQ(Eval(f.state, &f.area, "ISNETMAIL", "netmail"), "true");
  EXPECT_EQ(Eval(f.state, &f.area, "ISBADAREA OR ISDUPEAREA", "ECHO"), "false");
  EXPECT_EQ(Eval(f.state, &f.area, "ISECHOMAIL", "NOSUCH"), "!Unknown area tag - NOSUCH");
}

TEST(ConditionsTest, AddressPatterns) {
  const struct {
    const char* condition;  // the message is from 2:280/5.1 to 1:2/3
    const char* expected;
  } cases[] = {
      {"ORIG 2:280/5", "false"},
      {"ORIG 2:280/5.*", "true"},
      {"ORIG 2:280/5.1", "true"},
      {"ORIG 2:280/5.1-9", "true"},
      {"ORIG 2:280/5.2-", "false"},
      {"ORIG 2:280/5.-1", "true"},
      {"ORIG 2:280/*", "true"},
      {"ORIG 2:280/*.1", "true"},
      {"ORIG 2:280/*.2", "false"},
      {"ORIG 2:*", "true"},
      {"ORIG 2:*/5", "false"},
      {"ORIG 2:*/5.1", "true"},
      {"ORIG *", "true"},
      {"ORIG *:280/5.1", "true"},
      {"ORIG 1-3:*", "true"},
      {"ORIG 3-4:*", "false"},
      {"ORIG 2:-100/*", "false"},
      {"ORIG 2:-300/*", "true"},
      {"ORIG 2:280/5-", "false"},
      {"ORIG 2:280/1- ", "false"},
      {"ORIG 2 : 280 / 5.1", "true"},
      {"ORIG 2:280/5 .1", "!Expected token"},
      {"SOURCE 2:280/5.1 AND ORIGIN 2:* AND ORIGINATING *", "true"},
      {"DEST 1:2/3", "true"},
      {"DEST 1:2/3.*", "true"},
      {"DEST *", "true"},
      {"DEST 1:2/4", "false"},
      {"ORIG @me@", "true"},
      {"DEST @ME@", "false"},
      {"ORIG 2:280/300-200", "!Lower Bound exceeds upper bound"},
      {"ORIG 2/280", "!Expected \":\""},
      {"ORIG 2:280:5", "!Expected \"/\""},
      {"ORIG x", "!Expected Digit"},
      {"ORIG 2:280/-x", "!Expected Digit"},
  };
  for (const auto& c : cases) {
    Fixture f;
    EXPECT_EQ(Eval(f.state, &f.area, c.condition), c.expected) << c.condition;
  }
}

TEST(ConditionsTest, ExistsFindsFilesAndDirectories) {
  ScratchDir dir;
  dir.Put("NODE.FLG", "");
  std::filesystem::create_directory(dir / "outbound");
  Fixture f;
  EXPECT_EQ(Eval(f.state, &f.area, "EXISTS \"" + (dir / "*.flg") + "\""), "true");
  EXPECT_EQ(Eval(f.state, &f.area, "EXISTS \"" + (dir / "*.bsy") + "\""), "false");
  EXPECT_EQ(Eval(f.state, &f.area, "EXISTS " + (dir / "OUTBOUND")), "true");
  dir.MakeDir("flags");
  dir.Put("flags/scan.flg", "");
  EXPECT_EQ(Eval(f.state, &f.area, "EXISTS \"" + dir.str() + "\\FLAGS\\*.FLG\""), "true");
  EXPECT_TRUE(EntryExists(Text(dir / "node.flg")));
  EXPECT_FALSE(EntryExists(Text(dir / "none/x")));
}

TEST(ConditionsTest, VariableTerms) {
  Fixture f;
  ::setenv("OSSMEK_RULES_COND_VAR", "Night Shift", 1);
  f.state.MatchedLine = "John Smith";
  EXPECT_EQ(Eval(f.state, &f.area, "$OSSMEK_RULES_COND_VAR CONTAINS night"), "true");
  EXPECT_EQ(Eval(f.state, &f.area, "%LINE == \"john smith\" AND TRUE"), "true");
  EXPECT_EQ(Eval(f.state, nullptr, "NOT $OSSMEK_RULES_COND_VAR = x"), "true");
  ::unsetenv("OSSMEK_RULES_COND_VAR");
}

TEST(ConditionsTest, MessageWordsNeedAMessage) {
  const char* words[] = {"SUBJECT == x", "FROM == x", "TO == x", "MSGID == x", "REPLYTO == x",
                         "KLUDGE PID == x", "ISLOCAL", "ISECHOED", "ISDELETED", "SOURCE *",
                         "ORIG *", "ORIGIN *", "ORIGINATING *", "DEST *"};
  for (const char* condition : words) {
    RunState state;
    const std::string word = std::string(condition).substr(0, std::string(condition).find(' '));
    EXPECT_EQ(Eval(state, nullptr, condition), "!Attempt to test " + word + " with no current message");
  }
  RunState state;
  EXPECT_EQ(Eval(state, nullptr, "TRUE AND NOT FALSE"), "true");
}

TEST(ConditionsTest, DeepNestingEndsWithAnError) {
  Fixture f;
  std::string nots;
  for (int i = 0; i < 10000; ++i) nots += "NOT ";
  EXPECT_EQ(Eval(f.state, &f.area, nots + "TRUE"), "!Rules nested too deeply");
  EXPECT_EQ(Eval(f.state, &f.area, std::string(10000, '(') + "TRUE"), "!Rules nested too deeply");
}

}  // namespace
}  // namespace ossmek
