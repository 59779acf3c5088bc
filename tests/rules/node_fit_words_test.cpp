// The words that fit a script to the node it runs on: the nodelist tests
// (ORIG/DEST IN NODELIST, @SYSOPOF[...]@), the calendar tests, and the word
// and pattern lists of CONTAINSANY and MATCHESANY.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "area/nodelist_index.h"
#include "area/nodelist_reader.h"
#include "rules/conditions.h"
#include "rules/expander.h"
#include "rules/interpreter.h"
#include "rules/script_parser.h"
#include "rules_fixture.h"
#include "support/console_capture.h"
#include "support/fixed_clock.h"
#include "support/memory_area.h"
#include "support/scratch_dir.h"

namespace ossmek {
namespace {

using rules_test::FatalOf;
using testing::MemoryArea;
using testing::MemoryBase;
using testing::MemoryMessage;

// Lines without a leading keyword, such as the one for 960, are plain nodes. Zone and net come
// from the Zone and Host lines above, so 960 stands for 2:5020/960, and the Point line after Pvt
// 963 is 2:5020/963.1. That entry's sysop name holds a control character for the SYSOPOF test to
// meet.
constexpr const char* kNodelist =
    "Zone,2,Europe,Here,Zone_Two,1,300\r\n"
    "Host,5020,Moscow,Here,Host_Sysop,1,300\r\n"
    ",960,Up_Node,Here,Ivan_Petrov,1,300\r\n"
    "Down,961,Gone,Here,Down_Sysop,1,300\r\n"
    "Hold,962,Away,Here,Hold_Sysop,1,300\r\n"
    "Pvt,963,Private,Here,Pvt_Sysop,-Unpublished-,300\r\n"
    "Point,1,P,Here,Point\x07Sysop,1,300\r\n";

// The tests share one run state and one current message. Message() swaps the message while the
// state stays, so whatever an Eval() leaves in the state is still there for the next one in the
// same test.
class NodeFitWords : public ::testing::Test {
 protected:
  // The run's own address 2:5020/5 supplies zone and net where a script gives only a node number.
  // The starting message goes from 960, which is listed and up, to 961, which is listed as Down,
  // so ORIG and DEST give opposite answers until a test sets its own message.
  void SetUp() override {
    state.Addresses.entries = {{2, 5020, 5, 0}};
    AreaEntry echo;
    echo.tag = "ECHO";
    echo.flags = kKindEcho;
    state.Areas = {echo};
    NodelistReading reading = ReadStLouisNodelist(kNodelist);
    state.Nodelists.Add(std::make_shared<const NodelistIndex>(NodelistIndex::Build(reading.entries, {})));
    Message({2, 5020, 960, 0}, {2, 5020, 961, 0});
  }

  // Builds a new base and area holding just this message, then reads it so that it is the current
  // one. The old area is destroyed here; Eval() and Expanded() ask for area.get() at each call and
  // so pick up the new one.
  void Message(FtnAddress orig, FtnAddress dest, std::string subject = "Hello", std::string text = "Hi\r") {
    MemoryMessage m;
    m.from = "Alice";
    m.to = "Bob";
    m.subject = std::move(subject);
    m.orig = orig;
    m.dest = dest;
    m.text = std::move(text);
    base = std::make_shared<MemoryBase>();
    MemoryArea::Add(*base, m);
    area = std::make_unique<MemoryArea>(base);
    area->SeekFrom(1);
    area->ReadMessage();
  }

  // "true", "false" or "!" + the fatal text.
  std::string Eval(const std::string& condition) {
    // THEN is the word that ends a condition in a script, so the parser stops where it would in a
    // real IF.
    const std::string script = condition + " THEN ";
    ScriptReader reader(state, script.c_str());
    // After area.reset() this pointer is null, which is how the tests evaluate a condition with no
    // current message.
    RuleContext ctx{state, area.get(), Text("ECHO")};
    bool result = false;
    const std::string fatal = FatalOf([&] {
      result = EvaluateCondition(ctx, ParseCondition(reader, true));
      // Without this check a condition understood only in part would still give a plausible true
      // or false. It comes after parsing and evaluation, so a fatal error from either of those is
      // the one returned.
      if (reader.ReadToken() != "THEN") throw FatalError("condition not fully read");
    });
    return fatal.empty() ? (result ? "true" : "false") : fatal;
  }

  // Returns the expanded text, or the fatal text with its leading "!", so both outcomes can be
  // compared as strings.
  std::string Expanded(const std::string& text) {
    std::string result;
    const std::string fatal = FatalOf([&] { result = Expand(state, Text(text), "ECHO", area.get()).str(); });
    return fatal.empty() ? result : fatal;
  }

