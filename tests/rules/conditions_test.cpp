/*
 * Runs script conditions as text against one in-memory message and compares the outcome, or the
 * fatal error, with a table. Eval parses and evaluates a condition in one go, and Fixture supplies
 * the message, our addresses and the area list that conditions look things up in. The tables build
 * a new Fixture for each row, so no row sees what another changed. Tests that alter the stored
 * message seek and read it again before they evaluate, and tests of age or date macros fix the
 * clock first.
 */
#include "rules/conditions.h"
#include "rules/script_parser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "rules/message_facts.h"
#include "rules/rules_caches.h"
#include "rules_fixture.h"
#include "support/console_capture.h"
#include "support/fixed_clock.h"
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
  // The tag travels beside the area and need not name it, so a test can choose the area kind or
  // the AREA value without building another area. The area may be null, for a run with no current
  // message.
  RuleContext ctx{state, area, tag};
  bool result = false;
  // Parsing and evaluation share one guarded call, so an error raised by either comes back in the
  // same form and the tables need not tell them apart.
  std::string fatal = FatalOf([&] {
    result = EvaluateCondition(ctx, ParseCondition(reader, true));
    // Without this check a condition that was read only in part could still give the expected
    // truth value. "ORIG 2:280/5 .1" is such a case: the pattern ends at the blank and the rest
    // must not pass unnoticed.
    if (reader.ReadToken() != "THEN") throw FatalError("condition not fully read");
  });
  if (!fatal.empty()) return fatal;
  return result ? "true" : "false";
}

// One message from 2:280/5.1 to 1:2/3, already read as the current one. The base is declared
// before the area because the area is built from it. The default attribute 0x0100 is the bit
// ISLOCAL tests, which the grammar table relies on.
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
    // The sender's address is the second of our two, so "ORIG @me@" holds only if the whole list
    // is searched. The addressee 1:2/3 is in neither entry, which makes "DEST @ME@" false.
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

// AND and OR have equal rank and are taken from left to right: "TRUE OR FALSE AND FALSE" is (TRUE
// OR FALSE) AND FALSE, hence false, while brackets around the AND make it true. NOT takes just the
// term after it, so "NOT TRUE AND FALSE" is false where "NOT (TRUE AND FALSE)" is true. Words and
// text comparisons ignore case.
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
  EXPECT_EQ(Eval(f.state, &f.area, "FALSE AND SUBJECT RESEMBLES x"), "!Unknown text operator RESEMBLES");
  // The range 9-1 is refused although TRUE OR has settled the result, so a mistake in a script
  // shows up whatever the message holds.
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
    // First the tested bit stands alone, then every bit but that one is set. For ISCRASH these are
    // 0x0002 and 0xFFFD, so a word that looked at a wrong or an extra bit would fail one of the
    // two. The cast is needed because ~ works on an int.
    Fixture with(c.bit);
    EXPECT_EQ(Eval(with.state, &with.area, c.word), "true") << c.word;
    Fixture without(static_cast<std::uint16_t>(~c.bit));
    EXPECT_EQ(Eval(without.state, &without.area, c.word), "false") << c.word;
  }
  // These two words follow the state kept by the area, not the attribute bits, so the test changes
  // it through the area. The deleted message stays current and can still be tested.
  Fixture f;
  EXPECT_EQ(Eval(f.state, &f.area, "ISDELETED OR ISECHOED"), "false");
  f.area.Set(Flag::Echoed, true);
  EXPECT_EQ(Eval(f.state, &f.area, "ISECHOED"), "true");
  ASSERT_EQ(f.area.DeleteMessage(), 0);
  EXPECT_EQ(Eval(f.state, &f.area, "ISDELETED"), "true");
}

// The kind comes from the entry in state.Areas that has the tag given to Eval. The same message is
// therefore echomail under one tag and netmail under another; the tag's case does not matter, and
// a tag with no entry is a fatal error.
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
  // The names on disk and in the conditions differ in case on purpose: matching ignores it, for
  // files, for directories and for each directory on the way. Backslashes work as separators too.
  EXPECT_EQ(Eval(f.state, &f.area, "EXISTS \"" + (dir / "*.flg") + "\""), "true");
  EXPECT_EQ(Eval(f.state, &f.area, "EXISTS \"" + (dir / "*.bsy") + "\""), "false");
  EXPECT_EQ(Eval(f.state, &f.area, "EXISTS " + (dir / "OUTBOUND")), "true");
  dir.MakeDir("flags");
  dir.Put("flags/scan.flg", "");
  EXPECT_EQ(Eval(f.state, &f.area, "EXISTS \"" + dir.str() + "\\FLAGS\\*.FLG\""), "true");
  EXPECT_TRUE(EntryExists(Text(dir / "node.flg")));
  // A directory that is not there counts as "not found" and raises no error.
  EXPECT_FALSE(EntryExists(Text(dir / "none/x")));
}

