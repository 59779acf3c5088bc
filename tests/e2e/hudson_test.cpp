// Whole-program runs over Hudson boards: the scan, flag write-back, deleting,
// forwarding into the scanned board, and bases that must not be opened.
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e_support.h"

namespace ossmek::e2e {
namespace {

// A fixed-width field with a length byte in front, padded with NULs: Counted("Bob", 36) gives 03,
// the three letters and 32 zero bytes. The text may have at most field - 1 characters. A longer
// one would make the string grow and shift whatever is appended after it.
std::string Counted(const std::string& text, std::size_t field) {
  std::string out(field, '\0');
  out[0] = static_cast<char>(text.size());
  out.replace(1, text.size(), text);
  return out;
}

// Low byte first, whatever the host's byte order: 60000 (0xEA60) becomes 60 EA.
std::string Word16(std::uint16_t value) { return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)}; }

// The inverse of Counted for a field at a known offset. The length goes through unsigned char
// because a plain char may be signed, and a count above 127 would then turn into a huge size.
std::string CountedAt(const std::string& record, std::size_t offset) {
  return record.substr(offset + 1, static_cast<unsigned char>(record[offset]));
}

// One message to put in the base. The board must be 1 to 200 for its counter to exist, and the
// text at most 255 characters, since WriteBase gives each message a single text block.
struct BoardMsg {
  std::uint16_t number;
  std::uint8_t board;
  std::string subject;
  std::string text = "Hello there\r";
};

class HudsonRun : public E2eTest {
 protected:
  // A base in "base/" holding the messages in this order.
  void WriteBase(const std::vector<BoardMsg>& messages) {
    // The counters are one word per board, 400 bytes for boards 1 to 200.
    std::string hdr, idx, toidx, txt, counters(400, '\0');
    std::uint16_t high = 0;
    for (const BoardMsg& m : messages) {
      // A text block is 256 bytes: the count, the text, then NUL padding. With one block per
      // message, txt.size() / 256 is both the message's position in the list and its starting
      // block.
      std::string block = std::string(1, static_cast<char>(m.text.size())) + m.text;
      block.resize(256, '\0');
      // Offsets the tests rely on: number at 0, start block at 8, block count at 10, destination
      // net and node at 12 and 14, origin net and node at 16 and 18, the two attribute bytes at 24
      // and 25, board at 26.
      std::string h = Word16(m.number) + Word16(0) + Word16(0) + Word16(0) +
                      Word16(static_cast<std::uint16_t>(txt.size() / 256)) + Word16(1) + Word16(280) + Word16(6) +
                      Word16(280) + Word16(5) + "\x02\x02" + Word16(0) + std::string(2, '\0') +
                      std::string(1, static_cast<char>(m.board));
      // These fields fill bytes 27 to 186: time at 27, date at 33, recipient at 42, sender at 78,
      // subject at 114. The widths must add up to a 187-byte record, or Header and Records would
      // cut the file in the wrong places.
      h += Counted("14:03", 6) + Counted("02-04-98", 9) + Counted("Bob", 36) + Counted("Alice", 36) +
           Counted(m.subject, 73);
      hdr += h;
      txt += block;
      idx += Word16(m.number) + std::string(1, static_cast<char>(m.board));
      toidx += Counted("Bob", 36);
      high = std::max(high, m.number);
      // Board 2 has its counter at offset 2 here, which is 6 + 2 in msginfo.bbs, after the three
      // words for lowest number, highest number and total.
      std::size_t at = 2 * (m.board - 1);
      counters.replace(at, 2, Word16(static_cast<std::uint16_t>(GetWord(counters, at) + 1)));
    }
    Write("base/msginfo.bbs", Word16(1) + Word16(high) + Word16(static_cast<std::uint16_t>(messages.size())) + counters);
    Write("base/msghdr.bbs", hdr);
    Write("base/msgidx.bbs", idx);
    Write("base/msgtoidx.bbs", toidx);
    Write("base/msgtxt.bbs", txt);
  }
  void WriteConfig(const std::string& rules, const std::string& areas = "ECHOAREA Local 002base -H\r\n",
                   const std::string& scan = "LOCAL") {
    Write("ossmek.cfg", "ADDRESS 2:280/5\r\n" + areas + "RULES r.rul\r\nSCAN " + scan + "\r\n");
    Write("r.rul", rules);
  }
  // The record is a zero-based position in the file, not a message number: in a fresh base
  // numbered from 1, message 5 is record 4.
  std::string Header(std::size_t record) const { return Read("base/msghdr.bbs").substr(record * 187, 187); }
  // Counts header records, so deleted messages that still occupy a slot are included.
  std::size_t Records() const { return Read("base/msghdr.bbs").size() / 187; }
};

