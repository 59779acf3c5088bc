/*
 * Rule scripts are run here from text or from a file, and their console output, log entries, error
 * line and recorded state are checked. The Scan and RepeatedRuns helpers set up an in-memory
 * message area, make a message current and then call RunRules, turning both kinds of failure into
 * comparable text. The first half covers blocks, skipped branches, checking without running and
 * command dispatch. The second half runs the same text over several messages, where anything kept
 * from an earlier run must not alter the result. The last tests run script files, which have no
 * current message.
 */
#include "rules/interpreter.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "rules/command_args.h"
#include "rules/rule_context.h"
#include "rules/rules_caches.h"
#include "rules_fixture.h"
#include "support/console_capture.h"
#include "support/memory_area.h"
#include "support/scratch_dir.h"

namespace ossmek {
namespace {

using rules_test::FatalOf;
using testing::ConsoleCapture;
using testing::MemoryArea;
using testing::MemoryBase;
using testing::MemoryMessage;
using testing::ScratchDir;

// One message from Alice, plus the state and log of a run. The area is built from base, so base
// must stay declared before it.
struct Scan {
  std::shared_ptr<MemoryBase> base = std::make_shared<MemoryBase>();
  MemoryArea area{base};
  RunState state;
  std::vector<std::pair<char, std::string>> log;