TEST(ConditionsTest, VariableTerms) {
  Fixture f;
  ::setenv("OSSMEK_RULES_COND_VAR", "Night Shift", 1);
  // %LINE gives this text. Both it and the environment value contain a blank and are still
  // compared as one operand.
  f.state.Script.MatchedLine = "John Smith";
  EXPECT_EQ(Eval(f.state, &f.area, "$OSSMEK_RULES_COND_VAR CONTAINS night"), "true");
  EXPECT_EQ(Eval(f.state, &f.area, "%LINE == \"john smith\" AND TRUE"), "true");
  // NOT applies to the whole comparison: "Night Shift" = x is false, so the result is true. The
  // area is null because a variable needs no message.
  EXPECT_EQ(Eval(f.state, nullptr, "NOT $OSSMEK_RULES_COND_VAR = x"), "true");
  ::unsetenv("OSSMEK_RULES_COND_VAR");
}

TEST(ConditionsTest, MessageWordsNeedAMessage) {
  const char* words[] = {"SUBJECT == x", "FROM == x", "TO == x", "MSGID == x", "REPLYTO == x",
                         "KLUDGE PID == x", "ISLOCAL", "ISECHOED", "ISDELETED", "SOURCE *",
                         "ORIG *", "ORIGIN *", "ORIGINATING *", "DEST *"};
  for (const char* condition : words) {
    RunState state;
    // The error names the word as the script wrote it, so ORIG, ORIGIN and SOURCE each report
    // themselves. Cutting at the first blank leaves "KLUDGE" from "KLUDGE PID == x".
    const std::string word = std::string(condition).substr(0, std::string(condition).find(' '));
    EXPECT_EQ(Eval(state, nullptr, condition), "!Attempt to test " + word + " with no current message");
  }
  RunState state;
  EXPECT_EQ(Eval(state, nullptr, "TRUE AND NOT FALSE"), "true");
}

// The body and the control lines of a message, each line whole.
TEST(ConditionsTest, MessageWideWords) {
  const std::string longLine = std::string(300, 'x') + " cheap pills";
  const struct {
    const char* condition;
    const char* expected;
  } cases[] = {
      {"AREA == \"su.general\"", "true"},
      {"AREA LIKE \"SU.*\"", "true"},
      {"AREA MATCHES \"^ECHO$\"", "false"},
      {"TEXT CONTAINS \"make money\"", "true"},
      {"TEXT CONTAINS \"cheap pills\"", "true"},  // beyond 255 bytes of one line
      {"TEXT == \"Hello\"", "true"},
      {"TEXT <> \"Hello\"", "false"},
      {"TEXT != \"nothing\"", "true"},
      {"TEXT CONTAINS \"GoldED\"", "false"},  // control lines are no body
      {"TEXT CONTAINS \"280/5 6\"", "false"},  // nor SEEN-BY lines
      {"TEXT CONTAINS \"* Origin\"", "true"},
      {"TEXT MATCHES \"^make money\"", "true"},
      {"TEXT LIKE \"*money*\"", "true"},
      {"KLUDGES CONTAINS \"golded\"", "true"},
      {"KLUDGES == \"PID: GoldED 3.0\"", "true"},
      {"KLUDGES LIKE \"PATH: *\"", "true"},
      {"KLUDGES CONTAINS \"make money\"", "false"},
      {"KLUDGES MATCHES \"^\\x01\"", "false"},  // without their ^A
      {"SIZE > 100 AND SIZE < 1000", "true"},
      {"(TEXT)", "!Expected operator"},
      {"KLUDGES RESEMBLES x", "!Unknown text operator RESEMBLES"},
      {"SIZE CONTAINS 1", "!Expected operator"},
  };
  for (const auto& c : cases) {
    Fixture f;
    MemoryMessage& m = f.base->messages[0];
    // The line feed after Hello belongs to no line: with it kept, "^make money" would not match at
    // the start of the next one.
    m.text = "\x01PID: GoldED 3.0\rHello\r\nmake money fast\r" + longLine +
             "\r\r * Origin: Somewhere (2:280/5)\rSEEN-BY: 280/5 6\r\x01PATH: 280/5\r";
    f.area.SeekFrom(1);
    f.area.ReadMessage();
    EXPECT_EQ(Eval(f.state, &f.area, c.condition, "SU.GENERAL"), c.expected) << c.condition;
  }
}