TEST_F(HudsonRun, ScanVisitsTheBoardsMessagesAndSaysItIsHudson) {
  WriteBase({{1, 2, "first"}, {2, 5, "other board"}, {3, 2, "second"}});
  WriteConfig("DISPLAY \"@SUBJECT@ from @FROM@ at @ORIG@\"\r\nSTOP\r\n");
  RunResult result = Run();
  EXPECT_EQ(result.status, 0);
  // Message 2 is on board 5 of the same files, so it must appear neither in the output nor in the
  // count of two.
  EXPECT_NE(result.console.find(" \xFE Scanning Hudson echomail area LOCAL\n"
                                "first from Alice at 2:280/5\n"
                                "second from Alice at 2:280/5\n" +
                                SummaryLine("LOCAL", {.scanned = 2}) + " \xFE Ossmek done\n"),
            std::string::npos)
      << result.console;
}

TEST_F(HudsonRun, ForwardIntoTheScannedBoardCopiesEachOriginalOnce) {
  WriteBase({{1, 2, "subject 1"}, {2, 5, "elsewhere"}, {3, 2, "subject 2"}, {4, 2, "subject 3"}});
  const std::string before = Read("base/msghdr.bbs");
  WriteConfig("FORWARD () STOP");
  RunResult result = Run();
  ASSERT_EQ(result.status, 0) << result.console;
  // Four originals plus one copy for each of the three on board 2. A scan that also visited the
  // copies it appends would go beyond seven.
  ASSERT_EQ(Records(), 7u);
  EXPECT_EQ(Read("base/msghdr.bbs").substr(0, before.size()), before) << "the originals are unchanged";
  for (std::size_t copy = 4; copy < 7; ++copy) {
    std::string h = Header(copy);
    EXPECT_EQ(GetWord(h, 0), copy + 1);
    EXPECT_EQ(static_cast<std::uint8_t>(h[26]), 2);
    // Records 4, 5 and 6 hold the copies of "subject 1" to "subject 3", so the copies keep the
    // order of the scan.
    EXPECT_EQ(CountedAt(h, 114), "subject " + std::to_string(copy - 3));
    EXPECT_EQ(static_cast<std::uint8_t>(h[24]) & 0x20, 0x20) << "marked for export";
  }
  const std::string info = Read("base/msginfo.bbs");
  EXPECT_EQ(GetWord(info, 2), 7);
  EXPECT_EQ(GetWord(info, 4), 7);
  EXPECT_EQ(GetWord(info, 6 + 2), 6) << "board 2";
  EXPECT_EQ(GetWord(info, 6 + 8), 1) << "board 5";
  // The export list names zero-based header records, 4 to 6, and not the message numbers 5 to 7.
  EXPECT_EQ(Read("base/echomail.bbs"), Word16(4) + Word16(5) + Word16(6));
}

TEST_F(HudsonRun, SetFlagIsWrittenBackToTheHeaderOnly) {
  WriteBase({{1, 2, "one"}, {2, 2, "two"}});
  const std::string before = Read("base/msghdr.bbs");
  WriteConfig("IF SUBJECT == \"two\" THEN SETFLAG CRASH SETFLAG RCVD END STOP");
  RunResult result = Run();
  ASSERT_EQ(result.status, 0) << result.console;
  std::string after = Read("base/msghdr.bbs");
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after.substr(0, 187), before.substr(0, 187));
  EXPECT_EQ(static_cast<std::uint8_t>(after[187 + 24]), 0x10);
  EXPECT_EQ(static_cast<std::uint8_t>(after[187 + 25]), 0x08);
  // Putting the two attribute bytes back lets one comparison of the whole file catch a stray
  // change anywhere else.
  after[187 + 24] = before[187 + 24];
  after[187 + 25] = before[187 + 25];
  EXPECT_EQ(after, before) << "nothing else changed";
  // Skips the first 36-byte entry. The recipient index shows the second message as received, while
  // its header still names Bob, as the comparison above requires.
  EXPECT_EQ(Read("base/msgtoidx.bbs").substr(36), Counted("* Received *", 36));
}

TEST_F(HudsonRun, DeletingEveryMessageVisitsEachOnce) {
  WriteBase({{1, 2, "a"}, {2, 2, "b"}, {3, 7, "c"}, {4, 2, "d"}});
  WriteConfig("DISPLAY @SUBJECT@ DELETEMSG STOP");
  RunResult result = Run();
  ASSERT_EQ(result.status, 0);
  EXPECT_NE(result.console.find("a\n   \xFE Deleting message 1\nb\n   \xFE Deleting message 2\nd\n   \xFE Deleting message 4\n" +
                                SummaryLine("LOCAL", {.scanned = 3, .deleted = 3}) + " \xFE Ossmek done\n"),
            std::string::npos)
      << result.console;
  const std::string idx = Read("base/msgidx.bbs");
  // Deleting leaves the entries in place: the number becomes 65535 and the board byte stays.
  // Positions must not move, because an entry is matched to its header by its place in the file.
  EXPECT_EQ(idx, Word16(65535) + "\x02" + Word16(65535) + "\x02" + Word16(3) + "\x07" + Word16(65535) + "\x02");
  const std::string info = Read("base/msginfo.bbs");
  EXPECT_EQ(GetWord(info, 4), 1);
  EXPECT_EQ(GetWord(info, 6 + 2), 0);
  // Board 7 has its counter at 2 * (7 - 1) = 12, and its one message is still counted.
  EXPECT_EQ(GetWord(info, 6 + 12), 1);
}

