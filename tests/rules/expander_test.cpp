/*
 * Text with @NAME@, @IF[...]@, @KLUDGE[...]@ and similar forms is expanded here against one
 * in-memory message, and the result is compared byte for byte. The fixture stores the message in a
 * fresh base, reads it as the current message and passes the area to Expand or ExpandFileName
 * together with the run state. A fatal error comes back as text starting with "!", so good and bad
 * input can share one table. The later tests cover values that come from a message, a list line or
 * a setting, which are treated differently from the characters of the script's own text.
 */
#include "rules/expander.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "rules_fixture.h"
#include "support/fixed_clock.h"
#include "support/memory_area.h"

namespace ossmek {
namespace {

using rules_test::FatalOf;
using testing::MemoryArea;
using testing::MemoryBase;
using testing::MemoryMessage;

class ExpanderTest : public ::testing::Test {
 protected:
  // 2:280/5 becomes the run's own address, which @PRIMARY@ prints. The empty message passed here
  // makes Message fill in its full default.
  void SetUp() override {
    state.Addresses.entries = {{2, 280, 5, 0}};
    Message(MemoryMessage{});
  }

  // Replaces the current message. An empty sender selects the default message as a whole, so a
  // test that sets just a subject or text must also set a sender or its values are overwritten.
  void Message(MemoryMessage m) {
    if (m.from.empty()) {
      m.from = "Alice";
      m.to = "Bob";
      m.subject = "Test";
      m.date = "07-04-97";
      m.time = "08:30:00";
      m.orig = {2, 280, 5, 1};
      m.dest = {1, 2, 3, 0};
      // With this value ISLOCAL tests true and ISCRASH false, which the @IF cases in Forms rely
      // on.
      m.attributes = 0x0100;
      m.text = "\x01PID: X 1.0\r\x01MSGID: 1:2/3 12345678\r\x01REPLY: 2:2/2 abc\rHi\r";
    }
    // A new base each time keeps the message at number 1, which the seek below and the @MSGNUM@
    // case depend on.
    base = std::make_shared<MemoryBase>();
    MemoryArea::Add(*base, m);
    area = std::make_unique<MemoryArea>(base);
    area->SeekFrom(1);
    area->ReadMessage();
  }

  // FatalOf gives an empty string when nothing failed, so an empty result means the expansion can
  // be returned. With withMessage false, Expand gets a null area.
  std::string Run(const std::string& text, bool withMessage = true) {
    std::string result;
    std::string fatal = FatalOf([&] {
      result = Expand(state, Text(text), "FIDONEWS", withMessage ? area.get() : nullptr).str();
    });
    return fatal.empty() ? result : fatal;
  }
  // The tag has a slash in it to show that a slash from the area tag survives in a file name,
  // while one from the message does not. Fatal errors are not caught here.
  std::string RunFileName(const std::string& text) {
    return ExpandFileName(state, Text(text), "FIDO/NEWS", area.get()).str();
  }