// A line longer than one reading is put together again with every blank,
// also one that stands where a reading ends.
TEST(ConditionsTest, LongLinesAreTakenWhole) {
  // Readings take at most 255 bytes. The first line has its blank as byte 256, right after a full
  // reading, where a plain continued ReadLine would skip it. The second has a blank shortly before
  // the limit, and the third, of 605 bytes, needs three readings.
  for (const std::string& line : {std::string(255, 'x') + " y", std::string(250, 'x') + " " + std::string(10, 'z') + "  w",
                                  std::string(600, 'q') + "  end"}) {
    Fixture f;
    f.base->messages[0].text = "Hi\r" + line + "\rBye\r";
    f.area.SeekFrom(1);
    f.area.ReadMessage();
    // The last 20 bytes include the blanks in question in all three lines, so a lost one makes
    // CONTAINS fail. LIKE then ties the tail to the line's first character, and the tests for hi
    // and bye show that the neighbouring lines were not joined to it.
    const std::string tail = line.substr(line.size() - 20);
    EXPECT_EQ(Eval(f.state, &f.area, "TEXT CONTAINS \"" + tail + "\" AND TEXT LIKE \"" + line.substr(0, 1) + "*" + tail +
                                         "\" AND TEXT == hi AND TEXT == bye"),
              "true")
        << line;
  }
}

TEST(ConditionsTest, SizeCountsTheBytesOfTheText) {
  Fixture f;
  // Control lines and line ends count as well: 17 bytes for PID, 27 for MSGID and 6 for Hello.
  ASSERT_EQ(f.base->messages[0].text.size(), 50u);
  EXPECT_EQ(Eval(f.state, &f.area, "SIZE = 50"), "true");
}

TEST(ConditionsTest, TextTestsKeepTheReadingPosition) {
  Fixture f;
  // The caller is one line into the text when the condition reads all of it; its next ReadLine
  // must still give the second line.
  EXPECT_EQ(f.area.ReadLine(255).str(), "\x01PID: GoldED 3.0");
  EXPECT_EQ(Eval(f.state, &f.area, "TEXT == hello AND KLUDGES CONTAINS msgid"), "true");
  EXPECT_EQ(f.area.ReadLine(255).str(), "\x01MSGID: 2:280/5.1 1234abcd");
}