TEST_F(HudsonRun, AnInfoFileThatLostTheHighestNumberHidesNoMessage) {
  WriteBase({{1, 2, "one"}, {2, 2, "two"}});
  std::string info = Read("base/msginfo.bbs");
  info.replace(2, 2, Word16(0));  // a rebuilt msginfo.bbs that says no number was given
  Write("base/msginfo.bbs", info);
  WriteConfig("DISPLAY @SUBJECT@ FORWARD (AREA=COPIES MSGID=PRESERVE) STOP",
              "ECHOAREA Local 002base -H\r\nECHOAREA Copies 003base -H\r\n");
  RunResult result = Run();
  ASSERT_EQ(result.status, 0) << result.console;
  EXPECT_NE(result.console.find("one\ntwo\n"), std::string::npos) << result.console;
  ASSERT_EQ(Records(), 4u);
  // The stored highest number is 0, so numbering from it would give 1 again. The copies get 3 and
  // 4, which follow the highest number found in the messages themselves.
  EXPECT_EQ(GetWord(Header(2), 0), 3) << "no number given twice";
  EXPECT_EQ(GetWord(Header(3), 0), 4);
  EXPECT_EQ(GetWord(Read("base/msginfo.bbs"), 2), 4);
}

// A save killed after its header, and an index entry damaged to a high
// number: the next run reads every other message, warns about the damaged
// one, cuts the leftover back and saves after it.
TEST_F(HudsonRun, AnInterruptedSaveAndADamagedIndexEntryStopNoLaterRun) {
  WriteBase({{1, 2, "one"}, {2, 2, "two"}, {3, 2, "three"}});
  std::string idx = Read("base/msgidx.bbs");
  // Index entries are three bytes, so offset 3 is the number of the second one. Its board byte
  // stays 2, which keeps the damaged entry on the scanned board.
  idx.replace(3, 2, Word16(60000));
  Write("base/msgidx.bbs", idx);
  std::string leftover = Header(0);
  leftover.replace(0, 2, Word16(4));
  // Header file and index now disagree: four headers against three index entries.
  Write("base/msghdr.bbs", Read("base/msghdr.bbs") + leftover);
  WriteConfig("DISPLAY @SUBJECT@ FORWARD (AREA=COPIES) STOP",
              "ECHOAREA Local 002base -H\r\nECHOAREA Copies 003base -H\r\n");
  RunResult result = Run();
  ASSERT_EQ(result.status, 0) << result.console << result.errors;
  EXPECT_NE(result.console.find("one\nthree\n"), std::string::npos) << result.console;
  EXPECT_NE(result.errors.find("WARNING: Unable to read message 2 in area LOCAL\n"), std::string::npos)
      << result.errors;
  // Three originals and two copies. The first copy takes the slot of the leftover header; had that
  // been kept, there would be six records.
  ASSERT_EQ(Records(), 5u);
  // The new number follows 3, not the damaged 60000, which would have led to 60001.
  EXPECT_EQ(GetWord(Header(3), 0), 4);
  EXPECT_EQ(Read("base/msgidx.bbs").size(), 5u * 3);
  const std::string info = Read("base/msginfo.bbs");
  EXPECT_EQ(GetWord(info, 2), 5);
  // Counted again from the messages readers can reach: the damaged one is not.
  EXPECT_EQ(GetWord(info, 4), 4);
  EXPECT_EQ(GetWord(info, 6 + 2), 2);
  EXPECT_EQ(GetWord(info, 6 + 4), 2);
}

TEST_F(HudsonRun, ForwardIntoANewBaseCreatesItInLowerCase) {
  WriteBase({{1, 2, "hello"}});
  std::filesystem::create_directory(Path("New"));
  WriteConfig("FORWARD (AREA=NETMAIL) STOP", "ECHOAREA Local 002base -H\r\nNETAREA Netmail 010New -#\r\n");
  RunResult result = Run();
  ASSERT_EQ(result.status, 0) << result.console;
  for (const char* name : {"msginfo.bbs", "msghdr.bbs", "msgidx.bbs", "msgtoidx.bbs", "msgtxt.bbs", "netmail.bbs"})
    EXPECT_TRUE(std::filesystem::exists(Path("New") / name)) << name;
  // Numbering in a new base starts at 1, and 0x0A is board 10 from the area line.
  EXPECT_EQ(Read("New/msgidx.bbs"), Word16(1) + "\x0A");
}

