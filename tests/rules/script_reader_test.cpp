/*
 * Reads short script texts through ScriptReader and checks what comes back, where the cursor stops
 * and how far the line counter moves. Read() is the common path: it runs one operation and folds
 * its result or fatal text into one Outcome, so two reads can be compared as a whole. The counter
 * and the variables live in RunState, which is why a state is made before its reader and outlives
 * it.
 */
#include "rules/script_parser.h"
#include "rules/script_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "area/run_state.h"
#include "rules_fixture.h"

namespace ossmek {
namespace {

using rules_test::FatalOf;

enum class Op { Token, Peek, Number, Value };

struct ReadCase {
  const char* script;
  Op op;
  std::string expected;  // the result, or "!" + fatal text
};

// The result of one read (or "!" + the fatal text), where it left the cursor
// and the line counter.
struct Outcome {
  std::string result;
  std::size_t offset = 0;
  int line = 0;
  bool operator==(const Outcome&) const = default;
};

// Starts the counter at 1, so Outcome::line is 1 plus the line ends counted by this read. Reader
// and result stand outside the lambda: after a fatal, the cursor and counter still tell where
// reading stopped.
Outcome Read(RunState& state, const std::string& script, Op op, bool skipValue = false) {
  state.Script.ScriptLineNumber = 1;
  ScriptReader reader(state, script.c_str());
  std::string result;
  std::string fatal = FatalOf([&] {
    switch (op) {
      case Op::Token: result = reader.ReadToken().str(); break;
      case Op::Peek: result = reader.PeekToken().str(); break;
      case Op::Number: result = std::to_string(reader.ReadNumber()); break;
      case Op::Value:
        // SkipValue yields no text, so result stays empty here and the caller has to allow for
        // that.
        if (skipValue) reader.SkipValue();
        else result = reader.ReadValue().text.str();
        break;
    }
  });
  return {fatal.empty() ? result : fatal, reader.Offset(), state.Script.ScriptLineNumber};
}

Outcome Read(const std::string& script, Op op, bool skipValue = false) {
  RunState state;
  return Read(state, script, op, skipValue);
}

std::string Apply(RunState& state, const std::string& script, Op op) { return Read(state, script, op).result; }

TEST(ScriptReaderTest, TokenClassesAndErrors) {
  // A token needs a character after it: "abc" at the end of the text is fatal for ReadToken, while
  // PeekToken returns ABC. Where no word can start, PeekToken answers with an empty string instead
  // of a fatal. Numbers wrap at 16 bits: 70000 - 65536 = 4464. A doubled quote is no escape, so
  // 'it''s' ends after "it".
  const ReadCase cases[] = {
      {"  abc-d.e_f@1 x", Op::Token, "ABC-D.E_F@1"},
      {"@me@ x", Op::Token, "@ME@"},
      {"\t\r\nstop ", Op::Token, "STOP"},
      {"Word(x", Op::Token, "WORD"},
      {"\xE9t\xE9 x", Op::Token, "!Expected token"},
      {"1ABC ", Op::Token, "!Expected token"},
      {"$NAME ", Op::Token, "!Expected token"},
      {"\"X\" ", Op::Token, "!Expected token"},
      {"abc", Op::Token, "!Unexpected End of file"},
      {"   ", Op::Token, "!Unexpected End of file"},
      {"; only a comment", Op::Token, "!Unexpected End of file"},
      {"; c1\r\n  ; c2\nword ", Op::Token, "WORD"},
      {"1ABC ", Op::Peek, ""},
      {"$NAME ", Op::Peek, ""},
      {"\"X\" ", Op::Peek, ""},
      {"  else x", Op::Peek, "ELSE"},
      {"abc", Op::Peek, "ABC"},
      {"  ; c", Op::Peek, "!Unexpected End of file"},
      {"70000 ", Op::Number, "4464"},
      {" 00042,", Op::Number, "42"},
      {"x1 ", Op::Number, "!Expected Digit"},
      {"-1 ", Op::Number, "!Expected Digit"},
      {"12", Op::Number, "!Unexpected End of file"},
      {"'it''s'", Op::Value, "it"},
      {"hello, world", Op::Value, "hello"},
      {"abc) ", Op::Value, "abc"},
      {"abc] ", Op::Value, "abc"},
      {") ", Op::Value, ""},
      {"\"$5 off\" ", Op::Value, "$5 off"},
      {"\"a ; b 'c'\" ", Op::Value, "a ; b 'c'"},
      {"<a b> ", Op::Value, "a b"},
      {"(a b) ", Op::Value, "a b"},
      {"[a b] ", Op::Value, "a b"},
      {"{a b} ", Op::Value, "a b"},
      {"'a\r\nb' ", Op::Value, "a\r\nb"},
      {"abc", Op::Value, "!Unexpected End of File"},
      {"'abc", Op::Value, "!Unexpected End of File"},
      {"   ", Op::Value, "!Unexpected End of file"},
  };
  for (const ReadCase& c : cases) {
    RunState state;
    EXPECT_EQ(Apply(state, c.script, c.op), c.expected) << "script: " << c.script;
    // Skipping a value ends the same way, at the same place and on the same line.
    const Outcome plain = Read(c.script, c.op);
    if (c.op == Op::Value) {
      Outcome skipped = Read(c.script, c.op, true);
      // A successful skip borrows the plain result, leaving offset and line to be compared; a
      // fatal keeps its own text, which must match too. An empty result is fine here: index 0 of
      // an empty std::string is the null character.
      if (plain.result[0] != '!') skipped.result = plain.result;
      EXPECT_EQ(skipped, plain) << "SkipValue: " << c.script;
    }
  }
}

TEST(ScriptReaderTest, LongWordsAndValuesAreCutButFullyConsumed) {
  RunState state;
  const std::string longWord(300, 'a');
  const std::string script = longWord + " '" + std::string(300, 'v') + "' NEXT ";
  ScriptReader reader(state, script.c_str());
  // Of 300 letters 255 are kept, but the cursor passes the other 45 as well; otherwise ReadValue
  // would start inside the word.
  EXPECT_EQ(reader.ReadToken().str(), std::string(255, 'A'));
  EXPECT_EQ(reader.ReadValue().text.str(), std::string(255, 'v'));
  EXPECT_EQ(reader.ReadToken().str(), "NEXT");
}

// ENDIF leaves "IF x": Expect compares the three letters and looks no further. Text that runs out
// during the match and empty text give differently spelled fatals.
TEST(ScriptReaderTest, ExpectMatchesWithoutRegardToCaseOrWordEnd) {
  struct Case {
    const char* script;
    std::string expected;  // what follows, or "!" + fatal text
  } cases[] = {
      {" end x", " x"},
      {"End x", " x"},
      {"ENDIF x", "IF x"},
      {"EN", "!Unexpected End of File"},
      {"ELSE x", "!Expected \"END\""},
      {"", "!Unexpected End of file"},
  };
  for (const auto& c : cases) {
    RunState state;
    ScriptReader reader(state, c.script);
    std::string fatal = FatalOf([&] { reader.Expect("END"); });
    std::string rest = c.script + reader.Offset();
    EXPECT_EQ(fatal.empty() ? rest : fatal, c.expected) << c.script;
  }
}

TEST(ScriptReaderTest, VariablesComeFromTheRunAndTheEnvironment) {
  RunState state;
  state.Options.CommandTail = "one two";
  state.Script.MatchedLine = "John Smith";
  ::setenv("OSSMEK_RULES_TEST_VAR", "from env", 1);
  ::unsetenv("OSSMEK_RULES_TEST_UNSET");
  // Both $ and % introduce a variable, names ignore case, and an unset one reads as empty instead
  // of failing.
  const struct {
    const char* script;
    const char* expected;
  } cases[] = {
      {"%CMDLINE ", "one two"},
      {"$cmdline ", "one two"},
      {"$LINE ", "John Smith"},
      {"$ossmek_rules_test_var)", "from env"},
      {"%OSSMEK_RULES_TEST_UNSET ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Apply(state, c.script, Op::Value), c.expected) << c.script;
  EXPECT_EQ(LookupVariable(state, "OSSMEK_RULES_TEST_VAR").str(), "from env");

  // A parsed value keeps the variable's name, never its value.
  const std::string script = "$LINE $ossmek_rules_test_var ";
  ScriptReader reader(state, script.c_str());
  const ValueNode first = reader.ReadRawValue();
  const ValueNode second = reader.ReadRawValue();
  for (const char* line : {"first", "second"}) {
    // Both nodes were parsed before this change, so ValueOf returns the new text only if it looks
    // the variable up at each call.
    state.Script.MatchedLine = line;
    ::setenv("OSSMEK_RULES_TEST_VAR", line, 1);
    EXPECT_EQ(ValueOf(state, first).text.str(), line);
    EXPECT_EQ(ValueOf(state, second).text.str(), line);
  }
  ::unsetenv("OSSMEK_RULES_TEST_VAR");
}

TEST(ScriptReaderTest, LineCounting) {
  // The LF is what counts: CR LF adds one line and a lone CR none, so the last case, with two LFs,
  // ends on 1 + 2 = 3.
  struct Case {
    std::string script;  // read: one value, then the word X
    int line;
  } cases[] = {
      {"v \r\n\r\nX ", 3},
      {"v \n\nX ", 3},            // LF-only files count too
      {"v \r\rX ", 1},            // a lone CR does not
      {"v ; note\r\nX ", 2},
      {"v ; note\nX ", 2},
      {"'a\r\nb'\r\nX ", 2},      // line ends inside a quoted value are not counted
      {"v\r\n\n\rX ", 3},
  };
  for (const auto& c : cases) {
   {
    RunState state;
    state.Script.ScriptLineNumber = 1;
    ScriptReader reader(state, c.script.c_str());
    reader.ReadValue();
    // The value stops before the line ends that follow it. Peeking looks past them without
    // counting; ReadToken, which moves the cursor, adds them.
    EXPECT_EQ(reader.PeekToken().str(), "X");
    EXPECT_EQ(state.Script.ScriptLineNumber, 1) << "PeekToken must not count: " << c.script;
    EXPECT_EQ(reader.ReadToken().str(), "X");
    EXPECT_EQ(state.Script.ScriptLineNumber, c.line) << c.script;
   }
  }
}

}  // namespace
}  // namespace ossmek
