// Reading *.MSG files: header fields, the three header date forms, zones and
// points from control lines, line reading and the end of the text, bad files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <random>

#include "drivers/msg/msg_dir_area.h"
#include "msg_fixture.h"
#include "support/memory_area.h"

namespace ossmek {
namespace {

using msgtest::AreaAt;
using msgtest::CallerLines;
using msgtest::HeaderSpec;
using msgtest::WriteMessage;
using testing::ScratchDir;
using testing::WriteBytes;
using ::testing::ElementsAre;

// Writes 1.MSG and makes it the current, read message.
std::unique_ptr<MsgDirArea> ReadOne(const ScratchDir& dir, const HeaderSpec& h, const std::string& text) {
  // The scratch directory belongs to the caller and must outlive the returned area. The checks
  // here use EXPECT because gtest's ASSERT macros only compile in functions returning void, so a
  // failed seek does not stop the read that follows.
  WriteMessage(dir.path() / "1.MSG", h, text);
  auto area = AreaAt(dir.str());
  area->SeekFrom(1);
  EXPECT_TRUE(area->Found());
  area->ReadMessage();
  EXPECT_EQ(area->ReadError(), 0);
  return area;
}

TEST(MsgReading, HeaderFieldsAndAttributes) {
  ScratchDir dir;
  HeaderSpec h;
  h.from = "Alice Sender";
  h.to = "Bob Receiver";
  h.subject = "A subject";
  h.destNode = 6;
  h.origNode = 5;
  h.origNet = 280;
  h.destNet = 281;
  h.cost = 42;
  // 40000 is above 32767, so a signed 16-bit reading of this field would come out as -25536 and
  // fail the check below.
  h.replyTo = 40000;
  h.nextReply = 7;
  // Four separate bits, matched below by four flags expected true. The list of flags expected
  // false catches a bit that is mapped to the wrong flag.
  h.attribute = 0x0001 | 0x0004 | 0x0100 | 0x4000;
  auto area = ReadOne(dir, h, "Hi\r");

  EXPECT_EQ(area->GetFrom(), "Alice Sender");
  EXPECT_EQ(area->GetTo(), "Bob Receiver");
  EXPECT_EQ(area->GetSubject(), "A subject");
  EXPECT_EQ(area->GetCost(), 42);
  EXPECT_EQ(area->GetReplyTo(), 40000);
  EXPECT_EQ(area->GetNextReply(), 7);
  // The text "Hi" has no control lines, so net and node come from the header while the zone is the
  // default 1 and the point is 0.
  EXPECT_EQ(area->GetOrig(), (FtnAddress{1, 280, 5, 0}));
  EXPECT_EQ(area->GetDest(), (FtnAddress{1, 281, 6, 0}));
  EXPECT_TRUE(area->Has(Flag::Private));
  EXPECT_TRUE(area->Has(Flag::Received));
  EXPECT_TRUE(area->Has(Flag::Local));
  EXPECT_TRUE(area->Has(Flag::AuditRequest));
  EXPECT_FALSE(area->Has(Flag::Crash));
  EXPECT_FALSE(area->Has(Flag::Sent));
  EXPECT_FALSE(area->Has(Flag::KillSent));
  EXPECT_FALSE(area->Has(Flag::FileAttach));
  EXPECT_FALSE(area->Has(Flag::FileRequest));
  EXPECT_FALSE(area->Has(Flag::ReturnReceiptRequest));
  EXPECT_FALSE(area->Has(Flag::IsReturnReceipt));
  EXPECT_FALSE(area->Has(Flag::Deleted));
  EXPECT_TRUE(area->Has(Flag::Echoed));
  EXPECT_EQ(area->GetBoard(), 0);
}

TEST(MsgReading, HeaderStringsWithoutTerminatorAreCut) {
  ScratchDir dir;
  // The length argument keeps the NUL in the text; built from the bare literal, the string would
  // be empty.
  std::string bytes = msgtest::MessageBytes(HeaderSpec{}, std::string("\0", 1));
  // The four fields are 36, 36, 72 and 20 bytes wide, 164 in all. With no NUL in any of them, each
  // name must stop one short of its own width (35, 35, 71) instead of running on into the next
  // field.
  for (int i = 0; i < 164; ++i) bytes[i] = 'A';  // From, To, Subject and DateTime without NULs
  WriteBytes(dir.path() / "1.MSG", bytes);
  auto area = AreaAt(dir.str());
  area->SeekFrom(1);
  area->ReadMessage();
  EXPECT_EQ(area->GetFrom().str(), std::string(35, 'A'));
  EXPECT_EQ(area->GetTo().str(), std::string(35, 'A'));
  EXPECT_EQ(area->GetSubject().str(), std::string(71, 'A'));
  // A field of only 'A' fits none of the date forms, so the fixed fallback date and time are
  // expected, the same pair as for the unreadable fields in HeaderDateForms.
  EXPECT_EQ(area->GetDate(), "09-06-89");
  EXPECT_EQ(area->GetTime(), "19:76");
}

TEST(MsgReading, HeaderDateForms) {
  struct Case {
    const char* field;
    const char* date;
    const char* time;
  };
  // Results are month-day-year whatever the order in the field: "31-12-1997" gives "12-31-97". An
  // unknown month name gives month 00 but keeps day, year and time, while an empty field gives
  // zeros and not the fallback.
  const Case cases[] = {
      {"01 Jan 86  02:34:56", "01-01-86", "02:34"},
      {"Mon  1 Jan 86 02:34", "01-01-86", "02:34"},
      {"31-12-1997 23:59", "12-31-97", "23:59"},
      {"", "00-00-00", "00000"},
      {"1997/12/31", "09-06-89", "19:76"},
      {"15 dec 99 7:05", "12-15-99", "7:05 "},
      {"05 Xyz 03  10:11:12", "00-05-03", "10:11"},
      {"Tue 10 Sep 02 23:01", "09-10-02", "23:01"},
      {"\xFF\xFE\xFD\xFC", "09-06-89", "19:76"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    HeaderSpec h;
    h.dateTime = c.field;
    auto area = ReadOne(dir, h, "");
    std::string time = c.time;
    // This changes the expected value, not the driver's result. The one-digit hour leaves "7:05 "
    // one character short of five, so the time compared is "7:050".
    for (char& ch : time) ch = ch == ' ' ? '0' : ch;  // blanks read as zeros
    EXPECT_EQ(area->GetDate(), c.date) << c.field;
    EXPECT_EQ(area->GetTime().str(), time) << c.field;
  }
}

TEST(MsgReading, ZonesAndPointsFromControlLines) {
  struct Case {
    const char* text;
    FtnAddress dest, orig;
  };
  // INTL names the destination first and the origin second; TOPT sets the destination's point and
  // FMPT the origin's. Once an INTL line is present, an address that is missing or has no numeric
  // zone gives zone 0, not the default 1. The literal is split before FMPT because F is a hex
  // digit and would otherwise be taken into the \x01 escape.
  const Case cases[] = {
      {"\x01INTL 2:280/1 1:105/2\r\x01" "FMPT 3\r\x01TOPT 4\rBody\r", {2, 280, 1, 4}, {1, 105, 2, 3}},
      {"Body only\r", {1, 280, 1, 0}, {1, 105, 2, 0}},
      {"\x01intl 5:280/1 6:105/2\r", {5, 280, 1, 0}, {6, 105, 2, 0}},
      {"\x01INTL 2:280/1\r", {2, 280, 1, 0}, {0, 105, 2, 0}},
      {"\x01INTL 280/1 x:105/2\r", {0, 280, 1, 0}, {0, 105, 2, 0}},
      {"\x01TOPT x\r\x01" "FMPT 9\r", {1, 280, 1, 0}, {1, 105, 2, 9}},
      {"\n\x01TOPT 12\r", {1, 280, 1, 12}, {1, 105, 2, 0}},
      {"Hello\r\x01INTL 3:280/1 4:105/2", {3, 280, 1, 0}, {4, 105, 2, 0}},
      // A text line that merely begins like a control line leaves the addresses alone.
      {"INTL 7:280/1 8:105/2\rFMPT 5\r", {1, 280, 1, 0}, {1, 105, 2, 0}},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    HeaderSpec h;
    h.destNet = 280;
    h.destNode = 1;
    h.origNet = 105;
    h.origNode = 2;
    auto area = ReadOne(dir, h, c.text);
    EXPECT_EQ(area->GetDest(), c.dest) << c.text;
    EXPECT_EQ(area->GetOrig(), c.orig) << c.text;
  }
}

TEST(MsgReading, ControlLineAfterAVeryLongLineIsStillFound) {
  ScratchDir dir;
  HeaderSpec h;
  std::string text = std::string(400, 'x') + "\r\x01INTL 2:1/1 3:1/1 " + std::string(200, 'y') + "\r\x01TOPT 6\r";
  auto area = ReadOne(dir, h, text);
  // The INTL line says 1/1 but net and node are expected as 0/0 from the header: only the zones
  // are taken from the line.
  EXPECT_EQ(area->GetDest(), (FtnAddress{2, 0, 0, 6}));
  EXPECT_EQ(area->GetOrig(), (FtnAddress{3, 0, 0, 0}));
}

TEST(MsgReading, TextEndAndTheLastLine) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  // A CR closes a line, so "\r" holds one empty line while an empty text holds none.
  const Case cases[] = {
      {"one\rtwo\r", {"one", "two"}},
      {"one\rtwo", {"one"}},  // an unterminated last line comes with the end of the text
      {"", {}},
      {"\r", {""}},
      {"a\n\rb\x8D\r", {"a", "b"}},  // line feeds and soft returns carry no meaning
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    auto area = ReadOne(dir, HeaderSpec{}, c.text);
    EXPECT_EQ(CallerLines(*area), c.lines) << c.text;
  }
}

TEST(MsgReading, TextEndsAtTheFirstNulOrTheEndOfTheFile) {
  ScratchDir dir;
  // The count of 15 covers the eight bytes of the two lines, the NUL and the six bytes after it.
  // Without it the string would stop at the NUL and nothing would be left behind it to be ignored.
  WriteBytes(dir.path() / "1.MSG", msgtest::MessageBytes(HeaderSpec{}, std::string("one\rtwo\r\0three\r", 15)));
  WriteBytes(dir.path() / "2.MSG", msgtest::MessageBytes(HeaderSpec{}, "one\rtwo\r"));
  auto area = AreaAt(dir.str());
  // One area reads both messages in turn, so text kept from the first would show up in the second.
  for (int n : {1, 2}) {
    area->SeekFrom(n);
    area->ReadMessage();
    EXPECT_THAT(CallerLines(*area), ElementsAre("one", "two")) << n;
  }
}

TEST(MsgReading, LongLinesWrap) {
  struct Case {
    std::string text;
    std::vector<std::pair<std::string, bool>> lines;  // line and LineWrapped
  };
  const std::string x240(240, 'x'), x249(249, 'x'), z250(250, 'z');
  // In the first case the 250-character limit falls inside the run of y, so the cut goes back to
  // the space after 240 x: 241 characters come out and the other 59 follow. In the second,
  // character 250 is itself a space and ends the line; the next space is dropped, leaving 49 y.
  const Case cases[] = {
      // Cut after the last space within 250 characters; the rest follows.
      {x240 + " " + std::string(20, 'y') + " " + std::string(38, 'w') + "\r",
       {{x240 + " ", true}, {std::string(20, 'y') + " " + std::string(38, 'w'), false}}},
      // A space right at the resume point is skipped once.
      {x249 + "  " + std::string(49, 'y') + "\r", {{x249 + " ", true}, {std::string(49, 'y'), false}}},
      // Exactly 250 characters without a space: whole, then an empty line at the CR.
      {z250 + "\rnext\r", {{z250, true}, {"", false}, {"next", false}}},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    auto area = ReadOne(dir, HeaderSpec{}, c.text);
    area->RewindText();
    for (const auto& [line, wrapped] : c.lines) {
      EXPECT_EQ(area->ReadLine(250).str(), line);
      EXPECT_EQ(area->LineWrapped(), wrapped);
      // Reading the last line does not yet report the end; it takes one more ReadLine, as after
      // this loop. A caller therefore checks TextEnd after each read and before using the line.
      EXPECT_FALSE(area->TextEnd());
    }
    area->ReadLine(250);
    EXPECT_TRUE(area->TextEnd());
  }
}

TEST(MsgReading, TextPositionResumesAfterASavedLine) {
  ScratchDir dir;
  auto area = ReadOne(dir, HeaderSpec{}, "first\rsecond\rthird\r");
  area->RewindText();
  EXPECT_EQ(area->ReadLine(250), "first");
  // Taken after "first" was read, the position marks the start of "second". Reading on to "third"
  // before restoring it shows that SetTextPos really moves back.
  std::int32_t pos = area->GetTextPos();
  EXPECT_EQ(area->ReadLine(250), "second");
  EXPECT_EQ(area->ReadLine(250), "third");
  area->SetTextPos(pos);
  EXPECT_EQ(area->ReadLine(250), "second");
  area->SetTextPos(-5);  // nonsense positions read as the end, never outside the buffer
  area->ReadLine(250);
  EXPECT_TRUE(area->TextEnd());
}

// A file shorter than a header is a message another program is still
// writing, or a broken one: a read error, with nothing of it to be seen.
TEST(MsgReading, FileShorterThanAHeaderIsAReadError) {
  ScratchDir dir;
  std::string bytes = msgtest::MessageBytes(HeaderSpec{"Carol", "Dave", "", "", 0, 0, 0, 0, 0, 0, 0, 0}, "");
  // 50 bytes hold the whole 36-byte From field and part of To, yet From must read as empty: a
  // partial header is not shown in part.
  WriteBytes(dir.path() / "1.MSG", bytes.substr(0, 50));
  WriteBytes(dir.path() / "2.MSG", "");
  WriteBytes(dir.path() / "3.MSG", bytes.substr(0, 190));
  auto area = AreaAt(dir.str());
  area->SeekFrom(1);
  for (int number : {1, 2}) {
    area->ReadMessage();
    EXPECT_EQ(area->ReadError(), 100) << number;
    EXPECT_EQ(area->GetFrom(), "") << number;
    EXPECT_TRUE(CallerLines(*area).empty());
    // The step is inside the loop, so after the two failing files the area already stands on
    // 3.MSG, whose 190 bytes are exactly one header.
    area->SeekNext();
  }
  area->ReadMessage();
  EXPECT_EQ(area->ReadError(), 0) << "a whole header without a text is a message";
  EXPECT_EQ(area->GetTo(), "Dave");
  EXPECT_TRUE(CallerLines(*area).empty());
}

TEST(MsgReading, VanishedFileReadsAsAnEmptyMessage) {
  ScratchDir dir;
  HeaderSpec h;
  h.from = "First";
  h.dateTime = "02 Feb 02  02:02:02";
  // This message fills sender, date and zones with values that differ from the empty state, so
  // anything left over after the failed read of 2.MSG is visible below.
  WriteMessage(dir.path() / "1.MSG", h, "\x01INTL 2:1/1 3:1/1\rText\r");
  WriteMessage(dir.path() / "2.MSG", h, "Text\r");
  auto area = AreaAt(dir.str());
  area->SeekFrom(1);
  area->ReadMessage();
  ASSERT_EQ(area->GetDate(), "02-02-02");
  area->SeekNext();
  // The file goes after the seek and before the read, so the area is already positioned on message
  // 2 when it disappears.
  msgtest::fs::remove(dir.path() / "2.MSG");
  area->ReadMessage();
  EXPECT_EQ(area->ReadError(), MsgDirArea::kFileMissing);
  EXPECT_EQ(area->GetFrom(), "");
  // Empty here, unlike the "00-00-00" that a readable header with an empty date field gives.
  EXPECT_EQ(area->GetDate(), "");
  EXPECT_EQ(area->GetTime(), "");
  EXPECT_EQ(area->GetDest(), (FtnAddress{1, 0, 0, 0}));
  EXPECT_TRUE(CallerLines(*area).empty());
  EXPECT_TRUE(area->Has(Flag::Deleted));
}

TEST(MsgReading, TextOfAnyLengthIsReadWhole) {
  ScratchDir dir;
  std::string text;
  while (text.size() < 40000) text += std::string(99, 'q') + "\r";
  WriteMessage(dir.path() / "1.MSG", HeaderSpec{}, text);
  auto area = AreaAt(dir.str());
  area->SeekFrom(1);
  area->ReadMessage();
  std::size_t chars = 0;
  // The added 1 stands for the CR of each line. The text is 400 lines of 99 characters plus CR,
  // 40000 bytes, so a line lost or split would change the sum.
  for (const std::string& line : CallerLines(*area)) chars += line.size() + 1;
  EXPECT_EQ(chars, text.size());
}

TEST(MsgReading, UpperCasedPathWithBackslashesFindsMixedCaseNames) {
  ScratchDir dir;
  msgtest::fs::create_directories(dir.path() / "Echo" / "Fido");
  WriteMessage(dir.path() / "Echo" / "Fido" / "1.MSG", HeaderSpec{"upper", "", "", "", 0, 0, 0, 0, 0, 0, 0, 0}, "");
  WriteMessage(dir.path() / "Echo" / "Fido" / "2.msg", HeaderSpec{"lower", "", "", "", 0, 0, 0, 0, 0, 0, 0, 0}, "");
  std::string configured = dir.str() + "\\ECHO\\FIDO";
  // The scratch directory's own part of the path is upper-cased too, so its names must also be
  // matched without regard to case. The cast to unsigned char is needed because toupper is
  // undefined for negative char values.
  for (char& c : configured) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto area = AreaAt(configured);
  EXPECT_THAT(msgtest::WalkNumbers(*area), ElementsAre(1, 2));
  area->SeekFrom(2);
  area->ReadMessage();
  EXPECT_EQ(area->GetFrom(), "lower");
}

TEST(MsgReading, PersonalSearchSkipsReceivedMail) {
  ScratchDir dir;
  auto write = [&](int n, const std::string& to, std::uint16_t attribute) {
    HeaderSpec h;
    h.to = to;
    h.attribute = attribute;
    WriteMessage(dir.path() / (std::to_string(n) + ".MSG"), h, "");
  };
  write(1, "Sysop", 0x0004);
  write(2, "SYSOP", 0);
  write(3, "Joe", 0);
  write(4, "the Boss", 0);
  write(5, "", 0);
  write(6, "sysop", 0);
  auto area = AreaAt(dir.str());
  std::vector<std::int32_t> hits;
  // Message 1 matches by name but is marked received. Messages 2 and 6 match the name in any case,
  // 4 matches the alias, and 3 and 5 match neither.
  for (area->PersonalFirst("sysop", "The Boss"); area->PersonalFound(); area->PersonalNext()) {
    hits.push_back(area->PersonalMsgNum());
  }
  EXPECT_THAT(hits, ElementsAre(2, 4, 6));

  area->PersonalFirst("Joe", "");
  EXPECT_EQ(area->PersonalMsgNum(), 3);
  area->PersonalNext();
  EXPECT_FALSE(area->PersonalFound());  // an empty alias matches no empty recipient
}

}  // namespace
}  // namespace ossmek