TEST_F(HudsonRun, PostIntoANetmailBoardMarksItForExport) {
  WriteBase({{1, 2, "older"}});
  Write("note.txt", "Line one\r\nLine two\r\n");
  Write("ossmek.cfg", "ADDRESS 2:280/5\r\nNETAREA Net 002base -H\r\nEXEC p.scr\r\n");
  Write("p.scr", "POST (FILE=note.txt AREA=NET TO=\"Joe\" SUBJECT=\"Note\" DEST=2:280/7.3) STOP");
  RunResult result = Run();
  ASSERT_EQ(result.status, 0) << result.console;
  ASSERT_EQ(Records(), 2u);
  const std::string h = Header(1);
  EXPECT_EQ(GetWord(h, 0), 2);
  // The whole byte is compared, so an additional attribute bit fails the test too.
  EXPECT_EQ(static_cast<std::uint8_t>(h[24]), 0x40 | 0x04 | 0x02) << "local netmail to export";
  EXPECT_EQ(GetWord(h, 14), 7);
  EXPECT_EQ(CountedAt(h, 42), "Joe");
  // Again a header record, the second one counted from zero, while the message itself has number
  // 2.
  EXPECT_EQ(Read("base/netmail.bbs"), Word16(1));
  EXPECT_FALSE(std::filesystem::exists(Path("base/echomail.bbs")));
  // The point of the destination travels in a TOPT line among the control
  // lines at the start of the text, after the new message's MSGID.
  const std::string text = Read("base/msgtxt.bbs").substr(256);
  // Searching backwards from position 0 can match only at the start, so this checks that MSGID is
  // the very first line.
  EXPECT_EQ(CountedAt(text, 0).rfind("\x01MSGID: 2:280/5 ", 0), 0u) << CountedAt(text, 0);
  EXPECT_NE(CountedAt(text, 0).find("\r\x01TOPT 3\r"), std::string::npos) << CountedAt(text, 0);
  EXPECT_NE(CountedAt(text, 0).find("Line one\rLine two\r"), std::string::npos) << CountedAt(text, 0);
}

TEST_F(HudsonRun, BasesThatMustNotBeOpenedAreLeftAlone) {
  struct Case {
    const char* name;
    std::string areas;
    const char* missingFile;
  };
  const Case cases[] = {
      {"one of the five files missing", "ECHOAREA Local 002base -H\r\n", "base/msgidx.bbs"},
      {"board 0", "ECHOAREA Local 000base -H\r\n", nullptr},
      {"board 201", "ECHOAREA Local 201base -H\r\n", nullptr},
  };
  for (const Case& c : cases) {
    // Rewrites all five files on each pass, which also brings back the one an earlier case
    // removed.
    WriteBase({{1, 2, "hello"}});
    if (c.missingFile != nullptr) std::filesystem::remove(Path(c.missingFile));
    // Taken after the file is removed and before either run, so the comparison below covers both
    // the scan and the FORWARD.
    const std::string header = Read("base/msghdr.bbs");
    WriteConfig("DISPLAY seen STOP", c.areas);
    RunResult scan = Run();
    // An area that cannot be scanned costs a warning and the run still ends with 0, whereas a
    // FORWARD target that cannot be opened is fatal and ends with 255.
    EXPECT_EQ(scan.status, 0) << c.name;
    EXPECT_NE(scan.errors.find("WARNING: Unable to open area LOCAL\n"), std::string::npos) << c.name << scan.errors;
    EXPECT_EQ(scan.console.find("seen"), std::string::npos) << c.name;

    // A FORWARD into it stops the run and creates nothing.
    Write("m/1.msg", MsgBytes(MsgFixture{.subject = "x"}));
    WriteConfig("FORWARD (AREA=LOCAL) STOP", c.areas + "NETAREA Net m\r\n", "NET");
    RunResult forward = Run();
    EXPECT_EQ(forward.status, 255) << c.name;
    EXPECT_NE(forward.errors.find("FATAL ERROR: Unable to open area LOCAL"), std::string::npos) << c.name;
    EXPECT_EQ(Read("base/msghdr.bbs"), header) << c.name;
    if (c.missingFile != nullptr) {
      // An incomplete base must not be filled up with a new empty file, unlike an empty directory,
      // where FORWARD creates the whole set.
      EXPECT_FALSE(std::filesystem::exists(Path(c.missingFile))) << c.name;
    }
  }
}

}  // namespace
}  // namespace ossmek::e2e