  RunState state;
  std::shared_ptr<MemoryBase> base;
  std::unique_ptr<MemoryArea> area;
  // Friday 4 July 1997, 09:05:07. The default message is dated the same day, so @AGE@ gives 0.
  testing::FixedClock clock{LocalTime{1997, 7, 4, 9, 5, 7, 5}};
};

// A name runs up to the first character that is not a letter and is looked up in upper case. An
// unknown name is put back in upper case: "mail@fr0m@" gives "mail", "@FR", "0m", and the last @
// is dropped because the text ends there. An unfinished known name at the end, as in "x @FROM",
// also leaves nothing.
TEST_F(ExpanderTest, Forms) {
  const struct {
    const char* text;
    // KLUDGE matches the start of a control line and skips two characters after the name, normally
    // ": ". Asking for MSG therefore skips "ID" and leaves ": 1:2/3 12345678". RANDOM ends at its
    // "]" and takes no closing @, so "@RANDOM[4,5]@ dice" keeps one. Its high bound is excluded,
    // and a low bound at or above the high one is returned as it is.
    const char* expected;
  } cases[] = {
      {"Hello @to@, re: @SUBJ@", "Hello Bob, re: Test"},
      {"@FROM@|@SUBJECT@|@DATE@|@TIME@", "Alice|Test|07-04-97|08:30:00"},
      {"@MSGID@|@REPLYTO@", "1:2/3 12345678|2:2/2 abc"},
      {"@ORIG@ -> @DEST@ via @PRIMARY@ in @AREATAG@", "2:280/5.1 -> 1:2/3 via 2:280/5 in FIDONEWS"},
      {"@@", "@"},
      {"a@@b", "a@b"},
      {"@NOSUCH@", "@NOSUCH@"},
      {"@nosuch@", "@NOSUCH@"},
      {"x @FROM", "x "},
      {"Price 5@", "Price 5"},
      {"Call @home.now", "Call @HOME.now"},
      {"at @ noon", "at @ noon"},
      {"mail@fr0m@", "mail@FR0m"},
      {"@HOUR@:@MIN@:@SEC@", "09:05:07"},
      {"@DAY@.@MONTH@.@YEAR@", "4.7.1997"},
      {"@DOW@ @MON@", "Fri Jul"},
      {"#@MSGNUM@, @AGE@ days", "#1, 0 days"},
      {"@KLUDGE[PID]@", "X 1.0"},
      {"@KLUDGE[MSG]@", ": 1:2/3 12345678"},
      {"@KLUDGE[NOPE]@", ""},
      {"@KLUDGE[@AREATAG@]@", ""},
      {"@IF[ISLOCAL,yes,no]@", "yes"},
      {"@IF[ISCRASH,yes,no]@", "no"},
      {"@IF[ISLOCAL,@FROM@,nobody]@", "Alice"},
      {"@IF[FROM == alice AND TO == bob,'both here',no]@!", "both here!"},
      {"@IF[TRUE,a b,c]@", "!Expected \",\""},
      {"@[hello]@", "hello"},
      {"@['@to@ and @from@']@", "Bob and Alice"},
      {"@RANDOM[5,5]", "5"},
      {"@RANDOM[9,5]", "9"},
      {"@RANDOM[4,5]@ dice", "4@ dice"},
      {"@RANDOM[x,5]", "!Expected Digit"},
      {"@EXPANDABLES@", "!IDIOT user"},
      {"@expandable@", "!IDIOT user"},
      {"@FOO[x]@", "!Unknown function"},
      {"@[hello] @", "!Expected \"]@\""},
      {"@[hello]", "!Unexpected End of File"},
      {"@KLUDGE[PID] x", "!Expected \"@\""},
      {"@KLUDGE[PID]", "!Unexpected End of file"},
      {"@IF[TRUE,a,", "!Unexpected End of file"},
  };
  for (const auto& c : cases) EXPECT_EQ(Run(c.text), c.expected) << c.text;
}

// Forms that read the message become empty without one, while the tag, clock, own address and
// random numbers still work. A condition on a message attribute is fatal instead, because it has
// no empty answer.
TEST_F(ExpanderTest, WithoutMessage) {
  EXPECT_EQ(Run("[@FROM@|@TO@|@SUBJ@|@DATE@|@TIME@|@MSGID@|@REPLYTO@|@ORIG@|@DEST@|@KLUDGE[PID]@|@MSGNUM@|@AGE@]",
                false),
            "[|||||||||||]");
  EXPECT_EQ(Run("@AREATAG@ @HOUR@ @PRIMARY@ @RANDOM[3,3]", false), "FIDONEWS 09 2:280/5 3");
  EXPECT_EQ(Run("@IF[ISLOCAL,a,b]@", false), "!Attempt to test ISLOCAL with no current message");
}

TEST_F(ExpanderTest, RandomStaysInRange) {
  state.Random.seed(7);
  std::set<std::string> seen;
  // The fixed seed makes the 300 draws repeatable. Comparing the whole set shows both that 1 to 6
  // all occur and that 7 does not.
  for (int i = 0; i < 300; ++i) seen.insert(Run("@RANDOM[1,7]"));
  EXPECT_EQ(seen, (std::set<std::string>{"1", "2", "3", "4", "5", "6"}));
  // The low bound is held in 8 bits: 300 is 44.
  for (int i = 0; i < 50; ++i) {
    int value = std::stoi(Run("@RANDOM[300,50]"));
    EXPECT_GE(value, 44);
    EXPECT_LT(value, 50);
  }
}

TEST_F(ExpanderTest, LengthLimit) {
  const std::string text = std::string(250, 'a') + "@TO@b";  // exactly 255 characters
  EXPECT_EQ(Run(text), std::string(250, 'a') + "Bobb");
  MemoryMessage m;
  // Two copies of a 200-character name would make 400 characters, and the result is cut at 255
  // without an error.
  m.from = std::string(200, 'f');
  Message(m);
  EXPECT_EQ(Run("@FROM@@FROM@"), std::string(255, 'f'));
}

// Line ends inside a form count as blanks between its parts. The script's line number must stay at
// 7 on success and also when the error lies after such a line end, since that number is what error
// reports use.
TEST_F(ExpanderTest, LineEndsInsideFormsAreNotCounted) {
  state.Script.ScriptLineNumber = 7;
  EXPECT_EQ(Run("@IF[\r\nTRUE\r\n,a,b]@"), "a");
  EXPECT_EQ(state.Script.ScriptLineNumber, 7);
  EXPECT_EQ(Run("@IF[\r\nBOGUS,a,b]@"), "!Unknown variable - BOGUS");
  EXPECT_EQ(state.Script.ScriptLineNumber, 7);
}

// The lookups search the control lines of the same area that is being read line by line. If they
// did not restore the position, the last ReadLine would not continue with the second line.
TEST_F(ExpanderTest, ControlLineLookupsLeaveTheTextPosition) {
  area->RewindText();
  EXPECT_EQ(area->ReadLine(250).str(), "\x01PID: X 1.0");
  EXPECT_EQ(Run("@MSGID@ @KLUDGE[PID]@"), "1:2/3 12345678 X 1.0");
  EXPECT_EQ(area->ReadLine(250).str(), "\x01MSGID: 1:2/3 12345678");
}

// Separators, colons and the dots of ".." in a message value each become one underscore, so
// "../../etc/x" gives six underscores before "etc_x". A single dot is replaced too when the
// operator's next character would turn it into "..", as in "out/@FROM@.". Paths written in the
// script text itself stay.
TEST_F(ExpanderTest, FileNamesKeepMessageTextInsideTheName) {
  const struct {
    const char* from;
    const char* subject;
    const char* text;
    const char* expected;
  } cases[] = {
      {"../../etc/x", "s", "logs/@FROM@.txt", "logs/______etc_x.txt"},
      {"a", "c:\\dos\\x", "C:\\flags\\@SUBJ@", "C:\\flags\\c__dos_x"},
      {".", ".", "out/@FROM@@SUBJECT@", "out/__"},
      {".", "s", "out/@FROM@.", "out/_."},
      {"re.txt", "s", "../inbox/@FROM@", "../inbox/re.txt"},
      {"a/b", "s", "@IF[TRUE,@FROM@,x]@", "a_b"},
      {"a/b", "s", "@['@FROM@/x']@", "a_b/x"},
      {"a/b", "s", "@AREATAG@/@YEAR@/@ORIG@", "FIDO/NEWS/1997/2_280_5.1"},
      {"a/b", "s", "@KLUDGE[PID]@", "X_1.0"},
  };
  for (const auto& c : cases) {
    MemoryMessage m;
    m.from = c.from;
    m.subject = c.subject;
    m.orig = {2, 280, 5, 1};
    m.text = "\x01PID: X 1.0\r";
    Message(m);
    EXPECT_EQ(RunFileName(c.text), c.expected) << c.text;
  }
  MemoryMessage m;
  m.from = "../../etc/x";
  Message(m);
  EXPECT_EQ(Run("logs/@FROM@.txt"), "logs/../../etc/x.txt");  // ordinary texts are not changed
}

TEST_F(ExpanderTest, FileNamesMakeKludgeValuesHarmless) {
  MemoryMessage m;
  m.from = "x";
  m.text = "\x01TID: ../x:y\\z\r";
  Message(m);
  EXPECT_EQ(RunFileName("in/@KLUDGE[TID]@"), "in/___x_y_z");
}

TEST_F(ExpanderTest, ControlBytesFromTheMessageBecomeBlanks) {
  const struct {
    const char* subject;
    const char* text;
    const char* expected;
  } cases[] = {
      {"x\r\x01INTL 9:99/99 2:280/5", "Re: @SUBJECT@", "Re: x  INTL 9:99/99 2:280/5"},
      {"\x1b[2J\x7f\x1f", "[@SUBJ@]", "[ [2J  ]"},
      {"Gr\x81\xfe\xff", "@SUBJ@", "Gr\x81\xfe\xff"},             // bytes above 127 are text
      {"x\ry", "@IF[TRUE,@SUBJ@,n]@", "x y"},                    // also through the bracketed forms
      {"x\ry", "op\r\x01text @SUBJ@", "op\r\x01text x y"},      // the operator's bytes stay
  };
  for (const auto& c : cases) {
    MemoryMessage m;
    m.from = "x";
    m.subject = c.subject;
    Message(m);
    EXPECT_EQ(Run(c.text), c.expected) << c.text;
  }
  MemoryMessage m;
  m.from = "x";
  m.text = "\x01TID: a\x1b]0;b\r";
  Message(m);
  EXPECT_EQ(Run("@KLUDGE[TID]@"), "a ]0;b");
}

// An empty value or a lone dot would leave a path that ends in its directory, so an underscore
// takes its place. A dot followed by other characters may stay.
TEST_F(ExpanderTest, FileNamePartsThatNameNothingBecomeUnderscores) {
  const struct {
    const char* subject;
    const char* expected;
  } cases[] = {{"", "logs/_"}, {".", "logs/_"}, {"a\tb", "logs/a_b"}, {".x", "logs/.x"}};
  for (const auto& c : cases) {
    MemoryMessage m;
    m.from = "x";
    m.subject = c.subject;
    Message(m);
    EXPECT_EQ(RunFileName("logs/@SUBJ@"), c.expected) << c.subject;
    // Plain expansion changes just the tab case, which is the one subject starting with "a"; the
    // others come through unaltered.
    EXPECT_EQ(Run("logs/@SUBJ@"), std::string("logs/") + (c.subject[0] == 'a' ? "a b" : c.subject));
  }
}

TEST_F(ExpanderTest, FileNamesTakeOnlyLettersDigitsAndDotDashUnderscoreFromStrangers) {
  const struct {
    const char* from;
    const char* chrs;  // the message's charset; none: the run's default (CP437)
    // Validity is judged per character in the message's charset: the three bytes of the UTF-8
    // override give one underscore, while \xFF and \xC3, which form no character, give one each.
    const char* expected;
  } cases[] = {
      {"-rf", nullptr, "names/_rf"},                                // no option dash starts a name
      {"a-b_c.d", nullptr, "names/a-b_c.d"},
      {"a*b?[c]", nullptr, "names/a_b__c_"},                        // no wildcard
      {"x y;z|$(id)`", nullptr, "names/x_y_z___id__"},
      {"M\x81ller", nullptr, "names/M\x81ller"},                     // CP437 u-umlaut is a letter
      {"\xB0x\xFB", nullptr, "names/_x_"},                            // box drawing and a root sign are not
      {"Jos\xC3\xA9", "UTF-8 4", "names/Jos\xC3\xA9"},
      {"\xE2\x80\xAEtxt.exe", "UTF-8 4", "names/_txt.exe"},           // right-to-left override
      {"a\xE2\x80\x8B" "b\xE2\x80\xA8", "UTF-8 4", "names/a_b_"},        // zero width space, line separator
      {"\xFF\xC3", "UTF-8 4", "names/__"},                           // no character at all
  };
  for (const auto& c : cases) {
    MemoryMessage m;
    m.from = c.from;
    // The literal is split after \x01 because a hex escape takes all hex digits that follow, and
    // the C of CHRS is one.
    m.text = c.chrs ? std::string("\x01" "CHRS: ") + c.chrs + "\rHi\r" : std::string("Hi\r");
    Message(m);
    EXPECT_EQ(RunFileName("names/@FROM@"), c.expected) << c.from;
  }
  MemoryMessage m;
  m.from = "-x";
  Message(m);
  EXPECT_EQ(RunFileName("@FROM@"), "_x");
  EXPECT_EQ(RunFileName("a/b/@FROM@-@FROM@"), "a/b/_x--x");  // a dash inside a name stays
  EXPECT_EQ(RunFileName("*.@FROM@"), "*.-x");               // the operator's own wildcard stays
}

// Neither source is scanned for @ forms. They differ in that a setting keeps its bytes and its
// slashes even in a file name, while a list line is treated like message text.
TEST_F(ExpanderTest, VariableValuesGoInAsTheyAre) {
  const ScriptValue setting("@FROM@ /var/x", ValueSource::Variable);
  const ScriptValue line("@FROM@ ../x\x01y", ValueSource::ListLine);
  EXPECT_EQ(Expand(state, setting, "FIDONEWS", area.get()).str(), "@FROM@ /var/x");
  EXPECT_EQ(Expand(state, line, "FIDONEWS", area.get()).str(), "@FROM@ ../x y");  // a list line's control byte too
  EXPECT_EQ(ExpandFileName(state, setting, "FIDONEWS", area.get()).str(), "@FROM@ /var/x");  // a setting may name a path
  EXPECT_EQ(ExpandFileName(state, line, "FIDONEWS", area.get()).str(), "_FROM_____x_y");   // a list line may not
  EXPECT_EQ(ExpandAsUtf8(state, line, "FIDONEWS", area.get()), "@FROM@ ../x y");
}

// The list line holds a form that names itself. A second pass over an inserted value would expand
// it again, and with "@EXPANDABLES@" it would end in the fatal "!IDIOT user".
TEST_F(ExpanderTest, ListLinesInBracketedFormsAreNotExpandedAgain) {
  state.Script.MatchedLine = "@[$LINE]@";
  EXPECT_EQ(Run("<@[$LINE]@|@IF[TRUE,$LINE,x]@|@IF[FALSE,x,%line]@>"), "<@[$LINE]@|@[$LINE]@|@[$LINE]@>");
  state.Script.MatchedLine = "@EXPANDABLES@";
  EXPECT_EQ(Run("@[$LINE]@"), "@EXPANDABLES@");
}

}  // namespace
}  // namespace ossmek
