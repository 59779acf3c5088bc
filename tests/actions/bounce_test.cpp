/*
 * Runs BOUNCE scripts against a source message and checks the message they write. Each test hands
 * its source to SetMessage before calling Run, or FatalText where the error text matters, then
 * reads the outcome through SavedCount and Saved. Results are looked up by a letter: 'S' holds
 * what a script without AREA writes, 'H' what AREA=NETMAIL writes. Expected texts begin with
 * NewId, the MSGID line the bounce gets for itself, and the rest shows how source lines were
 * quoted, changed or dropped.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <string>

#include "action_fixture.h"

namespace ossmek::testing {
namespace {

constexpr char kText[] = "\x01" "MSGID: 1:2/3 12345678\r\x01" "PID: X\rHello\rWorld\r";

// The first line is 306 characters with its control byte, long enough to be read in pieces. The
// short TID line after it shows that whatever is done to the long line ends with that line.
const std::string kLongKludge = "\x01" "PID: " + std::string(300, 'X') + "\r\x01" "TID: Y\rHi\r";

class BounceTest : public ActionTest {};

// Names and addresses change places: a message from 1:2/3 to 1:4/5 goes back from 1:4/5 to 1:2/3,
// and its origin line carries 1:4/5. The source's MSGID is used twice, once for the REPLY line and
// once quoted. Quoting puts '@' where the 0x01 byte stood, so the old control lines become
// ordinary text.
TEST_F(BounceTest, ReturnsTheMessageToItsSender) {
  MemoryMessage m = Message(kText);
  m.attributes = 0x0100;  // local
  SetMessage(m);
  Run("BOUNCE (BODY=TRUE)");
  ASSERT_EQ(SavedCount('S'), 1u);
  const MemoryMessage& reply = Saved('S');
  EXPECT_EQ(reply.from, "Bob");
  EXPECT_EQ(reply.to, "Alice");
  EXPECT_EQ(reply.orig, (FtnAddress{1, 4, 5, 0}));
  EXPECT_EQ(reply.dest, (FtnAddress{1, 2, 3, 0}));
  EXPECT_EQ(reply.subject, "Greetings");
  EXPECT_EQ(reply.attributes, 0x0100);
  EXPECT_TRUE(reply.echoed);
  EXPECT_EQ(reply.text,
            NewId("2:280/5") + "\x01" "REPLY: 1:2/3 12345678\r@MSGID: 1:2/3 12345678\r@PID: X\rHello\rWorld\r--- Tear 1.0\r"
            " * Origin: My Origin (1:4/5)\r");
}

struct BounceFlagsCase {
  std::uint16_t source;
  const char* options;
  std::uint16_t expected;
};

// A bounce starts on this system: Local, not Received, never Sent or in
// transit, whatever the tossed message had; the other flags are copied and
// the rule's options still decide.
TEST_F(BounceTest, IsLocalAndUnreceivedUnlessTheOptionsSayOtherwise) {
  // The first row starts as 0x002D and ends as 0x0101: private survives, received, sent and in
  // transit go, local is added. ISLOCAL and ISRCVD are answered from the source, not from the
  // bounce's defaults, so LOCAL=ISLOCAL on a source of 0x0000 gives 0x0000.
  const BounceFlagsCase cases[] = {
      {0x0001 | 0x0004 | 0x0008 | 0x0020, "BOUNCE ()", 0x0001 | 0x0100},  // private, received, sent, in transit
      {0x0000, "BOUNCE (BODY=TRUE)", 0x0100},
      {0x0002 | 0x0004, "BOUNCE ()", 0x0002 | 0x0100},
      {0x0004, "BOUNCE (LOCAL=FALSE RCVD=TRUE)", 0x0004},
      {0x0100, "BOUNCE (LOCAL=ISLOCAL RCVD=ISRCVD)", 0x0100},
      {0x0000, "BOUNCE (LOCAL=ISLOCAL)", 0x0000},
  };
  for (const BounceFlagsCase& c : cases) {
    SCOPED_TRACE(c.options);
    MemoryMessage m = Message(kText);
    m.attributes = c.source;
    SetMessage(m);
    Run(c.options);
    ASSERT_EQ(SavedCount('S'), 1u);
    EXPECT_EQ(Saved('S').attributes, c.expected);
    LetterBase('S')->messages.clear();  // the next case starts from an empty base
  }
}

// Both header addresses are 1:0/0, with no net or node to answer to or from. The destination is
// then taken from the origin line, 3:633/1, and the bounce's own origin is 2:280/5.
TEST_F(BounceTest, TossedEchomailWithoutDestinationIsAnsweredFromThisSystem) {
  MemoryMessage m = Message("Hi\r * Origin: Far away (3:633/1)\r");
  m.orig = FtnAddress{1, 0, 0, 0};
  m.dest = FtnAddress{1, 0, 0, 0};
  SetMessage(m);
  Run("BOUNCE ()");
  ASSERT_EQ(SavedCount('S'), 1u);
  EXPECT_EQ(Saved('S').orig, (FtnAddress{2, 280, 5, 0}));
  EXPECT_EQ(Saved('S').dest, (FtnAddress{3, 633, 1, 0}));
}

// The options follow AREA=NETMAIL in the script, and the expected text leaves out the bounce's own
// MSGID line, which the test puts in front.
struct BounceCase {
  const char* name;
  std::string options;
  std::string text;
  std::string expected;
};

// GoogleTest finds this by argument-dependent lookup and shows the name in failures instead of the
// raw bytes of the struct.
void PrintTo(const BounceCase& c, std::ostream* os) { *os << c.name; }

class BounceCaseTest : public BounceTest, public ::testing::WithParamInterface<BounceCase> {};

TEST_P(BounceCaseTest, WritesTheBounce) {
  const BounceCase& c = GetParam();
  SetMessage(Message(c.text));
  std::string why = WriteFile("why.txt", "Not delivered: @SUBJECT@ (@MSGID@)\n");
  std::string options = c.options;
  // The table is built before the file exists, so it names a placeholder; its 7 characters are
  // swapped here for the real path. Options without it stay as they are.
  if (std::size_t at = options.find("why.txt"); at != std::string::npos) options.replace(at, 7, why);
  Run("BOUNCE (AREA=NETMAIL " + options + ")");
  ASSERT_EQ(SavedCount('H'), 1u);
  EXPECT_EQ(Saved('H').text, NewId("2:280/5") + c.expected);
}

// Two rows differ only in a final PATH line. Quoted, PATH becomes text after the ending, so the
// tear, origin and SEEN-BY lines are altered and a new tear is added. Without it the ending stays
// last: tear and origin pass unaltered, SEEN-BY is dropped and no second tear follows. The names
// become test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, BounceCaseTest,
    ::testing::Values(
        BounceCase{"HeaderBeforeTheWholeMessage", "BODY=FALSE HEADER='why.txt'", kText,
                   "\x01" "REPLY: 1:2/3 12345678\rNot delivered: Greetings (1:2/3 12345678)\r"
                   "@MSGID: 1:2/3 12345678\r@PID: X\r--- Tear 1.0\r"},
        BounceCase{"BodyCopiedWithoutTheOption", "", "Hi\r", "Hi\r--- Tear 1.0\r"},
        BounceCase{"NoMsgIdNoReplyLine", "", "\x01" "PID: X\rHi\r", "@PID: X\rHi\r--- Tear 1.0\r"},
        BounceCase{"MsgIdAfterOrdinaryLineIsNoReply", "", "Hi\r\x01" "MSGID: 1:1/1 1\r",
                   "Hi\r@MSGID: 1:1/1 1\r--- Tear 1.0\r"},
        BounceCase{"AddressLinesQuotedToo", "", "\x01" "INTL 1:4/5 1:2/3\rHi\r",
                   "@INTL 1:4/5 1:2/3\rHi\r--- Tear 1.0\r"},
        BounceCase{"QuotedPathMakesEndingHarmless", "BODY=TRUE",
                   "Body\r--- Ed\r * Origin: Far (1:9/9)\rSEEN-BY: 1/1\r\x01" "PATH: 9/9\r",
                   "Body\r-!- Ed\r @ Origin: Far (1:9/9)\rSEEN+BY: 1/1\r@PATH: 9/9\r--- Tear 1.0\r"},
        BounceCase{"EndingWithoutPathStaysPending", "BODY=TRUE",
                   "Body\r--- Ed\r * Origin: Far (1:9/9)\rSEEN-BY: 1/1\r",
                   "Body\r--- Ed\r * Origin: Far (1:9/9)\r"},
        BounceCase{"QuoteKludgesFalseLeavesThemOut", "QUOTEKLUDGES=FALSE", kText,
                   "\x01" "REPLY: 1:2/3 12345678\rHello\rWorld\r--- Tear 1.0\r"},
        // A control line longer than a read is cut into pieces; they all go
        // with it, wherever it goes.
        BounceCase{"LongControlLineQuotedWholeWithoutBody", "BODY=FALSE", kLongKludge,
                   "@PID: " + std::string(300, 'X') + "\r@TID: Y\r--- Tear 1.0\r"},
        BounceCase{"LongControlLineLeftOutWhole", "QUOTEKLUDGES=FALSE", kLongKludge, "Hi\r--- Tear 1.0\r"},
        BounceCase{"ReplyFoundAfterALongControlLine", "BODY=TRUE",
                   "\x01" "PID: " + std::string(300, 'X') + "\r\x01" "MSGID: 1:1/1 1\rHi\r",
                   "\x01" "REPLY: 1:1/1 1\r@PID: " + std::string(300, 'X') + "\r@MSGID: 1:1/1 1\rHi\r--- Tear 1.0\r"},
        BounceCase{"ControlLinesOnlyAreAllQuoted", "", "\x01" "MSGID: 1:1/1 1\r\x01" "PID: X\r",
                   "\x01" "REPLY: 1:1/1 1\r@MSGID: 1:1/1 1\r@PID: X\r--- Tear 1.0\r"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BounceTest, Errors) {
  SetMessage(Message(kText));
  EXPECT_EQ(FatalText("BOUNCE (MSGID=REPLY)"), "Unknown option to Bounce \"MSGID\"");
  EXPECT_EQ(FatalText("BOUNCE (MSGID=REPLY)", false), "Unknown option to Bounce \"MSGID\"");
  EXPECT_EQ(FatalText("BOUNCE (AREA=nowhere)"), "Unknown area tag - NOWHERE");
  // Replaces the factory for JAM storage, which the BAD area uses; the default target is still
  // expected to be empty afterwards.
  RegisterAreaFactory(kStorageJam, MakeFailingArea<Failing::Open>);
  EXPECT_EQ(FatalText("BOUNCE (AREA=BAD)"), "Unable to open area BAD");
  EXPECT_EQ(SavedCount('S'), 0u);

  std::string head = WriteFile("head.txt", "@@INCLUDE[" + (dir / "none").string() + "]\n");
  EXPECT_EQ(FatalText("BOUNCE (HEADER='" + head + "')"),
            "Expanded File not found (" + (dir / "none").string() + ")");
  EXPECT_EQ(SavedCount('S'), 0u);

  // From here there is no current message. The text is the same one FORWARD gives, and it comes
  // even in a skipped branch.
  source.reset();
  EXPECT_EQ(FatalText("BOUNCE ()", false), "Attempt to Forward with no current message");
}

// In a skipped branch the options are still parsed, conditions and macros included, but nothing is
// saved and no error is raised.
TEST_F(BounceTest, SkippedBranchWritesNothing) {
  SetMessage(Message(kText));
  EXPECT_EQ(FatalText("BOUNCE (AREA=NETMAIL QUOTEKLUDGES=ISLOCAL TO=@FROM@)", false), "");
  EXPECT_EQ(SavedCount('H'), 0u);
}

}  // namespace
}  // namespace ossmek::testing