  Scan() {
    MemoryMessage m;
    m.from = "Alice";
    m.subject = "Hello";
    MemoryArea::Add(*base, m);
    area.SeekFrom(1);
    area.ReadMessage();
    // The callback holds a pointer to this object, so a Scan must stay where it was constructed
    // for as long as its state is used.
    state.LogLine = [this](char prefix, const Text& text) { log.emplace_back(prefix, text.str()); };
  }
  // Console output, or "!" + the fatal text.
  std::string Run(const std::string& script, ConsoleCapture& console) {
    std::string fatal = FatalOf([&] {
      try {
        RunRules(state, &area, "NETMAIL", script);
      } catch (const RunError& failure) {
        // Rethrown as a FatalError so that FatalOf returns it as text too, for example "!Runtime
        // error 3 on /nonexistent-dir/x.lst".
        throw FatalError("Runtime error " + std::to_string(failure.code()) + " on " + failure.file());
      }
    });
    // After a failure just the error is returned; what the script displayed before it is not part
    // of the result.
    return fatal.empty() ? console.Text() : fatal;
  }
};

// A run ends at the first STOP it executes and needs nothing after it, not even the missing END. A
// STOP in a skipped branch does not count, so "IF FALSE THEN DISPLAY a STOP" runs into the end of
// the text. Skipped branches are still read, which is how an unknown operator inside one is
// reported. ENDIF is read as END followed by IF, so two blocks can be joined by it.
TEST(InterpreterTest, BlockStructure) {
  const struct {
    const char* script;
    const char* expected;  // console output, or "!" + fatal text
  } cases[] = {
      {"STOP", ""},
      {"IF TRUE THEN STOP END STOP", ""},
      {"IF TRUE THEN STOP", ""},  // the END after an executed STOP is never read
      {"IF FALSE THEN STOP END DISPLAY x STOP", "x\n"},
      {"IF FALSE THEN DISPLAY a ELSE DISPLAY b END STOP", "b\n"},
      {"IF TRUE THEN DISPLAY a ELSE DISPLAY b END STOP", "a\n"},
      {"IF TRUE THEN IF FALSE THEN DISPLAY a END ELSE DISPLAY b END STOP", ""},
      {"IF FALSE THEN IF TRUE THEN DISPLAY a ELSE DISPLAY b END ELSE DISPLAY c END STOP", "c\n"},
      {"IF TRUE THEN DISPLAY a ENDIF TRUE THEN DISPLAY b END STOP", "a\nb\n"},
      {"if true then display hello end stop", "hello\n"},
      {"IF TRUE THEN DISPLAY a STOP DISPLAY never END STOP", "a\n"},
      {"DISPLAY 'two words' STOP ((( not read", "two words\n"},
      {"DISPLAY \"@FROM@ wrote @SUBJ@\" STOP", "Alice wrote Hello\n"},
      {"END STOP", "!Expected \"Stop\" at end of rule file: Check your if/else/end's"},
      {"ELSE STOP", "!Expected \"Stop\" at end of rule file: Check your if/else/end's"},
      {"DISPLAY x\r\n", "!Unexpected End of file"},
      {"DISPLAY x", "!Unexpected End of File"},  // the text may not end right after a bare value
      {"IF FALSE THEN DISPLAY a STOP\r\n", "!Unexpected End of file"},
      {"IF TRUE THEN DISPLAY a END", "!Unexpected End of file"},
      {"IF TRUE DISPLAY a END STOP", "!Expected \"THEN\""},
      {"IF TRUE THEN DISPLAY a ELSE DISPLAY b STOP", "!Unexpected End of file"},
      {"IF FALSE THEN DISPLAY a ELSE DISPLAY b ELSE STOP", "!Expected \"END\""},
      {"FROB STOP", "!Unknown command - \"FROB\""},
      {"'x' STOP", "!Expected token"},
      {"IF FALSE THEN IF SUBJECT RESEMBLES x THEN STOP END END STOP", "!Unknown text operator RESEMBLES"},
      // Conditions in skipped branches are still evaluated: the missing list stops the run.
      {"IF FALSE THEN IF FROM IN \"/nonexistent-dir/x.lst\" THEN DISPLAY y END END STOP",
       "!Runtime error 3 on /nonexistent-dir/x.lst"},
  };
  for (const auto& c : cases) {
    // Console and scan are new for each case, so no output, stop request or line number carries
    // over to the next one.
    ConsoleCapture console;
    Scan scan;
    EXPECT_EQ(scan.Run(c.script, console), c.expected) << c.script;
  }
}

// Checking goes on past a STOP inside a branch, so BOGUS in the ELSE part is found although a run
// would stop before it. It ends at the outermost STOP, or without one when both branches of an IF
// stop. Text after that point is not read.
TEST(InterpreterTest, CheckReadsEveryBranchToTheOutermostStopAndDoesNothing) {
  const struct {
    const char* script;
    const char* expected;  // "" or "!" + the first error, with its line
  } cases[] = {
      {"STOP", ""},
      {"DISPLAY x DELETEMSG STOP", ""},
      {"IF TRUE THEN STOP ELSE\r\nBOGUS END STOP", "!Unknown command - \"BOGUS\" 2"},
      {"IF TRUE THEN STOP END STOP\r\nanything after the final STOP ((", ""},
      {"IF SUBJECT CONTAINS x THEN STOP ELSE STOP END\r\n; every path stops\r\n", ""},
      {"IF FALSE THEN\r\n  IF TRUE THEN STOP END\r\n  IF SUBJECT RESEMBLES x THEN STOP END\r\nEND\r\nSTOP",
       "!Unknown text operator RESEMBLES 3"},
      {"DISPLAY x", "!Unexpected End of File 1"},
      {"IF TRUE THEN DISPLAY a END\r\nEND STOP",
       "!Expected \"Stop\" at end of rule file: Check your if/else/end's 1"},
  };
  for (const auto& c : cases) {
    ConsoleCapture console;
    Scan scan;
    scan.state.Options.CheckOnly = true;
    std::string result = FatalOf([&] { CheckRules(scan.state, &scan.area, "NETMAIL", c.script); });
    // The line is appended to errors alone, so a script that passes still compares equal to "".
    if (!result.empty()) result += " " + std::to_string(scan.state.Script.ScriptLineNumber);
    EXPECT_EQ(result, c.expected) << c.script;
    EXPECT_EQ(console.Text(), "") << c.script;
    // The DISPLAY and DELETEMSG case makes these checks matter: the commands are read, yet nothing
    // is printed, flagged or written to the base.
    EXPECT_EQ(scan.base->messages.size(), 1u);
    EXPECT_EQ(scan.area.Has(Flag::Deleted), false);
    EXPECT_EQ(scan.base->updates + scan.base->saves, 0);
  }
}

TEST(InterpreterTest, ErrorsCarryTheScriptLine) {
  const struct {
    const char* script;
    int line;
  } cases[] = {
      {"DISPLAY a\r\nDISPLAY b\r\nBOGUS STOP", 3},
      {"DISPLAY a\nDISPLAY b\nBOGUS STOP", 3},
      {"END STOP", 1},
      {"DISPLAY 'a\r\nb'\r\nBOGUS STOP", 2},
      {"DISPLAY a\r\n\r\n; end\r\n", 4},  // the end of the text is met on the last line
      {"IF TRUE THEN DISPLAY a END\n\n", 3},
  };
  for (const auto& c : cases) {
    ConsoleCapture console;
    Scan scan;
    EXPECT_NE(scan.Run(c.script, console), "");
    // The number stays in the state after the failure, so it can be read once Run has returned.
    EXPECT_EQ(scan.state.Script.ScriptLineNumber, c.line) << c.script;
  }
}

TEST(InterpreterTest, EveryRunStartsAfresh) {
  ConsoleCapture console;
  Scan scan;
  // Leftovers of an earlier run. A stop request that survived would end the run before the stray
  // END is met, and a surviving line number would give 41 or more instead of 2.
  scan.state.Script.StopRequested = true;
  scan.state.Script.ScriptLineNumber = 40;
  EXPECT_EQ(scan.Run("\r\nDISPLAY x END STOP", console), "!Expected \"Stop\" at end of rule file: Check your if/else/end's");
  EXPECT_EQ(scan.state.Script.ScriptLineNumber, 2);
}

TEST(InterpreterTest, DisplayWritesConsoleAndLog) {
  ConsoleCapture console;
  Scan scan;
  EXPECT_EQ(scan.Run("DISPLAY 'Seen @from@' IF FALSE THEN DISPLAY hidden END STOP", console), "Seen Alice\n");
  // An assertion that ends the test, because the next line indexes the first entry. One entry also
  // shows that the DISPLAY in the skipped branch was not logged.
  ASSERT_EQ(scan.log.size(), 1u);
  EXPECT_EQ(scan.log[0], (std::pair<char, std::string>(' ', "Seen Alice")));
}

// In a skipped branch the command leaves no trace. When executed it prints a notice and sets
// CurrentMessageDeleted, while the message in the base stays as it was.
TEST(InterpreterTest, DeleteMsgOnlyWhenExecuting) {
  {
    ConsoleCapture console;
    Scan scan;
    EXPECT_EQ(scan.Run("IF FALSE THEN DELETEMSG END STOP", console), "");
    EXPECT_FALSE(scan.base->messages[0].deleted);
    EXPECT_FALSE(scan.state.Script.CurrentMessageDeleted);
  }
  {
    ConsoleCapture console;
    Scan scan;
    EXPECT_EQ(scan.Run("deletemsg STOP", console), "   \xFE Deleting message 1\n");
    // Only recorded: the scan deletes once the run has ended normally.
    EXPECT_FALSE(scan.base->messages[0].deleted);
    EXPECT_TRUE(scan.state.Script.CurrentMessageDeleted);
    EXPECT_TRUE(scan.log.empty());
  }
}

// Counts the attribute queries a script makes.
class SentQueryArea : public MemoryArea {
 public:
  using MemoryArea::MemoryArea;
  bool Has(Flag flag) override {
    // Counting happens before the call is passed on, so the script sees the same answers as with a
    // plain MemoryArea.
    if (flag == Flag::Sent) ++queries;
    return MemoryArea::Has(flag);
  }
  int queries = 0;
};

TEST(InterpreterTest, ConditionsOfSkippedBranchesAreEvaluated) {
  auto base = std::make_shared<MemoryBase>();
  MemoryArea::Add(*base, MemoryMessage{});
  SentQueryArea area(base);
  area.SeekFrom(1);
  area.ReadMessage();
  RunState state;
  ConsoleCapture console;
  RunRules(state, &area, "NETMAIL", "IF FALSE THEN IF ISSENT THEN DISPLAY x END END STOP");
  // Exactly one query shows that the inner condition was evaluated although its result cannot
  // matter. Skipping it would also hide errors such as an unreadable list file.
  EXPECT_EQ(area.queries, 1);
  EXPECT_EQ(console.Text(), "");
}

// The missing message is an error when the command executes, not when it is read, so the first
// script passes with a null area.
TEST(InterpreterTest, DeleteMsgWithoutMessage) {
  ConsoleCapture console;
  RunState state;
  EXPECT_EQ(FatalOf([&] { RunRules(state, nullptr, "", "IF FALSE THEN DELETEMSG END STOP"); }), "");
  EXPECT_EQ(FatalOf([&] { RunRules(state, nullptr, "", "DELETEMSG STOP"); }),
            "!Attempt to Delete with no current message");
}

// A command that reads its word and one value, and records what it saw.
std::vector<std::pair<std::string, bool>> g_fakeCalls;

// Records the value and the tag as "one/NETMAIL", along with whether the command was executed or
// merely passed over.
void FakeCommand(RuleContext& ctx, bool execute) {
  g_fakeCalls.emplace_back(ctx.args->Value().text.str() + "/" + ctx.tag.str(), execute);
}

// pass is called for a command in a skipped branch and run for one that executes. The size test
// keeps a command without arguments from asking for a value it does not have, so such a command
// records nothing.
CommandDef FakeCommandDef(std::string_view word, std::vector<CommandArg::Kind> arguments) {
  CommandDef def;
  def.word = word;
  def.arguments = std::move(arguments);
  def.pass = [](RuleContext& ctx) { if (ctx.args->Node().args.size() == 1) FakeCommand(ctx, false); };
  def.run = [](RuleContext& ctx) { if (ctx.args->Node().args.size() == 1) FakeCommand(ctx, true); };
  return def;
}

TEST(InterpreterTest, CommandTableDispatch) {
  Scan scan;
  RegisterCommand(scan.state, FakeCommandDef("FAKECMD", {CommandArg::Kind::Value}));
  // A command that takes nothing after its word reads the word and goes on.
  RegisterCommand(scan.state, FakeCommandDef("SILENTCMD", {}));
  // The record is global to these tests and must be emptied before the calls are compared.
  g_fakeCalls.clear();
  ConsoleCapture console;
  EXPECT_EQ(scan.Run("FakeCmd one IF FALSE THEN FAKECMD two ELSE FAKECMD three END STOP", console), "");
  // The script writes the word as FakeCmd and FAKECMD, and both reach the same definition. The
  // middle call lies in the skipped branch and is recorded with false.
  const std::vector<std::pair<std::string, bool>> expected = {
      {"one/NETMAIL", true}, {"two/NETMAIL", false}, {"three/NETMAIL", true}};
  EXPECT_EQ(g_fakeCalls, expected);
  EXPECT_EQ(scan.Run("SILENTCMD SILENTCMD STOP", console), "");
  // An unknown word gives a null pointer here and not an error; the fatal "Unknown command" text
  // belongs to running a script.
  EXPECT_EQ(FindCommand(scan.state, "NOSUCHCMD"), nullptr);
}

// Nesting 5000 blocks must end in an ordinary error, while 100 must still work. The exact limit is
// left open. No END is needed because the innermost STOP ends the run.
TEST(InterpreterTest, DeepNestingEndsWithAnError) {
  std::string script;
  for (int i = 0; i < 5000; ++i) script += "IF TRUE THEN ";
  script += "STOP";
  ConsoleCapture console;
  Scan scan;
  EXPECT_EQ(scan.Run(script, console), "!Rules nested too deeply");
  std::string fine;
  for (int i = 0; i < 100; ++i) fine += "IF TRUE THEN ";
  EXPECT_EQ(scan.Run(fine + "STOP", console), "");
}

// A scan: the same text run once per message, on the one area object.
struct RepeatedRuns {
  // The area is built from base, so this order of members matters. Messages get numbers from 1 in
  // the order given.
  std::shared_ptr<MemoryBase> base = std::make_shared<MemoryBase>();
  MemoryArea area{base};
  RunState state;

