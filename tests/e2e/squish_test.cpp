// Whole-program runs on Squish areas: scanning, flags written back, FORWARD,
// BOUNCE and POST into Squish bases, DELETEMSG; the three files checked byte
// for byte where the run makes them predictable.
#include <gtest/gtest.h>

#include "drivers/squish_fixture.h"
#include "drivers/squish_layout_reader.h"
#include "e2e_support.h"

namespace ossmek::e2e {
namespace {

using squishtest::BuildBase;
using squishtest::Built;
using squishtest::ExpectConsistent;
using squishtest::ForeignBase;
using squishtest::ReadForeign;
using squishtest::FrameSpec;
using squishtest::Get16;
using squishtest::Get32;

using namespace std::string_literals;

// The first four bytes of a frame; without them the run does not take the place for a message.
constexpr std::uint32_t kFrameId = 0xAFAE4453;

// Builds the scanned base byte by byte and reads results back at fixed offsets: a 256-byte base
// header, then frames of a 28-byte frame header, a 238-byte message header, control information
// and text. Each index record is 12 bytes: frame offset, message number and name hash.
class SquishRun : public E2eTest {
 protected:
  // Makes only the directory. The Netmail base is left out, so a run that writes to it has to
  // create it.
  void SetUp() override { std::filesystem::create_directories(Path("sq")); }

  // An echomail base of `count` messages with subjects "subject N".
  Built WriteEcho(int count, bool withMsgId = true) {
    std::vector<FrameSpec> frames;
    // Message 2 alone is addressed to Sysop, which lets a rule pick out one message between
    // others. The control information ends in a NUL that is counted in its length; without a MSGID
    // it is empty.
    for (int i = 1; i <= count; ++i)
      frames.push_back(FrameSpec{.from = "Alice Sender",
                                 .to = i == 2 ? "Sysop" : "All",
                                 .subject = "subject " + std::to_string(i),
                                 .control = withMsgId ? "\x01MSGID: 2:280/7 0000000" + std::to_string(i) + std::string(1, '\0') : "",
                                 .text = "Hello number " + std::to_string(i) + "\r" + std::string(1, '\0')});
    Built b = BuildBase(frames);
    Write("sq/echo.sqd", b.sqd);
    Write("sq/echo.sqi", b.sqi);
    // Returned so that a test can compare the files after the run with the original bytes and
    // frame offsets.
    return b;
  }

  // The extra lines go below the area lines and above RULES and SCAN, so an EXEC there runs before
  // the scan and a NETAREA line there takes effect for it.
  void WriteConfig(const std::string& rules, const std::string& extra = "") {
    Write("ossmek.cfg",
          "LOG FD x.log\r\nADDRESS 2:280/5\r\nECHOAREA Echo sq/echo -$\r\nNETAREA Netmail sq/Net -$\r\n" + extra +
              "RULES r.rul\r\nSCAN echo\r\n");
    Write("r.rul", rules);
  }

  // Subjects of the messages in index order, read through the frames the index names.
  std::vector<std::string> Subjects(const std::string& base) const {
    std::string sqd = Read(base + ".sqd"), sqi = Read(base + ".sqi");
    std::vector<std::string> subjects;
    // Steps by whole 12-byte records; an incomplete one at the end is not read.
    for (std::size_t at = 0; at + 12 <= sqi.size(); at += 12) {
      std::uint32_t frame = Get32(sqi, at);
      EXPECT_EQ(Get32(sqd, frame), kFrameId);
      // The word at 24 is 0 for a stored message and 1 for a freed frame, which the index must not
      // name.
      EXPECT_EQ(Get16(sqd, frame + 24), 0);
      subjects.push_back(GetField(sqd, frame + 28 + 76, 72));
    }
    return subjects;
  }

