#include "rules/script_parser.h"

#include <gtest/gtest.h>

#include <string>

#include "rules/interpreter.h"
#include "rules/rules_caches.h"
#include "rules_fixture.h"
#include "support/console_capture.h"
#include "support/memory_area.h"

namespace ossmek {
namespace {

using rules_test::FatalOf;
using testing::ConsoleCapture;
using testing::MemoryArea;
using testing::MemoryBase;
using testing::MemoryMessage;

// A scan runs the same text for every message: it is parsed once.
TEST(ScriptParserTest, AScriptTextIsParsedOncePerRunState) {
  RunState state;
  ConsoleCapture console;
  const std::string rules = "IF TRUE THEN DISPLAY \"@IF[AREA == 'ECHO',yes,no]@\" END STOP";
  for (int run = 0; run < 3; ++run) ASSERT_EQ(FatalOf([&] { RunRules(state, nullptr, "ECHO", rules); }), "");
  ASSERT_EQ(CachesOf(state).parsedScripts.size(), 1u);
  EXPECT_EQ(console.Text(), "yes\nyes\nyes\n");
  // The DISPLAY's value holds its expandable read: the IF with its condition.
  const Statement& display = CachesOf(state).parsedScripts[0]->body.statements.at(0).thenBlock->statements.at(0);
  ASSERT_EQ(display.kind, Statement::Kind::Display);
  ASSERT_TRUE(display.value.expandable);
  const ExpandPiece& piece = display.value.expandable->pieces.at(0);
  EXPECT_EQ(piece.kind, ExpandPiece::Kind::If);
  ASSERT_TRUE(piece.condition);
  EXPECT_EQ(piece.condition->parts.at(0).term.kind, TermKind::Area);
}

// A fault is kept where it was met: a run meets it there, on its line, also
// in a branch it does not take, and never after a STOP it executes first.
TEST(ScriptParserTest, AFaultIsRaisedWhereReadingWouldHaveMetIt) {
  const struct {
    const char* script;
    const char* expected;  // "" or "!" + fatal text + " on line " + line
  } cases[] = {
      {"IF FALSE THEN\r\n  FROBNICATE\r\nEND STOP", "!Unknown command - \"FROBNICATE\" on line 2"},
      {"IF TRUE THEN STOP END\r\nFROBNICATE STOP", ""},
      {"STOP\r\nanything at all (", ""},
      {"IF FALSE THEN STOP\r\n\r\n", "!Unexpected End of file on line 3"},
      {"IF TRUE THEN STOP", ""},  // the STOP runs; the text ends after it
      {"DISPLAY \"a\"\r\nIF FALSE THEN DISPLAY \"@FOO[1]@\" END STOP", ""},  // never expanded
      {"DISPLAY \"a\"\r\nDISPLAY \"@FOO[1]@\" STOP", "!Unknown function on line 2"},
      {"END STOP", "!Expected \"Stop\" at end of rule file: Check your if/else/end's on line 1"},
  };
  for (const auto& c : cases) {
    RunState state;
    ConsoleCapture console;
    std::string fatal = FatalOf([&] { RunRules(state, nullptr, "", c.script); });
    if (!fatal.empty()) fatal += " on line " + std::to_string(state.Script.ScriptLineNumber);
    EXPECT_EQ(fatal, c.expected) << c.script;
  }
}

// A fault inside a condition is met after the terms before it: their faults
// and what they set ($LINE) come first.
TEST(ScriptParserTest, TermsBeforeAFaultAreEvaluatedFirst) {
  RunState state;
  ConsoleCapture console;
  EXPECT_EQ(FatalOf([&] { RunRules(state, nullptr, "", "IF FROM == \"x\" ANDD THEN STOP END STOP"); }),
            "!Attempt to test FROM with no current message");
  auto base = std::make_shared<MemoryBase>();
  MemoryArea area{base};
  MemoryArea::Add(*base, MemoryMessage{});
  area.SeekFrom(1);
  area.ReadMessage();
  EXPECT_EQ(FatalOf([&] { RunRules(state, &area, "", "IF FROM == \"x\" ANDD THEN STOP END STOP"); }),
            "!Expected \"THEN\"");
}

}  // namespace
}  // namespace ossmek