  void WriteFile(const std::string& name, const std::string& content) { dir.Put(name, content); }

  RunState state;
  std::shared_ptr<MemoryBase> base;
  std::unique_ptr<MemoryArea> area;
  testing::ScratchDir dir;
};

TEST_F(NodeFitWords, InNodelistIsListedAndNotDown) {
  const struct {
    FtnAddress address;
    bool listedUp;
  } cases[] = {
      {{2, 5020, 960, 0}, true},   // a plain node
      {{2, 5020, 960, 7}, true},   // a point: its boss counts
      {{2, 5020, 961, 0}, false},  // Down
      {{2, 5020, 962, 0}, true},   // Hold is still listed
      {{2, 5020, 963, 0}, true},   // Pvt
      {{2, 5020, 0, 0}, true},     // the host itself
      {{2, 5020, 999, 0}, false},  // not listed
      {{1, 5020, 960, 0}, false},  // another zone
  };
  for (const auto& c : cases) {
    // Both ends get the same address, so ORIG and DEST must give the same answer for each row.
    Message(c.address, c.address);
    const std::string expected = c.listedUp ? "true" : "false";
    EXPECT_EQ(Eval("ORIG IN NODELIST"), expected) << FormatAddress(c.address).str();
    EXPECT_EQ(Eval("DEST IN NODELIST"), expected) << FormatAddress(c.address).str();
    // The lower-case spelling also shows that the words are read without regard to case.
    EXPECT_EQ(Eval("NOT dest in nodelist"), c.listedUp ? "false" : "true");
  }
}

TEST_F(NodeFitWords, InNodelistReadsWholeAndOnlyThat) {
  // DEST must be left over as the start of the next test. If IN NODELIST took one word too many or
  // too few, the second half would not parse.
  EXPECT_EQ(Eval("ORIG IN NODELIST AND DEST 2:5020/961"), "true");
  EXPECT_EQ(Eval("ORIG IN NODES"), "!Expected NODELIST after IN");
  // With no NODELIST line every node would be unlisted: the test is refused.
  state.Nodelists = NodelistSet{};
  EXPECT_EQ(Eval("ORIG IN NODELIST"), "!No NODELIST line for IN NODELIST");
  // The refusal comes even though FALSE on the left already settles the AND.
  EXPECT_EQ(Eval("FALSE AND NOT DEST IN NODELIST"), "!No NODELIST line for IN NODELIST");
}

TEST_F(NodeFitWords, SysopOfNamesTheListedSysop) {
  EXPECT_EQ(Expanded("@SYSOPOF[2:5020/960]@"), "Ivan Petrov");
  // The inner @ORIG@ is expanded first, giving 2:5020/960, and only then is the sysop looked up.
  EXPECT_EQ(Expanded("Dear @SYSOPOF[@ORIG@]@,"), "Dear Ivan Petrov,");
  EXPECT_EQ(Expanded("@sysopof[@DEST@]@"), "Down Sysop");  // Down is listed all the same
  // The outer brackets belong to the text and make an empty result visible.
  EXPECT_EQ(Expanded("[@SYSOPOF[2:5020/999]@]"), "[]");     // not listed
  EXPECT_EQ(Expanded("[@SYSOPOF[no address]@]"), "[]");
  // With the primary address 2:5020/5, a bare 963 becomes 2:5020/963.
  EXPECT_EQ(Expanded("@SYSOPOF[963]@"), "Pvt Sysop");  // the rest from the primary address
  // The list's control characters never reach the text.
  EXPECT_EQ(Expanded("@SYSOPOF[2:5020/963.1]@"), "Point Sysop");
  EXPECT_EQ(Expanded("@SYSOPOF[2:5020/960"), "!Unexpected End of File");
}

TEST_F(NodeFitWords, CalendarTestsReadTheRunsLocalTime) {
  // Sunday 3 January 2027, 23:59:58.
  testing::FixedClock sunday(LocalTime{2027, 1, 3, 23, 59, 58, 0});
  // WEEKDAY counts Monday as 1 and Sunday as 7; a single = compares just as == does.
  EXPECT_EQ(Eval("WEEKDAY == 7 AND MONTHDAY = 3 AND MONTH == 1 AND HOUR == 23"), "true");
  // Each part misses by the smallest step, as in 7 < 7 or 23 >= 24, so one wrong boundary would
  // turn the whole OR true.
  EXPECT_EQ(Eval("WEEKDAY < 7 OR MONTHDAY <> 3 OR MONTH > 1 OR HOUR >= 24"), "false");
  {
    // The clock has passed midnight: the run still has its Sunday.
    testing::FixedClock monday(LocalTime{2027, 1, 4, 0, 0, 1, 1});
    // The first Eval() fixed the time in the run state, so the newer clock is not consulted.
    EXPECT_EQ(Eval("WEEKDAY == 7"), "true");
  }
  // This state is created while Sunday's clock is still in force, yet gives Monday below: the time
  // is taken at the first calendar test, not at construction. Moving it in also drops the
  // addresses, areas and nodelists from SetUp, which these tests do not use.
  RunState next;
  testing::FixedClock monday(LocalTime{2027, 1, 4, 0, 0, 1, 1});
  state = std::move(next);
  EXPECT_EQ(Eval("WEEKDAY == 1 AND HOUR == 0 AND MONTHDAY == 4"), "true");
  // They need no message.
  area.reset();
  EXPECT_EQ(Eval("WEEKDAY == 1"), "true");
  EXPECT_EQ(Eval("WEEKDAY"), "!Expected operator");
}

TEST_F(NodeFitWords, RankNeedsAMessage) {
  area.reset();
  EXPECT_EQ(Eval("RANK > 5"), "!Attempt to test RANK with no current message");
}

TEST_F(NodeFitWords, ContainsAnyFindsAnyLineFolded) {
  // The file starts with a UTF-8 byte order mark. Left in place it would become part of the first
  // word, and viagra would never be found.
  WriteFile("bad.lst", "\xEF\xBB\xBFviagra\r\n\r\ncheap pills\r\nSCHÖN\r\n");
  const std::string list = "\"" + (dir / "bad.lst") + "\"";
  const struct {
    const char* subject;
    const char* text;
    const char* condition;
    bool expected;
  } cases[] = {
      {"Buy VIAGRA now", "Hi\r", "SUBJECT CONTAINSANY", true},
      {"Buy viagr a", "Hi\r", "SUBJECT CONTAINSANY", false},
      {"Hello", "only\rCheap Pills here\r", "TEXT CONTAINSANY", true},
      {"Hello", "only\rcheap\rpills\r", "TEXT CONTAINSANY", false},  // no line holds it whole
      {"sehr schön", "\x01" "CHRS: UTF-8 4\rHi\r", "SUBJECT CONTAINSANY", true},  // decoded, folded
      {"Hello", "\x01" "CHRS: UTF-8 4\rso SCHÖN\r", "TEXT CONTAINSANY", true},
      {"Hello", "Hi\r", "FROM CONTAINSANY", false},
      {"Hello", "Hi\r", "NOT SUBJECT CONTAINSANY", true},
  };
  for (const auto& c : cases) {
    Message({2, 5020, 960, 0}, {2, 5020, 961, 0}, c.subject, c.text);
    EXPECT_EQ(Eval(std::string(c.condition) + " " + list), c.expected ? "true" : "false") << c.subject;
  }
  // A blank line is no word: it would be found in every field.
  Message({2, 5020, 960, 0}, {2, 5020, 961, 0}, "nothing bad");
  // The subject holds none of the three words, so only an empty word could make this true.
  EXPECT_EQ(Eval("SUBJECT CONTAINSANY " + list), "false");
}

TEST_F(NodeFitWords, ContainsAnyTakesTheLinesLiterally) {
  WriteFile("words.lst", "a.c\r\n(x\r\n");
  const std::string list = "\"" + (dir / "words.lst") + "\"";
  Message({2, 5020, 960, 0}, {2, 5020, 961, 0}, "abc");
  // Read as a pattern, a.c would match abc, and (x would be a fatal error.
  EXPECT_EQ(Eval("SUBJECT CONTAINSANY " + list), "false");
  Message({2, 5020, 960, 0}, {2, 5020, 961, 0}, "A.C and (X");
  EXPECT_EQ(Eval("SUBJECT CONTAINSANY " + list), "true");
}

TEST_F(NodeFitWords, MatchesAnyTakesEachLineAsAPattern) {
  WriteFile("patterns.lst", "^re: *re:\r\nfree [0-9]+ \r\n");
  const std::string list = "\"" + (dir / "patterns.lst") + "\"";
  const struct {
    const char* subject;
    bool expected;
  } cases[] = {{"RE: re: modems", true}, {"get FREE 100 coins", true}, {"free coins", false}, {"x re: re:", false}};
  // The first pattern is anchored, so "x re: re:" fails although the words are there; "free coins"
  // fails for want of a digit. Upper and lower case are treated alike.
  for (const auto& c : cases) {
    Message({2, 5020, 960, 0}, {2, 5020, 961, 0}, c.subject);
    EXPECT_EQ(Eval("SUBJECT MATCHESANY " + list), c.expected ? "true" : "false") << c.subject;
  }
  Message({2, 5020, 960, 0}, {2, 5020, 961, 0}, "x", "one\rwin free 5 days\r");
  // Only the second line of the text matches, so the patterns are tried on each line and not just
  // the first.
  EXPECT_EQ(Eval("TEXT MATCHESANY " + list), "true");
}

TEST_F(NodeFitWords, ABadPatternIsReportedWithItsFileAndLine) {
  WriteFile("patterns.lst", "fine\r\nalso fine\r\n(unclosed\r\n");
  const std::string name = (dir / "patterns.lst");
  EXPECT_EQ(Eval("SUBJECT MATCHESANY \"" + name + "\""),
            "!Bad pattern in " + name + " line 3: missing ): (unclosed");
}

TEST_F(NodeFitWords, AListIsReadAgainOnlyAfterItChanged) {
  const std::string name = (dir / "bad.lst");
  WriteFile("bad.lst", "spam\r\n");
  Message({2, 5020, 960, 0}, {2, 5020, 961, 0}, "more eggs");
  // Eval() evaluates a condition without going through RunRules, so the test moves the run count
  // itself to mark a new run.
  ++state.Script.RulesRuns;
  EXPECT_EQ(Eval("SUBJECT CONTAINSANY \"" + name + "\""), "false");
  // The file grows from 6 to 12 bytes, so it differs in size even if both writes get the same file
  // time.
  WriteFile("bad.lst", "spam\r\neggs\r\n");
  ++state.Script.RulesRuns;
  EXPECT_EQ(Eval("SUBJECT CONTAINSANY \"" + name + "\""), "true");
}

// A list that cannot be read stops the run at its test, as an IN list
// does: taken as empty, NOT ... CONTAINSANY would pass every message. A check
// warns once and reads on.
TEST_F(NodeFitWords, AMissingListStopsTheRunAndACheckWarnsOnce) {
  testing::ConsoleCapture console;
  const std::string name = (dir / "none.lst");
  for (const std::string& test : {"NOT SUBJECT CONTAINSANY \"" + name + "\"", "NOT TEXT MATCHESANY \"" + name + "\""}) {
    // FatalOf catches only FatalError, so a RunError passes through Eval() and has to be caught
    // here. Reaching ADD_FAILURE means the missing list was let through.
    try {
      Eval(test);
      ADD_FAILURE() << test << " ran on";
    } catch (const RunError& failure) {
      EXPECT_EQ(failure.code(), 2) << test;
    }
  }
  state.Options.CheckOnly = true;
  // In a check a missing list matches nothing, so both sides are false here and the NOT below is
  // true.
  EXPECT_EQ(Eval("SUBJECT CONTAINSANY \"" + name + "\" OR TEXT MATCHESANY \"" + name + "\""), "false");
  EXPECT_EQ(Eval("NOT SUBJECT MATCHESANY \"" + name + "\""), "true");
  // Three tests with two operators name the same file, yet the whole captured text is one warning.
  EXPECT_EQ(console.Text(), "WARNING: List file " + name + " not found\n");
}

// --check walks the lists too: a bad pattern is found with its file and
// line, though the blank message has no text line to test.
TEST_F(NodeFitWords, CheckReadsTheLists) {
  WriteFile("patterns.lst", "[z-a]\r\n");
  const std::string name = (dir / "patterns.lst");
  state.Options.CheckOnly = true;
  const std::string script = "IF TEXT MATCHESANY \"" + name + "\" THEN DELETEMSG END STOP";
  testing::MemoryArea blank(std::make_shared<MemoryBase>());
  const std::string fatal = FatalOf([&] { CheckRules(state, &blank, Text("ECHO"), script + '\0'); });
  // Compares only the start of the text, since what follows is the reason for refusing the
  // pattern.
  EXPECT_EQ(fatal.rfind("!Bad pattern in " + name + " line 1: ", 0), 0u) << fatal;
}

TEST_F(NodeFitWords, UnknownWordsSuggestTheNewOnes) {
  EXPECT_EQ(Eval("WEEKDAI == 1"), "!Unknown variable - WEEKDAI");
  // The hint travels in the report and not in the fatal text, so each is checked on its own.
  EXPECT_EQ(state.Report.FailureReason, "did you mean WEEKDAY?");
  EXPECT_EQ(Eval("SUBJECT CONTAINSANI x"), "!Unknown text operator CONTAINSANI");
  EXPECT_EQ(state.Report.FailureReason, "did you mean CONTAINSANY?");
  // Emptied so that the next hint can only come from the expansion.
  state.Report.FailureReason.clear();
  EXPECT_EQ(Expanded("@SYSOPF[2:5020/960]@"), "!Unknown function");
  EXPECT_EQ(state.Report.FailureReason, "did you mean SYSOPOF?");
}

}  // namespace
}  // namespace ossmek