  // The text (control information and text) of the frame at `frame`.
  static std::string FrameText(const std::string& sqd, std::uint32_t frame) {
    // The length at frame + 16 includes the 238-byte message header, so that is taken off to leave
    // control information and text.
    return sqd.substr(frame + 28 + 238, Get32(sqd, frame + 16) - 238);
  }
};

TEST_F(SquishRun, ScanReadsEveryMessageAndNamesTheStorage) {
  WriteEcho(2);
  WriteConfig("DISPLAY \"@SUBJECT@ from @FROM@: @MSGID@\"\r\nSTOP\r\n");
  RunResult result = Run();
  EXPECT_EQ(result.status, 0) << result.console;
  EXPECT_NE(result.console.find(" \xFE Scanning Squish echomail area echo\n"
                                "subject 1 from Alice Sender: 2:280/7 00000001\n"
                                "subject 2 from Alice Sender: 2:280/7 00000002\n" +
                                SummaryLine("echo", {.scanned = 2}) + " \xFE Ossmek done\n"),
            std::string::npos)
      << result.console;
}

TEST_F(SquishRun, SetFlagChangesOnlyTheAttributeAndTheIndexHash) {
  Built b = WriteEcho(3);
  WriteConfig("IF TO == \"Sysop\" THEN SETFLAG RCVD END STOP");
  RunResult result = Run();
  EXPECT_EQ(result.status, 0) << result.console;
  std::string expected = b.sqd;
  // The attribute is the first field of the message header, 28 bytes into the frame. The rest of
  // the file must stay as built.
  squishtest::Put32(expected, b.offsets[1] + 28, 0x0004);
  EXPECT_EQ(Read("sq/echo.sqd"), expected);
  std::string sqi = b.sqi;
  // Second index record at 12, its hash 8 bytes further on.
  squishtest::Put32(sqi, 12 + 8, 0);  // a received message has no hash
  EXPECT_EQ(Read("sq/echo.sqi"), sqi);
}

TEST_F(SquishRun, DeletingEveryMessageVisitsEachOnceAndFreesTheFrames) {
  Built b = WriteEcho(3);
  WriteConfig("DISPLAY @SUBJECT@ DELETEMSG STOP");
  RunResult result = Run();
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.console.find("subject 1\n   \xFE Deleting message 1\nsubject 2\n   \xFE Deleting message 2\nsubject 3\n   \xFE Deleting message 3\n" +
                                SummaryLine("echo", {.scanned = 3, .deleted = 3}) + " \xFE Ossmek done\n"),
            std::string::npos)
      << result.console;
  std::string sqd = Read("sq/echo.sqd");
  EXPECT_EQ(Read("sq/echo.sqi"), "");
  // Deleting frees the frames but does not shorten the file.
  EXPECT_EQ(sqd.size(), b.sqd.size());
  // The message count and the offsets of the first and last message are all zero in an emptied
  // base.
  EXPECT_EQ(Get32(sqd, 4), 0u);
  EXPECT_EQ(Get32(sqd, 104), 0u);
  EXPECT_EQ(Get32(sqd, 108), 0u);
  // The free chain runs through the three frames in the order they were deleted.
  EXPECT_EQ(Get32(sqd, 112), b.offsets[0]);
  EXPECT_EQ(Get32(sqd, 116), b.offsets[2]);
  for (int i = 0; i < 3; ++i) {
    std::uint32_t at = b.offsets[static_cast<std::size_t>(i)];
    EXPECT_EQ(Get16(sqd, at + 24), 1);
    // Frames link forward at 4 and back at 8, with 0 at either end: the middle frame points on to
    // offsets[2] and back to offsets[0].
    EXPECT_EQ(Get32(sqd, at + 4), i < 2 ? b.offsets[static_cast<std::size_t>(i) + 1] : 0u);
    EXPECT_EQ(Get32(sqd, at + 8), i > 0 ? b.offsets[static_cast<std::size_t>(i) - 1] : 0u);
    // Only the frame header changes; the message bytes stay in the freed frame.
    EXPECT_EQ(sqd.substr(at + 28, Get32(sqd, at + 16)), b.sqd.substr(at + 28, Get32(b.sqd, at + 16)));
  }
}

TEST_F(SquishRun, ForwardIntoTheScannedAreaCopiesEachOriginalOnce) {
  Built b = WriteEcho(3);
  WriteConfig("FORWARD (MSGID=PRESERVE) STOP");
  RunResult result = Run();
  EXPECT_EQ(result.status, 0) << result.console;
  // Three originals and then three copies: the scan must not go on into what it appended.
  EXPECT_EQ(Subjects("sq/echo"), (std::vector<std::string>{"subject 1", "subject 2", "subject 3", "subject 1",
                                                            "subject 2", "subject 3"}));
  std::string sqd = Read("sq/echo.sqd"), sqi = Read("sq/echo.sqi");
  for (std::uint32_t i = 0; i < 6; ++i) EXPECT_EQ(Get32(sqi, i * 12 + 4), i + 1);
  // The header keeps the next message number to give out, one above the highest of the six.
  EXPECT_EQ(Get32(sqd, 20), 7u);
  // The originals are untouched but for the link of the old last frame.
  for (std::size_t i = 0; i < 3; ++i) {
    std::uint32_t at = b.offsets[i];
    // The last frame has no following offset to measure against, so it runs to the end of the
    // original file.
    std::size_t size = i + 1 < 3 ? b.offsets[i + 1] - at : b.sqd.size() - at;
    std::string original = b.sqd.substr(at, size), now = sqd.substr(at, size);
    if (i == 2) {
      // The third original was last and linked to 0. It now points to the first copy, which starts
      // where the old file ended; setting it back to 0 lets the whole frame be compared.
      EXPECT_EQ(Get32(now, 4), b.sqd.size());
      squishtest::Put32(now, 4, 0);
    }
    EXPECT_EQ(now, original) << i;
  }
  // Each copy carries the original's control line and text.
  std::uint32_t copy = Get32(sqi, 3 * 12);
  EXPECT_EQ(copy, b.sqd.size());
  // The s suffix keeps the final NUL, which a plain literal would drop when converted to a string.
  const std::string control = "\x01MSGID: 2:280/7 00000001\0"s;
  EXPECT_EQ(Get32(sqd, copy + 20), control.size());
  EXPECT_EQ(FrameText(sqd, copy).rfind(control + "Hello number 1\r", 0), 0u) << FrameText(sqd, copy);
}

TEST_F(SquishRun, ScanBoundForwardVisitsEachOriginalOnce) {
  // Without MSGID lines the originals and copies cannot be told apart by an identifier, yet the
  // scan must still end after three.
  WriteEcho(3, false);
  WriteConfig("FORWARD () STOP");
  RunResult result = Run();
  EXPECT_EQ(result.status, 0) << result.console;
  EXPECT_EQ(Subjects("sq/echo"), (std::vector<std::string>{"subject 1", "subject 2", "subject 3", "subject 1",
                                                            "subject 2", "subject 3"}));
}

TEST_F(SquishRun, ForwardCreatesANewBaseNamedAsWrittenWithLowerCaseExtensions) {
  WriteEcho(1);
  WriteConfig("FORWARD (AREA=NETMAIL TO=Sysop DEST=2:280/5 MSGID=PRESERVE) STOP");
  RunResult result = Run();
  EXPECT_EQ(result.status, 0) << result.console;
  // The name keeps the capital N from the area line, and the extensions are in lower case.
  for (const char* name : {"sq/Net.sqd", "sq/Net.sqi", "sq/Net.sql"})
    EXPECT_TRUE(std::filesystem::exists(Path(name))) << name;
  std::string sqd = Read("sq/Net.sqd"), sqi = Read("sq/Net.sqi");
  EXPECT_EQ(Read("sq/Net.sql"), "");
  // Stops the test before the fixed offsets below are read from a file too short to hold them.
  ASSERT_GE(sqd.size(), 256u + 28 + 238);
  std::uint32_t length = Get32(sqd, 256 + 16);
  // The base header of a new base with one message, field by field.
  std::string header(256, '\0');
  squishtest::Put16(header, 0, 256);
  squishtest::Put32(header, 4, 1);
  squishtest::Put32(header, 8, 1);
  squishtest::Put32(header, 20, 2);
  squishtest::PutText(header, 24, "sq/Net");
  // With one message, first and last are the same frame, directly after the 256-byte header.
  squishtest::Put32(header, 104, 256);
  squishtest::Put32(header, 108, 256);
  // The end of the used space: base header, frame header and message, which is also the file size
  // checked below.
  squishtest::Put32(header, 120, 256 + 28 + length);
  squishtest::Put16(header, 130, 28);  // no maximum and no age limit
  EXPECT_EQ(sqd.substr(0, 256), header);
  std::string frame(28, '\0');
  squishtest::Put32(frame, 0, kFrameId);
  // The room in the frame and the message length are equal, as a new frame has no spare space.
  squishtest::Put32(frame, 12, length);
  squishtest::Put32(frame, 16, length);
  squishtest::Put32(frame, 20, 25);  // the MSGID line and its NUL
  // The reserved word: the check value over the control information and text.
  const std::string checked = sqd.substr(256 + 28 + 238);
  squishtest::Put16(frame, 26, squish::FrameCheck(reinterpret_cast<const std::uint8_t*>(checked.data()), checked.size()));
  EXPECT_EQ(sqd.substr(256, 28), frame);
  EXPECT_EQ(sqd.size(), 256u + 28 + length);
  EXPECT_EQ(GetField(sqd, 256 + 28 + 40, 36), "Sysop");
  // The destination address starts at 156 in the message header, with its net 2 bytes in and its
  // node 4 bytes in.
  EXPECT_EQ(Get16(sqd, 256 + 28 + 156 + 2), 280);  // destination net
  EXPECT_EQ(Get16(sqd, 256 + 28 + 156 + 4), 5);
  EXPECT_EQ(sqd.back(), '\0');
  EXPECT_EQ(sqi.size(), 12u);
  EXPECT_EQ(Get32(sqi, 0), 256u);
  EXPECT_EQ(Get32(sqi, 4), 1u);
  // The index hashes the recipient's name, not the sender's.
  EXPECT_EQ(Get32(sqi, 8), squish::NameHash("Sysop"));
}

TEST_F(SquishRun, BounceAndPostWriteIntoSquishNetmail) {
  WriteEcho(2);
  Write("note.txt", "First line\r\nSecond line\r\n");
  Write("post.rul", "POST (FILE=note.txt AREA=NETMAIL FROM=Robot TO=Sysop SUBJECT=\"Weekly note\") STOP");
  // EXEC stands above SCAN, so the post is stored first; only message 2 is to Sysop and is
  // bounced.
  WriteConfig("IF TO == \"Sysop\" THEN BOUNCE (AREA=NETMAIL SUBJECT=\"Back: @SUBJECT@\") END STOP",
              "EXEC post.rul\r\n");
  RunResult result = Run();
  EXPECT_EQ(result.status, 0) << result.console;
  EXPECT_EQ(Subjects("sq/Net"), (std::vector<std::string>{"Weekly note", "Back: subject 2"}));
  std::string sqd = Read("sq/Net.sqd"), sqi = Read("sq/Net.sqi");
  std::string post = FrameText(sqd, Get32(sqi, 0)), bounce = FrameText(sqd, Get32(sqi, 12));
  // The new message's own MSGID line is in the control information, the file's lines in the text.
  ForeignBase net = ReadForeign(sqd, sqi);
  ExpectConsistent(net);
  // The checks below index the chain, so a wrong size has to stop the test here.
  ASSERT_EQ(net.chain.size(), 2u);
  ASSERT_EQ(net.chain[0].control.size(), 1u);
  EXPECT_EQ(net.chain[0].control[0].rfind("MSGID: 2:280/5 ", 0), 0u);
  // The file's CR LF line ends become single CRs in the message text.
  EXPECT_EQ(net.chain[0].text.rfind("First line\rSecond line\r", 0), 0u) << net.chain[0].text;
  EXPECT_EQ(post.back(), '\0');
  // The bounce has a MSGID of its own, then a REPLY line naming the message it returns.
  EXPECT_EQ(net.chain[1].control.size(), 2u);
  EXPECT_EQ(net.chain[1].control[1], "REPLY: 2:280/7 00000002");
  // The original's MSGID line is quoted in the text with a visible @ for its control character, so
  // it does not count as a control line of the bounce.
  EXPECT_NE(net.chain[1].text.find("@MSGID: 2:280/7 00000002\rHello number 2\r"), std::string::npos) << bounce;
  // A bounce goes back to whoever sent the original.
  EXPECT_EQ(GetField(sqd, Get32(sqi, 12) + 28 + 40, 36), "Alice Sender");
  // The posted message is local; both are chained in order.
  EXPECT_EQ(Get32(sqd, Get32(sqi, 0) + 28) & 0x0100, 0x0100u);
  EXPECT_EQ(Get32(sqd, Get32(sqi, 0) + 4), Get32(sqi, 12));
  EXPECT_EQ(Get32(sqd, Get32(sqi, 12) + 8), Get32(sqi, 0));
}

TEST_F(SquishRun, ForwardCopiesControlInformationAsOtherProgramsReadIt) {
  // An empty text after control lines, and control information whose writer left out its NUL.
  Built b = BuildBase({FrameSpec{.control = "\x01MSGID: 2:280/7 00000001\0"s, .text = "\0"s},
                       FrameSpec{.control = "\x01PID: Tester 1", .text = "Hello\r\0"s}});
  Write("sq/echo.sqd", b.sqd);
  Write("sq/echo.sqi", b.sqi);
  WriteConfig("FORWARD (AREA=NETMAIL MSGID=PRESERVE) STOP");
  RunResult result = Run();
  EXPECT_EQ(result.status, 0) << result.console;
  ForeignBase net = ReadForeign(Read("sq/Net.sqd"), Read("sq/Net.sqi"));
  ExpectConsistent(net);
  ASSERT_EQ(net.chain.size(), 2u);
  EXPECT_EQ(net.chain[0].control, (std::vector<std::string>{"MSGID: 2:280/7 00000001"}));
  // The source has control lines but no text; the copy must not gain an empty first line from
  // that.
  EXPECT_NE(net.chain[0].text.substr(0, 1), "\r") << "no blank line: " << net.chain[0].text;
  ASSERT_EQ(net.chain[1].control.size(), 2u);  // a MSGID of its own, then the source's line
  EXPECT_EQ(net.chain[1].control[1], "PID: Tester 1");
  // The source's control information has no closing NUL, and its text must still begin at the
  // right place.
  EXPECT_EQ(net.chain[1].text.rfind("Hello\r", 0), 0u) << net.chain[1].text;
}

TEST_F(SquishRun, ANewBaseKeepsEveryMessageForwardedIntoIt) {
  WriteEcho(201, false);
  WriteConfig("FORWARD (AREA=NETMAIL) STOP");
  RunResult result = Run();
  EXPECT_EQ(result.status, 0) << result.console;
  EXPECT_NE(result.console.find(SummaryLine("echo", {.scanned = 201, .forwarded = 201})), std::string::npos)
      << result.console;
  ForeignBase net = ReadForeign(Read("sq/Net.sqd"), Read("sq/Net.sqi"));
  ExpectConsistent(net);
  EXPECT_EQ(net.chain.size(), 201u);
  // No maximum count and no age limit, so none of the 201 messages may be purged.
  EXPECT_EQ(net.maxMessages, 0u);
  EXPECT_EQ(net.keepDays, 0);
}

TEST_F(SquishRun, PurgesToTheBasesOwnMaximumCountAsDeletions) {
  // A new base takes its limits from the area line: 5 forwarded with a maximum of 3 leaves 3 and
  // deletes 2. An existing base uses its own: 1 old and 5 forwarded with a maximum of 2 leaves 2
  // and deletes 4.
  struct Case {
    const char* name;
    std::string areaLine;
    std::uint32_t existingMaximum;  // 0: no base yet
    std::uint32_t kept, deleted;
  } cases[] = {
      {"a maximum the area line gives a new base", "NETAREA Netmail sq/Net -$ MAXMSGS=3 KEEPDAYS=14\r\n", 0, 3, 2},
      {"an existing base's own maximum", "", 2, 2, 4},  // the base held one message already
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the second case would start with the scanned and Netmail files of the first.
    std::filesystem::remove_all(Path("sq"));
    std::filesystem::create_directories(Path("sq"));
    WriteEcho(5, false);
    if (c.existingMaximum != 0) {
      Built net = BuildBase({FrameSpec{.subject = "old"}}, c.existingMaximum);
      Write("sq/Net.sqd", net.sqd);
      Write("sq/Net.sqi", net.sqi);
    }
    WriteConfig("FORWARD (AREA=NETMAIL) STOP", c.areaLine);
    RunResult result = Run();
    EXPECT_EQ(result.status, 0) << result.console;
    // Messages purged from the target are counted as deleted in the summary of the scan that
    // forwarded into it.
    EXPECT_NE(result.console.find(SummaryLine("echo", {.scanned = 5, .deleted = static_cast<int>(c.deleted),
                                                       .forwarded = 5})),
              std::string::npos)
        << result.console;
    ForeignBase net = ReadForeign(Read("sq/Net.sqd"), Read("sq/Net.sqi"));
    ExpectConsistent(net);
    ASSERT_EQ(net.chain.size(), c.kept);
    // The oldest messages go first, so the last one forwarded must remain.
    EXPECT_EQ(net.chain.back().subject, "subject 5");
    if (c.existingMaximum == 0) {
      EXPECT_EQ(net.maxMessages, 3u);
      EXPECT_EQ(net.keepDays, 14);
    }
  }
}

TEST_F(SquishRun, AnUnreadableMessageShowsNothingOfAnotherMessage) {
  Built b = WriteEcho(3);
  // Damages the second frame only. The index is left as it was, so the scan still comes to this
  // message.
  squishtest::Put32(b.sqd, b.offsets[1], 0);  // no frame identifier
  Write("sq/echo.sqd", b.sqd);
  WriteConfig("DISPLAY @SUBJECT@ STOP");
  RunResult result = Run();
  EXPECT_EQ(result.status, 0) << result.console;
  EXPECT_NE(result.console.find("subject 1\n"), std::string::npos) << result.console;
  EXPECT_NE(result.console.find("subject 3\n"), std::string::npos) << result.console;
  // The subject's bytes are still in the file, but they must not be shown once the frame is not
  // recognised; messages 1 and 3 are handled as usual.
  EXPECT_EQ(result.console.find("subject 2\n"), std::string::npos) << result.console;
}

}  // namespace
}  // namespace ossmek::e2e