  explicit RepeatedRuns(const std::vector<MemoryMessage>& messages) {
    for (const MemoryMessage& m : messages) MemoryArea::Add(*base, m);
  }
  // The console output of the run over message `number`, or "!" + the fatal
  // text and " on line " + the line.
  std::string RunOn(std::int32_t number, const std::string& script) {
    ConsoleCapture console;
    // The message must be read before each run, since the script works on the area's current
    // message. Runs may go back to an earlier number.
    area.SeekFrom(number);
    area.ReadMessage();
    std::string fatal = FatalOf([&] {
      try {
        RunRules(state, &area, "NETMAIL", script);
      } catch (const RunError& failure) {
        throw FatalError("Runtime error " + std::to_string(failure.code()) + " on " + failure.file());
      }
    });
    return fatal.empty() ? console.Text() : fatal + " on line " + std::to_string(state.Script.ScriptLineNumber);
  }
};

MemoryMessage Message(const char* from, const char* text) {
  MemoryMessage m;
  m.from = from;
  m.text = text;
  return m;
}

// LINE lives in the run state and outlasts a run: Bob's run first prints "alice" from Alice's
// match, then his own failed list test empties it. The match gives the line as it stands in the
// list, in lower case. Carol has no MSGID because her control line comes after ordinary text.
// Going back to messages 1 and 2 must repeat the first results.
TEST(InterpreterTest, RunsOverSeveralMessagesSeeEachMessage) {
  ScratchDir dir;
  const std::string list = dir.Put("users.lst", "alice\r\n");
  RepeatedRuns runs({Message("Alice", "\x01MSGID: 1:1/1 a\r\x01PID: P1\rHi\r"),
                     Message("Bob", "\x01PID: P2\r\x01MSGID: 2:2/2 b\rHi\r"),
                     Message("Carol", "Hi\r\x01MSGID: 3:3/3 c\r")});
  const std::string script =
      "DISPLAY $LINE\r\n"
      "IF FROM IN '" + list + "' THEN DISPLAY $LINE END\r\n"
      "IF MSGID CONTAINS \":\" OR KLUDGE PID == P2 THEN\r\n"
      "  DISPLAY \"@FROM@ @MSGID@ @KLUDGE[PID]@\"\r\n"
      "ELSE\r\n"
      "  DISPLAY \"none for @FROM@\"\r\n"
      "END\r\n"
      "DISPLAY $LINE STOP\r\n";
  const std::pair<std::int32_t, std::string> expected[] = {
      {1, "\nalice\nAlice 1:1/1 a P1\nalice\n"},
      {2, "alice\nBob 2:2/2 b P2\n\n"},  // LINE from the run before, until the list test
      {3, "\nnone for Carol\n\n"},
      {1, "\nalice\nAlice 1:1/1 a P1\nalice\n"},
      {2, "alice\nBob 2:2/2 b P2\n\n"},
  };
  for (const auto& [number, output] : expected) EXPECT_EQ(runs.RunOn(number, script), output) << number;
}

TEST(InterpreterTest, RepeatedRunsReportErrorsWhereTheyAreMet) {
  RepeatedRuns runs({Message("Alice", ""), Message("Bob", "")});
  // Alice stops in the first block and Bob goes on to the unknown variable, so alternating them
  // shows that neither run affects the other. The unfinished IF at the end is reached by neither.
  const std::string script =
      "IF FROM == Alice THEN\r\n"
      "  STOP\r\n"
      "END\r\n"
      "IF FROM == 'Bob' THEN DISPLAY \"bob\r\n"
      "two\" END\r\n"
      "IF BOGUS THEN STOP END\r\n"
      "IF FALSE THEN ";
  const std::pair<std::int32_t, std::string> expected[] = {
      {1, ""},
      {2, "!Unknown variable - BOGUS on line 5"},  // the line end inside the quoted value is not counted
      {1, ""},
      {2, "!Unknown variable - BOGUS on line 5"},
  };
  for (const auto& [number, output] : expected) EXPECT_EQ(runs.RunOn(number, script), output) << number;

  // An error in a part that a run does not reach is never reported, even
  // after another run read the text before it.
  const std::string late =
      "IF FROM == Bob THEN DISPLAY b\r\nELSE STOP END\r\n\r\n'not a statement STOP";
  EXPECT_EQ(runs.RunOn(1, late), "");
  EXPECT_EQ(runs.RunOn(2, late), "!Expected token on line 4");
  EXPECT_EQ(runs.RunOn(1, late), "");
  // The added line end makes this a different text, so here the error is met on a first reading
  // and not after a run that stopped earlier.
  EXPECT_EQ(runs.RunOn(2, late + "\r\n"), "!Expected token on line 4");
}

// Address patterns in a script may be kept between runs. Results from the repeated text are
// compared with those from a text never seen before, for matches, for misses and for a faulty
// pattern.
TEST(InterpreterTest, KeptAddressPatternsGiveWhatAFreshReadingGives) {
  auto from = [](const char* name, FtnAddress orig) {
    MemoryMessage m = Message(name, "Hi\r");
    m.orig = orig;
    // The destination equals the run's own address set below, so DEST @ME@ is true for all three
    // messages.
    m.dest = FtnAddress{2, 280, 5, 0};
    return m;
  };
  RepeatedRuns runs({from("Alice", {2, 280, 5, 0}), from("Bob", {2, 280, 7, 1}), from("Carol", {3, 633, 1, 0})});
  const std::string script =
      "IF ORIG 2:280/5-6 THEN DISPLAY five END\r\n"
      "IF ORIG 2:280/*.1-9 OR DEST @ME@ THEN DISPLAY \"point or mine\" END\r\n"
      "IF ORIG 1-3:*/*\r\n"
      "  THEN DISPLAY \"zone @ORIG@\" END\r\n"
      "IF FROM <> Carol THEN STOP END\r\n"
      "IF ORIG 3:633/x THEN DISPLAY never END\r\n"  // reached by Carol only: an error every time
      "STOP\r\n";
  runs.state.Addresses.entries = {{2, 280, 5, 0}};
  // A text read for the first time keeps nothing yet: each differs by a comment.
  int fresh = 0;
  // The number goes into a comment after the final STOP, so each text is new while its statements
  // and their line numbers stay the same.
  auto freshly = [&](std::int32_t number) { return runs.RunOn(number, script + "; " + std::to_string(++fresh)); };
  for (int round = 0; round < 3; ++round) {
    for (std::int32_t number : {1, 2, 3}) {
      const std::string expected = freshly(number);
      EXPECT_EQ(runs.RunOn(number, script), expected) << round << "/" << number;
    }
  }
  // The loop proves only that both readings agree, so the actual output is also fixed here. Alice
  // matches node 5, her destination matches @ME@, and zone 2 lies within 1-3.
  EXPECT_EQ(freshly(1), "five\npoint or mine\nzone 2:280/5\n");
  EXPECT_EQ(runs.RunOn(3, script), "!Expected Digit on line 6") << "the faulty pattern is reported on every run";
}

// Kept scripts must be recognised by their bytes. Matching on buffer address and length would run
// the old text and print "aaa" again after the edit.
TEST(InterpreterTest, ChangedScriptTextIsReadAfresh) {
  RepeatedRuns runs({Message("Alice", "")});
  std::string script = "DISPLAY aaa STOP";
  EXPECT_EQ(runs.RunOn(1, script), "aaa\n");
  script[8] = 'b';  // the same buffer and length, other bytes
  EXPECT_EQ(runs.RunOn(1, script), "baa\n");
  for (int i = 0; i < 6; ++i) {  // more texts in turn than are kept
    const std::string other = "DISPLAY t" + std::to_string(i) + " STOP";
    EXPECT_EQ(runs.RunOn(1, other), "t" + std::to_string(i) + "\n");
    EXPECT_EQ(runs.RunOn(1, script), "baa\n");
  }
}

TEST(ExecFileTest, RunsTheFileWithoutMessage) {
  ScratchDir dir;
  const std::string name = dir.Put("daily.ex", "; nightly\r\nDISPLAY 'Tag [@AREATAG@]'\r\nSTOP\r\n");
  ConsoleCapture console;
  RunState state;
  std::vector<std::string> log;
  state.LogLine = [&](char prefix, const Text& text) { log.push_back(std::string(1, prefix) + text.str()); };
  RunExecFile(state, Text(name));
  // The tag is empty in a file run, hence "Tag []". The notice about the file goes to the console
  // with a leading mark and to the log without it.
  EXPECT_EQ(console.Text(), "   \xFE" " Executing file: " + name + "\nTag []\n");
  EXPECT_EQ(log, (std::vector<std::string>{" Executing file: " + name, " Tag []"}));
  // The number is 0 after the run, although the file itself has three lines.
  EXPECT_EQ(state.Script.ScriptLineNumber, 0);
}

TEST(ExecFileTest, LargeFilesAreReadWhole) {
  ScratchDir dir;
  std::string content;
  while (content.size() < 70000) content += "; padding padding padding padding padding padding\r\n";
  // The one DISPLAY stands after more than 70,000 bytes of comments, so its output shows that the
  // end of the file was read.
  content += "DISPLAY end STOP";
  const std::string name = dir.Put("big.ex", content);
  ConsoleCapture console;
  RunState state;
  RunExecFile(state, Text(name));
  EXPECT_NE(console.Text().find("\nend\n"), std::string::npos);
}

TEST(ExecFileTest, Failures) {
  ScratchDir dir;
  const std::string missing = dir / "missing.ex";
  const std::string subject = dir.Put("subject.ex", "IF SUBJECT CONTAINS x THEN STOP END STOP");
  ConsoleCapture console;
  RunState state;
  EXPECT_EQ(FatalOf([&] { RunExecFile(state, Text(missing)); }), "!Unable to find Exec file: " + missing);
  // A directory exists but cannot be read as a script, so it gives "open" where a missing name, or
  // a name in a missing directory, gives "find".
  EXPECT_EQ(FatalOf([&] { RunExecFile(state, Text(dir.str())); }), "!Unable to open Exec file: " + dir.str());
  const std::string inMissingDir = dir / "nodir/x.ex";
  EXPECT_EQ(FatalOf([&] { RunExecFile(state, Text(inMissingDir)); }), "!Unable to find Exec file: " + inMissingDir);
  // Opens, then fails at the first read (EIO).
  EXPECT_EQ(FatalOf([&] { RunExecFile(state, Text("/proc/self/mem")); }), "!Error while reading Exec file");
  // The file is found and read; the failure comes from the condition, because a file run has no
  // message to test.
  EXPECT_EQ(FatalOf([&] { RunExecFile(state, Text(subject)); }),
            "!Attempt to test SUBJECT with no current message");
}

TEST(ExecFileTest, KeywordHonoursTheSwitch) {
  ScratchDir dir;
  ConsoleCapture console;
  RunState state;
  state.Options.ExecEnabled = false;
  // With the switch off, not even the missing file is noticed. The same call fails once the switch
  // is on, which shows that the switch alone made the difference.
  EXPECT_EQ(FatalOf([&] { ExecKeyword(state, Text(dir / "missing.ex")); }), "");
  EXPECT_EQ(console.Text(), "");
  state.Options.ExecEnabled = true;
  EXPECT_NE(FatalOf([&] { ExecKeyword(state, Text(dir / "missing.ex")); }), "");
}

}  // namespace
}  // namespace ossmek
