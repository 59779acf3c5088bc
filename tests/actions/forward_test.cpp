/*
 * Runs FORWARD scripts, and some BOUNCE ones, and compares the written copy with an exact expected
 * text. A test sets the source message first, runs the script, then reads the copy from the base
 * of the target area: 'S' without AREA, 'H' for NETMAIL, 'J' for BAD. Serial numbers advance with
 * each new message, so a test that runs several scripts must either count them or reset the
 * fixture. The cases cover message ids, header and footer files, echomail endings, long lines,
 * addresses and failures.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

#include "action_fixture.h"

namespace ossmek::testing {
namespace {

constexpr char kMsgIdText[] = "\x01" "MSGID: 1:2/3 12345678\r\x01" "PID: X\rHello\r";

class ForwardTest : public ActionTest {};

// The source has no MSGID, so no MSGID option is needed. All four attributes are copied, 0x0813 in
// total, along with the date and time, but the reply link 7 is not. The new id names 2:280/5 while
// the origin line shows the header's origin, 1:2/3.
TEST_F(ForwardTest, PlainForwardCopiesHeaderAndAttributes) {
  MemoryMessage m = Message("Hello\r");
  m.attributes = 0x0001 | 0x0002 | 0x0010 | 0x0800;  // private, crash, file attached, file request
  m.replyTo = 7;
  SetMessage(m);
  Run("FORWARD ()");
  ASSERT_EQ(SavedCount('S'), 1u);
  const MemoryMessage& copy = Saved('S');
  EXPECT_EQ(copy.from, "Alice");
  EXPECT_EQ(copy.to, "Bob");
  EXPECT_EQ(copy.subject, "Greetings");
  EXPECT_EQ(copy.orig, (FtnAddress{1, 2, 3, 0}));
  EXPECT_EQ(copy.dest, (FtnAddress{1, 4, 5, 0}));
  EXPECT_EQ(copy.attributes, m.attributes);
  EXPECT_EQ(copy.date, "03-05-24");
  EXPECT_EQ(copy.time, "14:07:08");
  EXPECT_TRUE(copy.echoed);
  EXPECT_EQ(copy.replyTo, 0);
  EXPECT_EQ(LetterBase('S')->lastKind, MailKind::Echomail);
  EXPECT_EQ(copy.text, NewId("2:280/5") + "Hello\r--- Tear 1.0\r * Origin: My Origin (1:2/3)\r");
}

// A case fills either firstLine or fatal, not both; the test chooses its checks by whether fatal
// is empty.
struct MsgIdCase {
  const char* script;
  std::string firstLine;  // of the copy; empty: the run fails
  std::string fatal;
};

void PrintTo(const MsgIdCase& c, std::ostream* os) { *os << c.script; }

class ForwardMsgIdTest : public ForwardTest, public ::testing::WithParamInterface<MsgIdCase> {};

// FatalText gives an empty string when the run succeeds, so one comparison serves both kinds of
// case.
TEST_P(ForwardMsgIdTest, TreatsTheMessageId) {
  const MsgIdCase& c = GetParam();
  SetMessage(Message(kMsgIdText));
  EXPECT_EQ(FatalText(c.script), c.fatal);
  if (c.fatal.empty()) {
    ASSERT_EQ(SavedCount('S'), 1u);
    // A REPLY line goes with a MSGID of the copy's own, which comes first.
    const std::string own = c.firstLine.find("REPLY") != std::string::npos ? NewId("2:280/5") : "";
    // The extra 1 takes in the '\r', so a copy whose line goes on past the expected text fails.
    EXPECT_EQ(Saved('S').text.substr(0, own.size() + c.firstLine.size() + 1), own + c.firstLine + "\r");
  } else {
    EXPECT_EQ(SavedCount('S'), 0u) << "nothing half-written may be saved";
  }
}

// The source has a MSGID here, so FORWARD must know what to do with it. Addressing the copy to the
// sender implies REPLY, and an explicit PRESERVE wins over that wherever it stands among the
// options. The name must match exactly: TO=alice is not the sender Alice, so that run fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, ForwardMsgIdTest,
    ::testing::Values(
        MsgIdCase{"FORWARD ()", "", "Unknown thing to do to message id's"},
        MsgIdCase{"FORWARD (TO=@FROM@)", "\x01" "REPLY: 1:2/3 12345678", ""},
        MsgIdCase{"FORWARD (TO=@FROM@ MSGID=PRESERVE)", "\x01" "MSGID: 1:2/3 12345678", ""},
        MsgIdCase{"FORWARD (MSGID=PRESERVE TO=@FROM@)", "\x01" "MSGID: 1:2/3 12345678", ""},
        MsgIdCase{"FORWARD (msgid=reply)", "\x01" "REPLY: 1:2/3 12345678", ""},
        MsgIdCase{"FORWARD (TO=alice)", "", "Unknown thing to do to message id's"},
        MsgIdCase{"FORWARD (MSGID=KEEP)", "", "Expecting PRESERVE or REPLY for MSGID"},
        MsgIdCase{"FORWARD (TO=Sysop, AREA=X)", "", "Expected token"},
        MsgIdCase{"FORWARD (SUBJECTS=x MSGID=REPLY)", "", "Unknown option to Forward \"SUBJECTS\""},
        MsgIdCase{"FORWARD (AREA=nosuch MSGID=REPLY)", "", "Unknown area tag - NOSUCH"},
        MsgIdCase{"FORWARD (ORIG=1:2 MSGID=REPLY)", "", "Bad Address format - Missing \"/\""}));

// Attributes start at 0x0001. PRIV=ISPRIV keeps that bit, CRASH adds 0x0002 and RCVD adds 0x0004,
// which makes 0x0007; FREQ=FALSE clears a bit that was not set.
TEST_F(ForwardTest, OptionsSetHeaderAndAttributes) {
  MemoryMessage m = Message("Hello\r");
  m.attributes = 0x0001;  // private
  SetMessage(m);
  Run("FORWARD (AREA=netmail FROM='Fwd @FROM@' TO=Carol SUBJ=Re:x ORIG=2:280/5 DEST=2:280/6.1 "
      "CRASH=TRUE PRIV=ISPRIV RCVD=TRUE FREQ=FALSE)");
  ASSERT_EQ(SavedCount('H'), 1u);
  const MemoryMessage& copy = Saved('H');
  EXPECT_EQ(copy.from, "Fwd Alice");
  EXPECT_EQ(copy.to, "Carol");
  EXPECT_EQ(copy.subject, "Re:x");
  EXPECT_EQ(copy.orig, (FtnAddress{2, 280, 5, 0}));
  EXPECT_EQ(copy.dest, (FtnAddress{2, 280, 6, 1}));
  EXPECT_EQ(copy.attributes, 0x0001 | 0x0002 | 0x0004);
  EXPECT_EQ(LetterBase('H')->lastKind, MailKind::Netmail);
  EXPECT_EQ(copy.text, NewId("2:280/5") + "Hello\r--- Tear 1.0\r") << "no origin line in a netmail area";
}

TEST_F(ForwardTest, AddressLinesDroppedOtherControlLinesKept) {
  // The literals are split after "\x01" because a hex escape takes every hex digit that follows:
  // joined to FMPT it would become the single byte 0x1F. INTL, FMPT and TOPT are dropped, while
  // VIA keeps its place after the body.
  SetMessage(Message("\x01" "INTL 1:4/5 1:2/3\r\x01" "FMPT 2\r\x01" "TOPT 3\r\x01" "PID: X\rHi\r\x01" "VIA y\r"));
  Run("FORWARD (AREA=BAD)");
  EXPECT_EQ(LetterBase('J')->lastKind, MailKind::Local);
  EXPECT_EQ(Saved('J').text, NewId("2:280/5") + "\x01" "PID: X\rHi\r\x01" "VIA y\r--- Tear 1.0\r");
}

// The header file goes in after the leading control lines, not at the very top, so those lines
// still come first. With AddTear off the tear line is missing but the origin line is still
// written.
TEST_F(ForwardTest, HeaderBeforeFirstOrdinaryLineThenFooter) {
  SetMessage(Message(kMsgIdText));
  std::string head = WriteFile("head.txt", "Forwarded from @FROM@, id @MSGID@\n");
  std::string foot = WriteFile("foot.txt", "Bye\n");
  state.AddTear = false;
  Run("FORWARD (MSGID=PRESERVE HEAD='" + head + "' FOOT='" + foot + "')");
  EXPECT_EQ(Saved('S').text,
            "\x01" "MSGID: 1:2/3 12345678\r\x01" "PID: X\rForwarded from Alice, id 1:2/3 12345678\rHello\rBye\r"
            " * Origin: My Origin (1:2/3)\r");
}

// The header is written when the first ordinary line arrives, so a source with control lines only,
// or with no text at all, gets none.
TEST_F(ForwardTest, NoHeaderWithoutAnOrdinaryLine) {
  const struct {
    const char* text;
    const char* copy;
  } cases[] = {
      {"\x01" "PID: X\r", "\x01" "PID: X\r--- Tear 1.0\r"},
      {"", "--- Tear 1.0\r"},
  };
  std::string head = WriteFile("head.txt", "Header\n");
  for (const auto& c : cases) {
    LetterBase('S') = std::make_shared<MemoryBase>();
    SetMessage(Message(c.text));
    Run("FORWARD (AREA=NETMAIL HEADER='" + head + "')");
    // The 'H' base is kept between cases, so the latest copy is at count minus one and its id is
    // the first, then the second, of this test.
    EXPECT_EQ(Saved('H', SavedCount('H') - 1).text, NewId("2:280/5", static_cast<int>(SavedCount('H'))) + c.copy)
        << c.copy;
  }
}

constexpr char kEchoEnding[] =
    "Body\r--- Editor\r * Origin: Far (1:9/9)\rSEEN-BY: 1/1\rSEEN-BY: 2/2\r\x01" "PATH: 9/9\r";

// With nothing to add after the body, the source's tear and origin lines stay as the ending and no
// tear or origin of ours is written.
TEST_F(ForwardTest, EchomailEndingComesThroughWithoutFooter) {
  SetMessage(Message(kEchoEnding));
  Run("FORWARD ()");
  // A new message: none of the source's PATH comes along.
  EXPECT_EQ(Saved('S').text, NewId("2:280/5") + "Body\r--- Editor\r * Origin: Far (1:9/9)\r");
}

// A footer puts text after the old ending, which therefore may no longer look like one: "---"
// becomes "-!-", " * Origin" becomes " @ Origin" and SEEN-BY becomes SEEN+BY. The two SEEN-BY
// lines come out last first, 2/2 before 1/1. A new tear and origin line, with the ORIG address,
// then close the message.
TEST_F(ForwardTest, FooterTurnsEchomailEndingHarmless) {
  SetMessage(Message(kEchoEnding));
  std::string foot = WriteFile("foot.txt", "Bye\n");
  Run("FORWARD (FOOTER='" + foot + "' ORIG=2:280/5)");
  EXPECT_EQ(Saved('S').text,
            NewId("2:280/5") + "Body\r-!- Editor\r @ Origin: Far (1:9/9)\rSEEN+BY: 2/2\rSEEN+BY: 1/1\rBye\r"
            "--- Tear 1.0\r * Origin: My Origin (2:280/5)\r");
}

// The first ordinary line still triggers the header although the line itself is left out.
TEST_F(ForwardTest, BodyFalseLeavesOrdinaryLinesOut) {
  SetMessage(Message("\x01" "PID: X\rLine one\rLine two\r"));
  std::string head = WriteFile("head.txt", "Header\n");
  Run("FORWARD (BODY=FALSE HEADER='" + head + "' AREA=NETMAIL)");
  EXPECT_EQ(Saved('H').text, NewId("2:280/5") + "\x01" "PID: X\rHeader\r--- Tear 1.0\r");
}

// One line of 410 characters ending in a blank must come out unbroken, with that last blank kept.
TEST_F(ForwardTest, LongLinesAreCopiedWhole) {
  std::string word(40, 'w');
  std::string longLine;
  for (int i = 0; i < 10; ++i) longLine += word + " ";
  SetMessage(Message(longLine + "\rnext\r"));
  Run("FORWARD (AREA=NETMAIL)");
  EXPECT_EQ(Saved('H').text, NewId("2:280/5") + longLine + "\rnext\r--- Tear 1.0\r");
}

// The 0x01 stands 250 characters into a line. Only the start of a whole line makes a control line,
// so this INTL is body text and must not be dropped like a real one.
TEST_F(ForwardTest, PieceOfACutLineIsNeverAControlLine) {
  std::string cut = std::string(250, 'a') + "\x01" "INTL 1:1/1 2:2/2";
  SetMessage(Message(cut + "\rNext\r"));
  Run("FORWARD (AREA=NETMAIL)");
  EXPECT_EQ(Saved('H').text, NewId("2:280/5") + cut + "\rNext\r--- Tear 1.0\r");
}

// The 600 lines stand both before and after the body. With PRESERVE and no tear the copy must
// equal the source byte for byte, which also proves the order.
TEST_F(ForwardTest, HundredsOfControlLinesAllCopied) {
  std::string kludges;
  for (int i = 0; i < 600; ++i) kludges += "\x01" "VIA " + std::to_string(i) + "\r";
  SetMessage(Message("\x01" "MSGID: 1:2/3 1\r" + kludges + "Hi\r" + kludges));
  state.AddTear = false;
  Run("FORWARD (AREA=NETMAIL MSGID=PRESERVE)");
  EXPECT_EQ(Saved('H').text, "\x01" "MSGID: 1:2/3 1\r" + kludges + "Hi\r" + kludges);
}

// Expanding the header looks up control lines of the source while it is being copied. The copy
// must then go on with Hello, neither repeating nor skipping lines. PID gives X and REPLYTO
// nothing, hence "X " with its blank.
TEST_F(ForwardTest, HeaderLookupsDoNotRestartTheCopy) {
  SetMessage(Message(kMsgIdText));
  std::string head = WriteFile("head.txt", "@KLUDGE[PID]@ @REPLYTO@\n");
  state.AddTear = false;
  Run("FORWARD (AREA=NETMAIL MSGID=REPLY HEADER='" + head + "')");
  EXPECT_EQ(Saved('H').text, NewId("2:280/5") + "\x01" "REPLY: 1:2/3 12345678\r\x01" "PID: X\rX \rHello\r");
}

// Taken as it stands, the name would lead from a/b back up to etc/x, which is created here so that
// the run would succeed. The expected error 2 shows that the name was changed before the file was
// looked for.
TEST_F(ForwardTest, SenderNameCannotLeaveTheHeaderDirectory) {
  MemoryMessage m = Message("Hi\r");
  m.from = "../../etc/x";
  SetMessage(m);
  std::filesystem::create_directories(dir / "etc");
  WriteFile("etc/x", "must not be read\n");
  std::filesystem::create_directories(dir / "a" / "b");
  std::string pattern = (dir / "a" / "b").string() + "/@FROM@";
  try {
    Run("FORWARD (AREA=NETMAIL HEADER='" + pattern + "')");
    FAIL() << "the sanitised name does not exist";
  } catch (const RunError& e) {
    EXPECT_EQ(e.code(), 2);
  }
  EXPECT_EQ(SavedCount('H'), 0u);
}

TEST_F(ForwardTest, FailuresLeaveNothingInTheTarget) {
  SetMessage(Message("Hello\r"));
  std::string missing = (dir / "missing.txt").string();
  // A missing footer shows up only after the body has been handled, and a directory given as
  // header cannot be read as a file; in neither case may a partial copy remain.
  EXPECT_THROW(Run("FORWARD (AREA=NETMAIL FOOTER='" + missing + "')"), RunError);
  EXPECT_THROW(Run("FORWARD (AREA=NETMAIL HEADER='" + dir.string() + "')"), RunError);
  EXPECT_EQ(SavedCount('H'), 0u);

  struct Case {
    AreaFactory factory;
    std::string fatal;
  } cases[] = {
      {MakeFailingArea<Failing::Open>, "Unable to open area BAD"},
      {MakeFailingArea<Failing::Save>, "Unable to write message!"},
      {MakeFailingArea<Failing::Close>, "Unable to close destination message area in Forward!"},
  };
  // Each round replaces the JAM factory of the round before. Open and save fail before anything is
  // stored, while a close comes after the save, so one message is left at the end.
  for (const Case& c : cases) {
    RegisterAreaFactory(kStorageJam, c.factory);
    EXPECT_EQ(FatalText("FORWARD (AREA=BAD)"), c.fatal);
  }
  EXPECT_EQ(LetterBase('J')->messages.size(), 1u) << "only the run whose close failed had saved";
}

// A control line longer than a read comes in pieces; all of them go where
// its first piece goes.
TEST_F(ForwardTest, LongControlLinesStayWholeLines) {
  // The padding puts the second half of the line in a later piece than its keyword. That piece has
  // no keyword of its own, so it can only be dropped, renamed or kept by following the first.
  const std::string padding(300, ' ');
  const std::string longPid = "\x01" "PID: " + std::string(280, 'p') + " end";
  const struct {
    std::string text;
    std::string options;
    std::string copy;  // after the copy's own MSGID line, if any
  } cases[] = {
      {"\x01" "INTL 9:99/99" + padding + "2:280/5\rHi\r", "", "Hi\r"},
      {longPid + "\rHi\r", "", longPid + "\rHi\r"},
      {"\x01" "MSGID: 1:2/3" + padding + "abc\rHi\r", "MSGID=REPLY",
       "\x01" "REPLY: 1:2/3" + padding + "abc\rHi\r"},
      {"\x01" "MSGID: 1:2/3" + padding + "abc\rHi\r", "MSGID=PRESERVE",
       "\x01" "MSGID: 1:2/3" + padding + "abc\rHi\r"},
  };
  state.AddTear = false;
  for (const auto& c : cases) {
    LetterBase('H') = std::make_shared<MemoryBase>();
    LetterBase('S') = std::make_shared<MemoryBase>();
    SetMessage(Message(c.text));
    // Puts the serial counter back, so each case's new id is again the first one, which NewId
    // expects when given no count.
    stateStore.lastSerial = serialBase;
    Run("FORWARD (AREA=NETMAIL " + c.options + ")");
    const std::string own = c.options == "MSGID=PRESERVE" ? "" : NewId("2:280/5");
    EXPECT_EQ(Saved('H').text, own + c.copy) << c.text.substr(0, 12);
  }
}

// The source ends without '\r'; the copy adds one so that the last line is complete.
TEST_F(ForwardTest, LastLineWithoutLineEndIsCopied) {
  SetMessage(Message("First\rlast words"));
  state.AddTear = false;
  Run("FORWARD (AREA=NETMAIL)");
  EXPECT_EQ(Saved('H').text, NewId("2:280/5") + "First\rlast words\r");
}

// Three commands ask for an id in different ways, and each must get a later serial. PRESERVE has
// nothing to keep here, since the source has no MSGID, and so makes a new one too.
TEST_F(ForwardTest, EveryNewMessageGetsItsOwnMsgIdFirst) {
  SetMessage(Message("\x01" "PID: X\rHi\r"));
  stateStore.lastSerial = 0;
  Run("FORWARD (AREA=NETMAIL DEST=3:4/5.6 ORIG=2:280/5.7)");
  Run("FORWARD (AREA=NETMAIL MSGID=PRESERVE)");  // nothing to keep: an id of its own
  Run("BOUNCE (AREA=NETMAIL)");
  ASSERT_EQ(SavedCount('H'), 3u);
  std::vector<std::string> serials;
  const char* origins[] = {"2:280/5", "2:280/5", "2:280/5"};  // ours, whatever ORIG= or the source says
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string& text = Saved('H', i).text;
    const std::string prefix = std::string("\x01" "MSGID: ") + origins[i] + " ";
    ASSERT_EQ(text.substr(0, prefix.size()), prefix) << text;
    std::string serial = text.substr(prefix.size(), text.find('\r') - prefix.size());
    EXPECT_EQ(serial.size(), 8u);
    EXPECT_EQ(serial.find_first_not_of("0123456789abcdef"), std::string::npos) << serial;
    serials.push_back(serial);
  }
  // Comparing as text gives numeric order because the serials are all 8 lower-case hex digits with
  // leading zeros.
  EXPECT_LT(serials[0], serials[1]);
  EXPECT_LT(serials[1], serials[2]);
}

// A new MSGID names the system that made the message: this one, in the
// destination's zone where it has an AKA there, never the source's address.
TEST_F(ForwardTest, EveryNewMsgIdNamesOneOfOurAddresses) {
  struct Case {
    const char* script;
    const char* msgIdAddress;
  };
  const Case cases[] = {
      {"FORWARD (AREA=NETMAIL MSGID=REPLY)", "1:103/7"},               // to 1:4/5: the zone 1 AKA
      {"FORWARD (AREA=NETMAIL MSGID=REPLY DEST=3:4/5)", "2:280/5"},    // no AKA in zone 3: the primary
      {"FORWARD (AREA=NETMAIL MSGID=REPLY ORIG=2:280/5.1)", "2:280/5.1"},  // ORIG= one of ours
      {"FORWARD (AREA=NETMAIL MSGID=REPLY ORIG=1:2/99)", "1:103/7"},   // ORIG= someone else's
      {"BOUNCE (AREA=NETMAIL)", "1:103/7"},                            // back to 1:2/3
  };
  for (const Case& c : cases) {
    // A fresh fixture for each case keeps the count in 'H' at one. The address list is set after
    // it, so that the setup cannot replace it; the first entry is the primary.
    SetUp();
    state.Addresses.entries = {FtnAddress{2, 280, 5, 0}, FtnAddress{1, 103, 7, 0}, FtnAddress{2, 280, 5, 1}};
    SetMessage(Message(kMsgIdText));
    Run(c.script);
    ASSERT_EQ(SavedCount('H'), 1u) << c.script;
    const std::string& text = Saved('H').text;
    // The control byte, "MSGID:" and a blank fill positions 0 to 7, so a search from 8 finds the
    // blank that ends the address.
    EXPECT_EQ(text.substr(0, text.find(' ', 8)), std::string("\x01" "MSGID: ") + c.msgIdAddress) << c.script;
  }
}

// A reply's copy answers the source: the source's own REPLY line (to an
// older message) does not come along as a second one.
TEST_F(ForwardTest, AReplyCopyHasOneReplyLine) {
  // Both ways of making a reply are tried, the explicit option and a copy addressed to the sender.
  // The one REPLY line must name 12345678, the source itself, and not abcdef01.
  for (const char* script : {"FORWARD (AREA=NETMAIL MSGID=REPLY)", "FORWARD (AREA=NETMAIL TO=Alice)"}) {
    SetUp();
    SetMessage(Message("\x01" "MSGID: 1:2/3 12345678\r\x01" "REPLY: 1:9/9 abcdef01\r\x01" "PID: X\rHello\r"));
    Run(script);
    ASSERT_EQ(SavedCount('H'), 1u) << script;
    EXPECT_EQ(Saved('H').text, NewId("2:280/5") + "\x01" "REPLY: 1:2/3 12345678\r\x01" "PID: X\rHello\r"
                                                  "--- Tear 1.0\r") << script;
  }
}

// hpt stores this system's address as the origin of the echomail it tosses
// into Squish: the bounce goes to the origin line's sender, not to ourselves.
TEST_F(ForwardTest, EchomailWithOurOwnHeaderOriginIsBouncedToItsOriginLine) {
  MemoryMessage m = Message("\x01" "MSGID: 2:5020/1 1\rHi\r--- hpt\r * Origin: Far away (2:5020/1.4)\rSEEN-BY: 280/5\r");
  m.orig = FtnAddress{2, 280, 5, 0};
  SetMessage(m);
  Run("BOUNCE (AREA=NETMAIL)");
  ASSERT_EQ(SavedCount('H'), 1u);
  EXPECT_EQ(Saved('H').dest, (FtnAddress{2, 5020, 1, 4}));
}

// A copy with a MSGID of its own is a new message: it carries none of the
// source's SEEN-BY or PATH lines, wherever they stand (after the origin, as
// a PATH control line, in a Squish control area); the tosser adds ours. A
// copy that keeps the MSGID is the same message and keeps them, after its
// origin line.
TEST_F(ForwardTest, OnlyTheSameMessageKeepsTheSourcesPath) {
  // The path information stands in three places: a control line at the head, SEEN-BY lines after
  // the origin and a PATH line at the end. Only the text between them is common to all copies.
  const std::string ending = "Hi\r--- Ed\r * Origin: Far (1:2/3)\rSEEN-BY: 280/5 7\rSEEN-BY: 281/1\r";
  const std::string source = "\x01" "MSGID: 1:2/3 12345678\r\x01" "SEEN-BY: 280/9\r" + ending + "\x01" "PATH: 2/3 280/5\r";
  const std::string kept = "\x01" "MSGID: 1:2/3 12345678\r\x01" "SEEN-BY: 280/9\r";
  struct Case {
    std::string options;
    std::string copy;  // after the copy's own MSGID line, if any
  };
  const Case cases[] = {
      {"MSGID=REPLY", "\x01" "REPLY: 1:2/3 12345678\rHi\r--- Ed\r * Origin: Far (1:2/3)\r"},
      {"TO=Alice", "\x01" "REPLY: 1:2/3 12345678\rHi\r--- Ed\r * Origin: Far (1:2/3)\r"},
      {"MSGID=PRESERVE", kept + ending + "\x01" "PATH: 2/3 280/5\r"},
      // More text after the ending: the same message still ends with its path.
      {"MSGID=PRESERVE FOOTER=foot.txt",
       kept + "Hi\r-!- Ed\r @ Origin: Far (1:2/3)\rBye\r--- Tear 1.0\r * Origin: My Origin (1:2/3)\r"
              "SEEN-BY: 280/5 7\rSEEN-BY: 281/1\r\x01" "PATH: 2/3 280/5\r"},
  };
  for (const Case& c : cases) {
    SetUp();
    const std::string foot = WriteFile("foot.txt", "Bye\n");
    SetMessage(Message(source));
    std::string options = c.options;
    // Swaps the 8 characters of the placeholder for the quoted path of the file written for this
    // case.
    if (const std::size_t at = options.find("foot.txt"); at != std::string::npos) options.replace(at, 8, "'" + foot + "'");
    Run("FORWARD (" + options + ")");
    ASSERT_EQ(SavedCount('S'), 1u) << c.options;
    const std::string own = c.options.starts_with("MSGID=PRESERVE") ? "" : NewId("2:280/5");
    EXPECT_EQ(Saved('S').text, own + c.copy) << c.options;
  }
}

TEST_F(ForwardTest, TossedEchomailIsAnsweredAtItsOriginAddress) {
  MemoryMessage m = Message("Hi\r--- Ed\r * Origin: Far away (2:280/7.1)\rSEEN-BY: 280/5\r");
  m.orig = FtnAddress{1, 0, 0, 0};  // what a tosser leaves in the header of echomail
  SetMessage(m);
  std::string foot = WriteFile("foot.txt", "@ORIG@ @IF[ORIG 2:280/*,ownnet,elsewhere]@\n");
  Run("FORWARD (FOOTER='" + foot + "')");
  Run("BOUNCE (AREA=NETMAIL)");
  EXPECT_EQ(Saved('S').orig, (FtnAddress{2, 280, 7, 1}));
  EXPECT_EQ(Saved('S').text, NewId("2:280/5") +
                                 "Hi\r-!- Ed\r @ Origin: Far away (2:280/7.1)\rSEEN+BY: 280/5\r2:280/7.1 ownnet\r"
                                 "--- Tear 1.0\r * Origin: My Origin (2:280/7.1)\r");
  EXPECT_EQ(Saved('H').dest, (FtnAddress{2, 280, 7, 1}));
}

// Neither the unknown area nor the missing header file is an error in a skipped branch, but an
// option name that does not exist still is.
TEST_F(ForwardTest, SkippedBranchReadsButWritesNothing) {
  SetMessage(Message(kMsgIdText));
  std::string missing = (dir / "missing.txt").string();
  EXPECT_EQ(FatalText("FORWARD (AREA=nosuch HEADER='" + missing + "' CRASH=ISLOCAL)", false), "");
  EXPECT_EQ(SavedCount('S'), 0u);
  EXPECT_EQ(FatalText("FORWARD (AREAS=NETMAIL)", false), "Unknown option to Forward \"AREAS\"");
}

// No message is set before the run, and the check applies in a skipped branch too.
TEST_F(ForwardTest, NeedsACurrentMessage) {
  EXPECT_EQ(FatalText("FORWARD ()", false), "Attempt to Forward with no current message");
}

}  // namespace
}  // namespace ossmek::testing
