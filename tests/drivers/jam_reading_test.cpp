// Reading JAM bases built byte by byte: the name CRC, navigation over the
// index (with deleted and damaged records passed over), header subfields,
// dates, the text with its control lines, the personal search and last-read
// records.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "drivers/jam/jam_area.h"
#include "drivers/jam/jam_format.h"
#include "jam_fixture.h"
#include "support/area_reading.h"
#include "support/memory_area.h"
#include "support/test_bases.h"

namespace ossmek {
namespace {

using jamtest::BuildBase;
using jamtest::MessageSpec;
using jamtest::Plain;
using jamtest::Sub;
using jamtest::WriteBase;
using testing::MemoryArea;
using testing::MemoryBase;
using testing::MemoryMessage;
using testing::ScratchDir;
using ::testing::ElementsAre;

// Uses EXPECT because googletest's ASSERT macros need a function that returns void. A failed open
// is reported here and the test goes on with the area.
std::unique_ptr<JamArea> OpenBase(const std::string& base) {
  auto area = std::make_unique<JamArea>(ossmek::testing::TestBases());
  area->SetPath(Text(base));
  EXPECT_EQ(area->OpenArea(), 0);
  return area;
}

using testing::CallerLines;
using testing::WalkNumbers;

// The first message of a base of one, read.
std::unique_ptr<JamArea> ReadOnly(const ScratchDir& dir, const MessageSpec& m) {
  // Each call writes the same base name, so a caller that uses one directory several times has to
  // be done with the earlier area first. TextEndAndTextPositions reads its first area to the end
  // before it makes the second.
  WriteBase(dir.path() / "b", BuildBase({m}));
  auto area = OpenBase(dir / "b");
  area->SeekFrom(1);
  EXPECT_TRUE(area->Found());
  area->ReadMessage();
  EXPECT_EQ(area->ReadError(), 0);
  return area;
}

TEST(JamNameCrc, IsTheStandardCrcOfTheLowerCasedName) {
  EXPECT_EQ(jam::NameCrc("Sysop"), jam::NameCrc("sysop"));
  EXPECT_EQ(jam::NameCrc("sysop"), 0x754FADB6u);  // the bitwise complement of CRC-32("sysop")
  // With no bytes to work on, the start value of all ones comes back, since this CRC is not
  // inverted at the end. The standard CRC-32 of an empty string is 0, whose complement is the same
  // 0xFFFFFFFF.
  EXPECT_EQ(jam::NameCrc(""), 0xFFFFFFFFu);
  EXPECT_EQ(jam::NameCrc("All"), jamtest::StandardNameCrc("all"));
}

TEST(JamNavigation, ANewBaseHasNoMessages) {
  ScratchDir dir;
  JamArea area(ossmek::testing::TestBases());
  area.SetPath(Text(dir / "new"));
  EXPECT_FALSE(area.AreaExists());
  ASSERT_EQ(area.CreateArea(200, 10), 0);
  EXPECT_TRUE(area.AreaExists());
  ASSERT_EQ(area.OpenArea(), 0);
  EXPECT_EQ(area.HighestMsgNum(), 0);
  area.SeekFrom(1);
  EXPECT_FALSE(area.Found());
  jamtest::StoredBase stored = jamtest::ReadStored(dir / "new");
  // The header file of an empty base is the information block alone. The first header saved will
  // therefore start at offset 1024.
  ASSERT_EQ(stored.jhr.size(), 1024u);
  EXPECT_EQ(stored.jhr.substr(0, 4), std::string("JAM\0", 4));
  // The password CRC of the base: all ones is also what NameCrc gives for an empty string, and
  // stands for no password.
  EXPECT_EQ(jamtest::GetU32(stored.jhr, 16), 0xFFFFFFFFu);
  EXPECT_EQ(stored.BaseNumber(), 1u);
  EXPECT_EQ(stored.Active(), 0u);
  EXPECT_TRUE(stored.jdt.empty() && stored.jdx.empty());
  EXPECT_TRUE(std::filesystem::exists(dir / "new.jlr"));
}

TEST(JamNavigation, NumbersStartAtTheBaseNumber) {
  ScratchDir dir;
  WriteBase(dir.path() / "b",
            BuildBase({Plain("a", "b", "1", ""), Plain("a", "b", "2", ""), Plain("a", "b", "3", "")}, 5));
  auto area = OpenBase(dir / "b");
  // A message's number is its place in the index plus the base number. Three records and a base
  // number of 5 give 5, 6 and 7, so the highest is 5 + 3 - 1 = 7.
  EXPECT_EQ(area->HighestMsgNum(), 7);
  EXPECT_THAT(WalkNumbers(*area), ElementsAre(5, 6, 7));
  // Stepping over either end leaves the area on no message. It does not stay on the last or first
  // one, which would keep a loop over Found() going for ever.
  area->SeekFrom(7);
  area->SeekNext();
  EXPECT_FALSE(area->Found());
  area->SeekFrom(5);
  area->SeekPrev();
  EXPECT_FALSE(area->Found());
  area->SeekFrom(6);
  area->ReadMessage();
  EXPECT_EQ(area->GetSubject(), "2");
}

TEST(JamNavigation, DeletedAndDamagedMessagesArePassedOver) {
  ScratchDir dir;
  MessageSpec emptied = Plain("x", "y", "emptied index record", "");
  emptied.emptyIndex = true;
  MessageSpec marked = Plain("x", "y", "deleted attribute", "");
  marked.attribute = jam::kAttrDeleted;
  MessageSpec unsigned_ = Plain("x", "y", "no signature", "");
  unsigned_.signature = false;
  // The numbers follow the places in the index: 1 emptied, 2 "two", 3 marked deleted, 4 without
  // signature, 5 "five", 6 emptied. Deletion shows in either of two places, the index record or
  // the header's attribute, and one of them is enough.
  WriteBase(dir.path() / "b", BuildBase({emptied, Plain("a", "b", "two", ""), marked, unsigned_,
                                         Plain("a", "b", "five", ""), emptied}));
  auto area = OpenBase(dir / "b");
  // Deleted ones are passed over; one whose record leads to no header is
  // walked, to be read as damaged.
  EXPECT_THAT(WalkNumbers(*area), ElementsAre(2, 4, 5));
  area->SeekFrom(4);
  area->ReadMessage();
  EXPECT_EQ(area->ReadError(), JamArea::kDamaged);
  // Going back keeps the same rule as going forward: from 4 it passes over 3 to reach 2, and from
  // 2 it passes over 1 and finds nothing.
  area->SeekPrev();
  EXPECT_EQ(area->GetMsgNum(), 2);
  area->SeekPrev();
  EXPECT_FALSE(area->Found());

  // A number that holds no message reads as nothing, with the read reported.
  area->SeekFrom(2);
  area->ReadMessage();
  EXPECT_EQ(area->GetSubject(), "two");
  // SetPosition goes to the place it is given, where a seek would have passed over the deleted
  // message. The read that fails there must also clear the fields, or the sender and subject of
  // message 2 would be taken for those of message 3.
  area->SetPosition(3);
  area->ReadMessage();
  EXPECT_NE(area->ReadError(), 0);
  EXPECT_EQ(area->GetFrom(), "");
  EXPECT_EQ(area->GetSubject(), "");
  EXPECT_EQ(area->GetDate(), "");
  EXPECT_THAT(CallerLines(*area), ElementsAre());
}

TEST(JamReading, HeaderSubfieldsAndFields) {
  ScratchDir dir;
  MessageSpec m{.subfields = {{2, "Joe"}, {3, "All"}, {6, "Hi"}, {0, "2:280/5.1"}, {1, "280/5"}},
                .text = "Body\r",
                .attribute = jam::kAttrPrivate | jam::kAttrCrash | jam::kAttrRead,
                .replyTo = 12, .firstReply = 34, .cost = 0x12345};
  auto area = ReadOnly(dir, m);
  EXPECT_EQ(area->GetFrom(), "Joe");
  EXPECT_EQ(area->GetTo(), "All");
  EXPECT_EQ(area->GetSubject(), "Hi");
  EXPECT_EQ(area->GetOrig(), (FtnAddress{2, 280, 5, 1}));
  // "280/5" names no zone, and the address says so with zone 0; the zone 2 of the origin address
  // is not carried over.
  EXPECT_EQ(area->GetDest(), (FtnAddress{0, 280, 5, 0}));
  EXPECT_EQ(area->GetDate(), "07-04-97");
  EXPECT_EQ(area->GetTime(), " 9:25");
  EXPECT_EQ(area->GetReplyTo(), 12);
  EXPECT_EQ(area->GetNextReply(), 34);
  // Only the low 16 bits of the stored cost come through: 0x12345 gives 0x2345.
  EXPECT_EQ(area->GetCost(), 0x2345);
  EXPECT_TRUE(area->Has(Flag::Private));
  EXPECT_TRUE(area->Has(Flag::Crash));
  EXPECT_TRUE(area->Has(Flag::Received));
  EXPECT_FALSE(area->Has(Flag::Local));
  EXPECT_FALSE(area->Has(Flag::IsReturnReceipt));
  EXPECT_FALSE(area->Has(Flag::Deleted));
  // The header sets only Private, Crash and Read, so this flag is given for a message without an
  // attribute of its own in the test data.
  EXPECT_TRUE(area->Has(Flag::Echoed));
}

// The date and addresses are made from the header when first asked for:
// they stay those of the message read, whatever is loaded or set after it.
TEST(JamReading, FieldsStayThoseOfTheMessageReadAfterTheNextIsLoaded) {
  ScratchDir dir;
  MessageSpec first{.subfields = {{0, "2:280/5.1"}, {1, "1:2/3"}}};
  MessageSpec second{.subfields = {{0, "3:4/5"}, {1, "6:7/8"}}, .dateWritten = 0};
  WriteBase(dir.path() / "b", BuildBase({first, second}));
  auto area = OpenBase(dir / "b");
  area->SeekFrom(1);
  area->ReadMessage();
  // Moves to the second message without reading it. From here on the place of the area and the
  // message whose fields it gives are two different ones.
  area->SeekNext();
  ASSERT_EQ(area->GetPosition(), 2);
  EXPECT_EQ(area->GetOrig(), (FtnAddress{2, 280, 5, 1}));
  EXPECT_EQ(area->GetDest(), (FtnAddress{1, 2, 3, 0}));
  // Set before date or time was first asked for. Making the time afterwards must still use the
  // first header and must not overwrite the date just set, though both come from the same stored
  // number.
  area->SetDate("12-31-99");
  EXPECT_EQ(area->GetTime(), " 9:25");
  EXPECT_EQ(area->GetDate(), "12-31-99");
  area->ReadMessage();
  EXPECT_EQ(area->GetOrig(), (FtnAddress{3, 4, 5, 0}));
  // The second message has 0 as its date written, which counts as the start of 1970 and not as a
  // missing date.
  EXPECT_EQ(area->GetDate(), "01-01-70");
}

TEST(JamReading, LongNamesAreCutAndLaterSubfieldsWin) {
  ScratchDir dir;
  // Both lengths pass the limit of 65. 300 also does not fit into eight bits: a length kept in one
  // byte would turn it into 44 and give a name that is too short.
  for (std::size_t length : {80u, 300u}) {
    MessageSpec m{
        .subfields = {{2, "first"}, {2, "second"}, {3, std::string(length, 'r')}, {6, std::string(150, 's')}}};
    auto area = ReadOnly(dir, m);
    EXPECT_EQ(area->GetFrom(), "second");
    EXPECT_EQ(area->GetTo().str(), std::string(65, 'r'));
    EXPECT_EQ(area->GetSubject().str(), std::string(100, 's'));
  }
}

TEST(JamReading, FileNamesStandForTheSubjectByAttribute) {
  ScratchDir dir;
  struct Case {
    std::uint32_t attribute;
    std::string subject;
  };
  // All three subfields are in the header each time, and the attribute alone decides which one is
  // the subject. Without either file attribute the two file names are left out of it.
  for (const Case& c : {Case{0, "subject"}, Case{jam::kAttrFileAttach, "file.zip"},
                        Case{jam::kAttrFileRequest, "wanted.zip"}}) {
    MessageSpec m{.subfields = {{6, "subject"}, {9, "file.zip"}, {11, "wanted.zip"}}, .attribute = c.attribute};
    EXPECT_EQ(ReadOnly(dir, m)->GetSubject().str(), c.subject) << c.attribute;
  }
}

TEST(JamReading, SubfieldsOfAnyTotalLengthAreRead) {
  ScratchDir dir;
  MessageSpec m;
  // Each of these holds 96 bytes, so 7680 bytes of data come before the sender and recipient. A
  // reader that stopped after a fixed amount of subfields would lose both names.
  for (int i = 0; i < 80; ++i) m.subfields.push_back({2001, "280/1 " + std::string(90, '0' + i % 10)});
  m.subfields.push_back({2, "Sender after the SEEN-BYs"});
  m.subfields.push_back({3, "Recipient"});
  auto area = ReadOnly(dir, m);
  EXPECT_EQ(area->GetFrom(), "Sender after the SEEN-BYs");
  EXPECT_EQ(area->GetTo(), "Recipient");
  EXPECT_EQ(CallerLines(*area).size(), 80u);
}

TEST(JamReading, ControlLinesAreReadAsTextLinesAroundTheStoredText) {
  ScratchDir dir;
  MessageSpec m{.subfields = {{2, "Joe"},
                              {4, "2:280/5 12345678"},
                              {2001, "280/5 6"},
                              {5, "2:280/6 87654321"},
                              {7, "Tosser 1.0"},
                              {2002, "280/5"},
                              {2003, "DIR"},
                              {2004, "0100"},
                              {2000, "CHRS: CP437 2"},
                              {2001, "281/1"}},
                .text = "Hello\rWorld"};
  auto area = ReadOnly(dir, m);
  // The lines come out in groups: control lines in header order, the text, the SEEN-BYs and last
  // the PATH, although the first SEEN-BY is stored between MSGID and REPLY. "World" has no line
  // end and is still seen, because lines follow it. Some literals are split after \x01 because F
  // and C are hexadecimal digits and would be read as part of the escape.
  EXPECT_THAT(CallerLines(*area),
              ElementsAre("\x01MSGID: 2:280/5 12345678", "\x01REPLY: 2:280/6 87654321", "\x01PID: Tosser 1.0",
                          "\x01" "FLAGS DIR", "\x01TZUTC: 0100", "\x01" "CHRS: CP437 2", "Hello", "World",
                          "SEEN-BY: 280/5 6", "SEEN-BY: 281/1", "\x01PATH: 280/5"));
}

TEST(JamReading, ALineEndInsideASubfieldStartsNoLine) {
  ScratchDir dir;
  // Carriage return and line feed inside a subfield become blanks. Taken as line ends, they would
  // let the data of one subfield appear as a control line or SEEN-BY of its own, which tossers act
  // on.
  MessageSpec m{.subfields = {{2000, "X\r\x01INTL 9:9/9 9:9/9\nY"}, {2001, "1/1\rSEEN-BY: 9/9"}}, .text = "Body\r"};
  auto area = ReadOnly(dir, m);
  EXPECT_THAT(CallerLines(*area), ElementsAre("\x01X \x01INTL 9:9/9 9:9/9 Y", "Body", "SEEN-BY: 1/1 SEEN-BY: 9/9"));
}

TEST(JamReading, TextEndAndTextPositions) {
  ScratchDir dir;
  auto area = ReadOnly(dir, Plain("a", "b", "c", "Hello\r"));
  area->RewindText();
  EXPECT_EQ(area->ReadLine(250), "Hello");
  // All the text has been given out, but only a read that finds nothing more sets TextEnd. A
  // reading loop has to test it after each ReadLine, and cannot take an empty line for the end.
  EXPECT_FALSE(area->TextEnd());
  EXPECT_EQ(area->ReadLine(250), "");
  EXPECT_TRUE(area->TextEnd());

  auto three = ReadOnly(dir, MessageSpec{.subfields = {{4, "1:1/1 1"}}, .text = "one\rtwo\rthree\r"});
  three->RewindText();
  EXPECT_EQ(three->ReadLine(250), "\x01MSGID: 1:1/1 1");
  // The position counts through the control lines and the text alike, so a mark taken after the
  // MSGID line leads back to the first line of the text.
  std::int32_t mark = three->GetTextPos();
  EXPECT_EQ(three->ReadLine(250), "one");
  EXPECT_EQ(three->ReadLine(250), "two");
  three->SetTextPos(mark);
  EXPECT_EQ(three->ReadLine(250), "one");
}

TEST(JamReading, LongTextsReadThroughAndWrapInPlace) {
  ScratchDir dir;
  std::string text;
  // 70000 bytes is more than 16 bits can count, so text positions have to stay right beyond 65535.
  for (int i = 0; text.size() < 70000; ++i) text += "word" + std::to_string(i) + " ";
  text += "end\r";
  auto area = ReadOnly(dir, Plain("a", "b", "c", text));
  std::string joined;
  // The pieces are joined with nothing between them, so the comparison holds only if a wrapped
  // line keeps its blanks and no character is lost or given twice where lines are cut.
  for (const std::string& line : CallerLines(*area)) joined += line;
  EXPECT_EQ(joined + "\r", text);
}

// Lines are cut and wrapped exactly as the common line-reading algorithm does.
TEST(JamReading, LinesAreCutAsByTheCommonAlgorithm) {
  ScratchDir dir;
  const std::string words = "lorem ipsum dolor sit amet ";
  std::string longWords;
  while (longWords.size() < 600) longWords += words;
  // Paragraphs of 249, 250 and 251 characters lie around the line length of 250 asked for below;
  // the long run of words has to be wrapped at a blank, the runs of one letter have none.
  const std::string texts[] = {
      std::string(249, 'a') + "\r" + std::string(250, 'b') + "\r" + std::string(251, 'c') + "\r",
      longWords + "\r" + std::string(249, 'x') + " \r  two blanks\r",
      "a\nb\r\x8D" "c\0d\r\r\n\rend\r",
      std::string(250, 'y') + "  z\r",
  };
  for (const std::string& text : texts) {
    auto area = ReadOnly(dir, Plain("a", "b", "c", text));
    MemoryMessage m;
    m.text = text;
    auto base = std::make_shared<MemoryBase>();
    // The memory area gets the same text and serves as the measure, so this test follows a change
    // to the common algorithm without new expected values.
    MemoryArea::Add(*base, m);
    MemoryArea memory(base);
    memory.SeekFrom(1);
    memory.ReadMessage();
    std::vector<std::pair<std::string, bool>> jamLines, commonLines;
    area->RewindText();
    memory.RewindText();
    // LineWrapped speaks of the line read last, so it is stored with its line before the next
    // ReadLine replaces it.
    for (Text line = area->ReadLine(250); !area->TextEnd(); line = area->ReadLine(250))
      jamLines.emplace_back(line.str(), area->LineWrapped());
    for (Text line = memory.ReadLine(250); !memory.TextEnd(); line = memory.ReadLine(250))
      commonLines.emplace_back(line.str(), memory.LineWrapped());
    EXPECT_EQ(jamLines, commonLines);
  }
}

TEST(JamReading, MissingLastLineEndHidesTheLastLine) {
  ScratchDir dir;
  // The end of the text is met within "two", before a line end closes it, so a caller who stops at
  // TextEnd does not get that line.
  auto area = ReadOnly(dir, Plain("a", "b", "c", "one\rtwo"));
  EXPECT_THAT(CallerLines(*area), ElementsAre("one"));
}

// Damage named one by one: reading gives what is there and nothing else.
TEST(JamBadInput, ReadingGivesEmptyOrPartialData) {
  ScratchDir dir;
  MessageSpec pastTheHeaders = Plain("a", "b", "header past the end", "");
  // The stated length is wrong, but the subfields before the damage and the text are in order.
  // This message therefore reads without an error, unlike the ones after it.
  MessageSpec brokenSubfield{.subfields = {{2, "Kept Sender"}, {3, "x"}}, .text = "Text\r"};
  brokenSubfield.statedSubfieldLength = 1000000;  // runs past the header and the file
  MessageSpec textPastEnd = Plain("a", "b", "text past the end", "");
  textPastEnd.textOffset = 5000000;
  MessageSpec longText = Plain("a", "b", "text longer than the file", "Partial\r");
  // More than a signed 32-bit number can hold. Added to the text's offset in 32 bits it could wrap
  // round and seem to lie inside the file.
  longText.textLength = 4000000000u;
  // Messages 1 to 4 in this order. An index record is a CRC and an offset of four bytes each, so
  // replacing the last four bytes of the index moves only where message 4 leads.
  jamtest::BaseFiles files = BuildBase({brokenSubfield, textPastEnd, longText, pastTheHeaders});
  // The last index record points past the header file, and two more records follow.
  files.jdx.replace(files.jdx.size() - 4, 4, jamtest::U32(static_cast<std::uint32_t>(files.jhr.size()) + 10));
  files.jdx += jamtest::U32(0) + jamtest::U32(static_cast<std::uint32_t>(files.jhr.size()) + 500) +
               jamtest::U32(0) + jamtest::U32(16);  // into the information block
  WriteBase(dir.path() / "b", files);
  auto area = OpenBase(dir / "b");
  // Records that lead to no header are walked and read as damaged: a scan
  // warns about each instead of passing over them unseen.
  EXPECT_THAT(WalkNumbers(*area), ElementsAre(1, 2, 3, 4, 5, 6));
  area->SeekFrom(1);
  area->ReadMessage();
  EXPECT_EQ(area->ReadError(), 0);
  EXPECT_EQ(area->GetFrom(), "Kept Sender");
  EXPECT_THAT(CallerLines(*area), ElementsAre("Text"));
  // A text that does not lie inside the text file is a failed read, not a
  // shorter message: a FORWARD of it would lose its end.
  for (int number : {2, 3, 4, 5, 6}) {
    // The seek has to go on from a message that could not be read; otherwise the first damaged one
    // would end the walk.
    area->SeekNext();
    area->ReadMessage();
    EXPECT_EQ(area->GetMsgNum(), number);
    EXPECT_EQ(area->ReadError(), JamArea::kDamaged) << number;
    // Messages 2 and 3 have a whole header with a subject in it, yet after the failed read of the
    // text nothing of it is shown: a damaged message gives no fields at all.
    EXPECT_EQ(area->GetSubject(), "") << number;
    EXPECT_THAT(CallerLines(*area), ElementsAre()) << number;
  }
}

TEST(JamBadInput, ShortOrForeignHeaderFilesDoNotOpen) {
  ScratchDir dir;
  jamtest::BaseFiles files = BuildBase({Plain("a", "b", "c", "")});
  // Less than the 1024 bytes of the information block, with the signature still in place. The
  // length alone has to stop the open.
  files.jhr.resize(1000);
  WriteBase(dir.path() / "short", files);
  JamArea area(ossmek::testing::TestBases());
  area.SetPath(Text(dir / "short"));
  EXPECT_NE(area.OpenArea(), 0);
}

TEST(JamPersonal, FindsUnreadMailForEitherName) {
  ScratchDir dir;
  MessageSpec read = Plain("a", "Sysop", "already read", "");
  read.attribute = jam::kAttrRead;
  WriteBase(dir.path() / "b", BuildBase({Plain("a", "All", "1", ""), Plain("a", "sysop", "2", ""), read,
                                         Plain("a", "The Boss", "4", ""), Plain("a", "Other", "5", "")}));
  auto area = OpenBase(dir / "b");
  std::vector<std::int32_t> found;
  // Names match without regard to case, and either one is enough: "SYSOP" finds message 2 and "the
  // boss" message 4. Message 3 has the right name but is already marked read.
  for (area->PersonalFirst("SYSOP", "the boss"); area->PersonalFound(); area->PersonalNext())
    found.push_back(area->PersonalMsgNum());
  EXPECT_THAT(found, ElementsAre(2, 4));
  // A user without names has no personal mail, so the search ends at once.
  area->PersonalFirst("", "");
  EXPECT_FALSE(area->PersonalFound());
}

TEST(JamLastRead, RecordsAreFoundByUserAndAppended) {
  ScratchDir dir;
  WriteBase(dir.path() / "b", BuildBase({}));
  auto area = OpenBase(dir / "b");
  EXPECT_EQ(area->GetLastRead(7), 0);
  area->SetLastRead(7, 100);
  // A record is four numbers of four bytes. The second is the user, and a first call for a user
  // writes the message number into both the third and the fourth.
  EXPECT_EQ(testing::ReadBytes(dir / "b.jlr"),
            jamtest::U32(0) + jamtest::U32(7) + jamtest::U32(100) + jamtest::U32(100));
  area->SetLastRead(7, 120);
  area->SetLastRead(9, 5);
  // The second call for user 7 changes the record in place, and only its fourth number: the third
  // stays at 100. GetLastRead answers from the fourth, 120. User 9 has no record yet and gets one
  // behind it.
  EXPECT_EQ(testing::ReadBytes(dir / "b.jlr"), jamtest::U32(0) + jamtest::U32(7) + jamtest::U32(100) +
                                                   jamtest::U32(120) + jamtest::U32(0) + jamtest::U32(9) +
                                                   jamtest::U32(5) + jamtest::U32(5));
  EXPECT_EQ(area->GetLastRead(7), 120);
  EXPECT_EQ(area->GetLastRead(9), 5);
  EXPECT_EQ(area->GetLastRead(8), 0);
}

TEST(JamFileNames, ExistingBasesAreFoundInAnyCase) {
  ScratchDir dir;
  jamtest::BaseFiles f = BuildBase({Plain("a", "b", "upper", "")});
  // No .JLR is written, so the base has to open without one, and the SetLastRead below has to
  // create it. The path is given in lower case although the files have upper-case names.
  testing::WriteBytes(dir / "OLD.JHR", f.jhr);
  testing::WriteBytes(dir / "OLD.JDT", f.jdt);
  testing::WriteBytes(dir / "OLD.JDX", f.jdx);
  auto area = OpenBase(dir / "old");
  EXPECT_THAT(WalkNumbers(*area), ElementsAre(1));
  area->SetLastRead(1, 1);
  EXPECT_TRUE(std::filesystem::exists(dir / "OLD.JLR"));  // a missing file takes the base's case
}

TEST(JamFileNames, NewBasesKeepTheWrittenNameAndLowerCaseExtensions) {
  ScratchDir dir;
  // Makes the whole path longer than 130 characters. The check below looks under the full name, so
  // a path cut short on the way would fail it.
  std::string longDir = std::string(130, 'd');
  std::filesystem::create_directories(dir.path() / longDir);
  JamArea area(ossmek::testing::TestBases());
  area.SetPath(Text(dir / longDir + "/MyBase"));
  ASSERT_EQ(area.CreateArea(200, 10), 0);
  for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"})
    EXPECT_TRUE(std::filesystem::exists(dir / longDir + "/MyBase" + ext)) << ext;
}

}  // namespace
}  // namespace ossmek