TEST(ConditionsTest, AgeInWholeDays) {
  // Ages are counted back from noon on 1 March 2024. Midnight on 12-31-23 is 1 day before January,
  // which has 31, and February has 29 that year: 61 whole days, with the half day left over
  // dropped.
  testing::FixedClock clock{LocalTime{2024, 3, 1, 12, 0, 0, 5}};
  const struct {
    const char* date;
    const char* time;
    const char* condition;
    const char* expected;
  } cases[] = {
      {"02-29-24", "12:00:00", "AGE = 1", "true"},
      {"02-29-24", "12:00:01", "AGE = 0", "true"},  // not a whole day yet
      {"12-31-23", "00:00", "AGE = 61", "true"},
      {"03-01-98", "12:00:00", "AGE > 9000", "true"},  // 98 is 1998
      {"01-01-80", "00:00:00", "AGE > 16000", "true"},  // 80 is 1980
      {"12-31-79", "23:59:59", "AGE = 0", "true"},      // 79 is 2079: written in the future
      {"01-01-00", "00:00:00", "AGE = 8826", "true"},   // 00 is 2000
      {"03-01-25", "00:00:00", "AGE = 0", "true"},     // written in the future
      {"02-30-24", "10:00:00", "AGE = 0", "true"},     // no such day: unreadable
      {"09-06-89", "19:76", "AGE = 0", "true"},        // the *.MSG stand-in for a date it could not read
      {"", "", "AGE = 0", "true"},
      {"02-29-24", "12:00:00", "AGE", "!Expected operator"},
      {"02-29-24", "12:00:00", "AGE > old", "!Expected Digit"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.base->messages[0].date = c.date;
    f.base->messages[0].time = c.time;
    f.area.SeekFrom(1);
    f.area.ReadMessage();
    EXPECT_EQ(Eval(f.state, &f.area, c.condition), c.expected) << c.date << " " << c.time << " " << c.condition;
  }
}

TEST(ConditionsTest, AnUnreadableDateIsReportedOncePerMessageButNotInACheck) {
  testing::ConsoleCapture console;
  Fixture f;
  f.base->messages[0].date = "??";
  f.area.SeekFrom(1);
  f.area.ReadMessage();
  {
    // The session spans the whole evaluation, so two AGE tests of the same message share what was
    // found and give one warning.
    MessageFactsSession run(FactsOf(f.state), &f.area);
    EXPECT_EQ(Eval(f.state, &f.area, "AGE < 5 AND AGE = 0"), "true");
  }
  EXPECT_EQ(console.Text(), "WARNING: Message 1 in ECHO has no readable date; its AGE is taken as 0\n");
  // Emptied so that the last comparison sees only what the check itself prints.
  console.Clear();
  f.state.Options.CheckOnly = true;
  EXPECT_EQ(Eval(f.state, &f.area, "AGE = 0"), "true");
  EXPECT_EQ(console.Text(), "");
}

TEST(ConditionsTest, ExistsExpandsItsName) {
  ScratchDir dir;
  dir.Put("posted-1997-7.flg", "");
  testing::FixedClock clock{LocalTime{1997, 7, 4, 9, 5, 7, 5}};
  Fixture f;
  // The month is written without a leading zero: the name becomes posted-1997-7.flg. With @DAY@ it
  // becomes posted-1997-4.flg, which does not exist.
  EXPECT_EQ(Eval(f.state, &f.area, "EXISTS \"" + (dir / "posted-@YEAR@-@MONTH@.flg") + "\""), "true");
  EXPECT_EQ(Eval(f.state, &f.area, "EXISTS \"" + (dir / "posted-@YEAR@-@DAY@.flg") + "\""), "false");
}

// Wildcards come from the operator only: a sender cannot probe for files.
TEST(ConditionsTest, ExistsTakesNoWildcardFromAMessageOrAListLine) {
  ScratchDir dir;
  dir.Put("secret.key", "");
  auto base = std::make_shared<MemoryBase>();
  MemoryMessage m;
  m.subject = "*";
  m.text = "\x01TID: s?cret.*\r";
  MemoryArea::Add(*base, m);
  MemoryArea area{base};
  area.SeekFrom(1);
  area.ReadMessage();
  RunState state;
  // Each of the inserted texts would match secret.key if its * or ? counted as a wildcard. They
  // are taken literally, and no file has such a name.
  EXPECT_EQ(Eval(state, &area, "EXISTS \"" + (dir / "@SUBJECT@") + "\""), "false");
  EXPECT_EQ(Eval(state, &area, "EXISTS \"" + (dir / "secret.@SUBJECT@") + "\""), "false");
  EXPECT_EQ(Eval(state, &area, "EXISTS \"" + (dir / "@KLUDGE[TID]@") + "\""), "false");
  state.Script.MatchedLine = Text(dir / "s?cret.*");
  EXPECT_EQ(Eval(state, &area, "EXISTS $LINE"), "false");
  // The same pattern written in the script itself does match, which proves that the file was there
  // to be found in the cases above.
  EXPECT_EQ(Eval(state, &area, "EXISTS \"" + (dir / "s?cret.*") + "\""), "true");
}

TEST(ConditionsTest, MessageWideWordsNeedAMessage) {
  for (const char* condition : {"TEXT == x", "KLUDGES == x", "AGE > 1", "SIZE > 1"}) {
    RunState state;
    const std::string word = std::string(condition).substr(0, std::string(condition).find(' '));
    EXPECT_EQ(Eval(state, nullptr, condition), "!Attempt to test " + word + " with no current message");
  }
  RunState state;
  // AREA reads the run's tag and not the message, so it works without one.
  EXPECT_EQ(Eval(state, nullptr, "AREA == \"\"", ""), "true");
}

// Nesting has a limit, so a script cannot exhaust the stack. The brackets are never closed, yet
// the depth error comes first, because it is raised on the way in.
TEST(ConditionsTest, DeepNestingEndsWithAnError) {
  Fixture f;
  std::string nots;
  for (int i = 0; i < 10000; ++i) nots += "NOT ";
  EXPECT_EQ(Eval(f.state, &f.area, nots + "TRUE"), "!Rules nested too deeply");
  EXPECT_EQ(Eval(f.state, &f.area, std::string(10000, '(') + "TRUE"), "!Rules nested too deeply");
}

}  // namespace
}  // namespace ossmek