namespace ossmek {
namespace {

// The driver's own line reading gives what the common algorithm gives, line
// for line, with the same wrap and end states, on texts full of the cases
// that algorithm treats apart (blanks at wraps, LF, soft CR, long lines).
TEST(MsgReading, LinesAsTheCommonAlgorithmReadsThem) {
  // The standard fixes the output of mt19937 for a given seed, so the round number in a failure
  // message identifies the same text on every run.
  std::mt19937 random(7);
  const std::string pieces[] = {"a", "word ", " ", "\r", "\n", "\x8D", std::string(40, 'x'), "  ", "\r\r"};
  for (int round = 0; round < 300; ++round) {
    std::string text;
    for (int i = static_cast<int>(random() % 60); i > 0; --i) text += pieces[random() % std::size(pieces)];
    ScratchDir dir;
    WriteMessage(dir.path() / "1.MSG", HeaderSpec{}, text);
    auto area = AreaAt(dir.str());
    area->SeekFrom(1);
    area->ReadMessage();
    auto base = std::make_shared<testing::MemoryBase>();
    testing::MemoryMessage m;
    m.text = text;
    testing::MemoryArea::Add(*base, m);
    testing::MemoryArea reference(base);
    reference.SeekFrom(1);
    reference.ReadMessage();
    // A limit of 1 forces a wrap at almost every character, while 250 leaves most short lines
    // whole.
    const std::uint16_t maxLen = std::array<std::uint16_t, 4>{1, 7, 45, 250}[random() % 4];
    area->RewindText();
    reference.RewindText();
    for (int line = 0; line < 400; ++line) {
      // ASSERT stops at the first difference, since from there on the two readers may stand at
      // different places and later mismatches would say nothing.
      ASSERT_EQ(area->ReadLine(maxLen), reference.ReadLine(maxLen)) << round << " line " << line;
      ASSERT_EQ(area->LineWrapped(), reference.LineWrapped()) << round << " line " << line;
      ASSERT_EQ(area->TextEnd(), reference.TextEnd()) << round << " line " << line;
      if (area->TextEnd()) break;
    }
  }
}

}  // namespace
}  // namespace ossmek
