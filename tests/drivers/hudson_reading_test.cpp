// Opening, creating, walking and reading Hudson boards, against bases built
// byte by byte.
#include <gtest/gtest.h>

#include <filesystem>

#include "area/area_table.h"
#include "area/run_state.h"
#include "drivers/drivers.h"
#include "hudson_fixture.h"
#include "support/test_bases.h"

namespace ossmek {
namespace {

namespace fs = std::filesystem;
using hudsontest::BoardAt;
using hudsontest::BoardPath;
using hudsontest::CallerLines;
using hudsontest::StoredMsg;
using hudsontest::WalkNumbers;
using hudsontest::WholeText;
using hudsontest::WriteBase;
using testing::ScratchDir;

// Checks how boards are opened, created, walked, read and searched, against expected bytes and
// numbers written out in the tests. A typical test fills a scratch directory with WriteBase, opens
// one board with BoardAt, positions it with SeekFrom and loads the message with ReadMessage before
// asking for its fields. Boards share the same five files, so several tests mix in messages of
// other boards to show what must be skipped. Some refusal tests also look at the directory
// afterwards, since a refused open must leave it alone.
const char* const kBaseFiles[] = {"msginfo.bbs", "msghdr.bbs", "msgidx.bbs", "msgtoidx.bbs", "msgtxt.bbs"};

TEST(HudsonOpen, ADirectoryWithoutABaseGetsAnEmptyOneInLowerCase) {
  ScratchDir dir;
  auto area = BoardAt(7, dir.str());
  // An empty base still has a full info record of 406 bytes: low 1, high 0, total 0 and 200 zero
  // board counts.
  EXPECT_EQ(dir.Get("msginfo.bbs"), hudsontest::InfoBytes(1, 0, 0));
  for (const char* name : {"msghdr.bbs", "msgidx.bbs", "msgtoidx.bbs", "msgtxt.bbs"}) {
    // This has to be an ASSERT, since file_size throws when the file does not exist.
    ASSERT_TRUE(fs::exists(dir / name)) << name;
    EXPECT_EQ(fs::file_size(dir / name), 0u) << name;
  }
  area->SeekFrom(1);
  EXPECT_FALSE(area->Found());
  EXPECT_EQ(area->CloseArea(), 0);
  // Nothing but the five files.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 5);
}

// The first three characters give the board and the rest the directory. A bad number yields board
// 0 but the directory is still taken over.
TEST(HudsonOpen, BoardNumberAndDirectoryComeFromTheStorageText) {
  struct Case {
    std::string spec;
    std::int32_t board;
    std::string directory;
  };
  // A backslash is added unless the directory is empty or already ends in a slash of either kind.
  // The row with -01 shows that the three characters must be digits, not merely something that
  // parses as a number.
  const Case cases[] = {
      {"002C:\\BBS\\MSG", 2, "C:\\BBS\\MSG\\"},
      {"200/srv/bbs/", 200, "/srv/bbs/"},
      {"017", 17, ""},
      {"000/srv/bbs", 0, "/srv/bbs\\"},
      {"201/srv/bbs", 0, "/srv/bbs\\"},
      {"ab5/srv/bbs", 0, "/srv/bbs\\"},
      {"-01/srv/bbs", 0, "/srv/bbs\\"},
  };
  for (const Case& c : cases) {
    HudsonArea area(ossmek::testing::TestBases());
    area.SetPath(Text(c.spec));
    EXPECT_EQ(area.Board(), c.board) << c.spec;
    EXPECT_EQ(area.Directory(), c.directory) << c.spec;
  }
  // The directory is kept whole, however long.
  std::string longDir = "/" + std::string(120, 'd') + "/base";
  HudsonArea area(ossmek::testing::TestBases());
  area.SetPath(Text("005" + longDir));
  EXPECT_EQ(area.Directory(), longDir + "\\");
}

// The refusal has to come before any file is created, or a mistyped board number would leave an
// empty base behind.
TEST(HudsonOpen, ABoardOutsideOneTo200IsNotOpenedAndCreatesNothing) {
  for (const char* number : {"000", "201", "999", "x12"}) {
    ScratchDir dir;
    HudsonArea area(ossmek::testing::TestBases());
    area.SetPath(Text(std::string(number) + dir.str()));
    EXPECT_NE(area.OpenArea(), 0) << number;
    EXPECT_TRUE(fs::is_empty(dir.path())) << number;
  }
}

// Four files out of five are neither a base nor an empty directory. Filling the gap with empty
// files would put the index out of step with the headers that are still there.
TEST(HudsonOpen, SomeFilesMissingIsRefusedAndNothingIsCreatedOrEmptied) {
  ScratchDir dir;
  WriteBase(dir, {StoredMsg{}});
  const std::string header = dir.Get("msghdr.bbs");
  fs::remove(dir / "msgidx.bbs");
  HudsonArea area(ossmek::testing::TestBases());
  area.SetPath(BoardPath(1, dir.str()));
  EXPECT_EQ(area.OpenArea(), HudsonArea::kPartialBase);
  // Creating is refused with the same code as opening, so it cannot be used to get round the
  // check.
  EXPECT_EQ(area.CreateArea(200, 10), HudsonArea::kPartialBase);
  EXPECT_FALSE(fs::exists(dir / "msgidx.bbs"));
  EXPECT_EQ(dir.Get("msghdr.bbs"), header);
}

TEST(HudsonOpen, CreatingAnExistingBaseChangesNothing) {
  ScratchDir dir;
  WriteBase(dir, {StoredMsg{}});
  // Whole contents are compared, because an emptied or rewritten file would still exist and pass a
  // test for its presence.
  std::vector<std::string> before;
  for (const char* name : kBaseFiles) before.push_back(dir.Get(name));
  HudsonArea area(ossmek::testing::TestBases());
  area.SetPath(BoardPath(1, dir.str()));
  EXPECT_EQ(area.CreateArea(200, 10), 0);
  for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(dir.Get(kBaseFiles[i]), before[i]) << kBaseFiles[i];
}

// An info file that is not one record is not a base of ours; parallel files
// out of step are opened and mended (see hudson_repair_test).
TEST(HudsonOpen, FilesWhoseSizesDisagreeAreNotOpened) {
  struct Case {
    const char* name;
    const char* file;
    std::string bytes;
  };
  // One record is 406 bytes: three words and 200 board counts of two bytes. 405 is one byte short,
  // and 812 is exactly two records, so a test for a multiple of 406 would not be enough.
  const Case cases[] = {
      {"info of the wrong length", "msginfo.bbs", std::string(405, '\0')},
      {"info two records long", "msginfo.bbs", std::string(812, '\0')},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteBase(dir, {StoredMsg{.number = 1}, StoredMsg{.number = 2}, StoredMsg{.number = 3}});
    dir.Put(c.file, c.bytes);
    HudsonArea area(ossmek::testing::TestBases());
    area.SetPath(BoardPath(1, dir.str()));
    EXPECT_EQ(area.CheckBase(), 2) << c.name;
    EXPECT_EQ(area.OpenArea(), HudsonArea::kSizesDisagree) << c.name;
  }
}

TEST(HudsonOpen, UpperCaseFilesAreFoundAndTheAreaTableMakesHudsonBoards) {
  ScratchDir dir;
  // The base holds a single message, on board 3, so the walk below can find it only if the
  // upper-case files were opened and the board number was read from the area line.
  WriteBase(dir, {StoredMsg{.number = 1, .board = 3}}, "upper");
  RegisterDrivers();
  // The three switches are tried in turn on the same directory, so closing the area must leave the
  // base fit to be opened again.
  for (const char* storageSwitch : {"-H", "-#", "-h"}) {
    RunState state;
    EchoAreaKeyword(state, Text("BOARD 003" + dir.str() + " " + storageSwitch));
    std::unique_ptr<MessageArea> area = OpenAreaSpec(AreaSpecOf(state, "BOARD"), ossmek::testing::TestBases());
    ASSERT_NE(area, nullptr) << storageSwitch;
    EXPECT_EQ(WalkNumbers(*area), std::vector<std::int32_t>{1}) << storageSwitch;
    EXPECT_TRUE(CloseAreaSpec(area));
  }
  // A lower-case file here would mean a second, empty base was created beside the first. The check
  // relies on a file system that tells upper from lower case.
  EXPECT_FALSE(fs::exists(dir / "msginfo.bbs"));
}

TEST(HudsonNavigation, ABoardVisitsOnlyItsOwnMessagesBothWays) {
  ScratchDir dir;
  // Message 4 has a header on board 2 but is marked deleted in the index, so the walk must pass
  // over it. Messages 5 and 6 sit on boards just outside the valid range.
  WriteBase(dir, {StoredMsg{.number = 1, .board = 2}, StoredMsg{.number = 2, .board = 5},
                  StoredMsg{.number = 3, .board = 2}, StoredMsg{.number = 4, .board = 2, .indexNumber = 65535},
                  StoredMsg{.number = 5, .board = 0}, StoredMsg{.number = 6, .board = 201}});
  auto two = BoardAt(2, dir.str());
  auto five = BoardAt(5, dir.str());
  EXPECT_EQ(WalkNumbers(*two), (std::vector<std::int32_t>{1, 3}));
  EXPECT_EQ(WalkNumbers(*five), (std::vector<std::int32_t>{2}));

  // Number 2 belongs to board 5, so the seek goes on to the next message of board 2, which is
  // number 3.
  two->SeekFrom(2);
  ASSERT_TRUE(two->Found());
  two->ReadMessage();
  EXPECT_EQ(two->GetMsgNum(), 3);
  EXPECT_EQ(two->GetPosition(), 2);
  two->SeekPrev();
  ASSERT_TRUE(two->Found());
  two->ReadMessage();
  EXPECT_EQ(two->GetMsgNum(), 1);
  // Stepping back from the first message of the board leaves nothing found, although the walk is
  // then at the start of the files.
  two->SeekPrev();
  EXPECT_FALSE(two->Found());
}

// A walk has to go on through a long index in both directions without losing or repeating a
// message where one window meets the next.
TEST(HudsonNavigation, WalksAcrossIndexWindows) {
  ScratchDir dir;
  std::vector<StoredMsg> messages;
  // Board 2 gets the numbers with remainder 1 when divided by 3: 1, 4, 7 up to 700, which is 234
  // messages with two foreign ones between neighbours.
  for (int n = 1; n <= 700; ++n)
    messages.push_back(StoredMsg{.number = static_cast<std::uint16_t>(n), .board = static_cast<std::uint8_t>(n % 3 + 1)});
  WriteBase(dir, messages);
  auto area = BoardAt(2, dir.str());
  std::vector<std::int32_t> expected;
  for (int n = 1; n <= 700; ++n)
    if (n % 3 + 1 == 2) expected.push_back(n);
  EXPECT_EQ(WalkNumbers(*area), expected);
  // And back from the end.
  area->SeekFrom(700);
  std::vector<std::int32_t> backwards;
  // Starts at 700, the last number of the board, so the result must be the forward list reversed.
  for (area->SeekFrom(expected.back()); area->Found(); area->SeekPrev()) {
    area->ReadMessage();
    backwards.push_back(area->GetMsgNum());
  }
  EXPECT_EQ(backwards, std::vector<std::int32_t>(expected.rbegin(), expected.rend()));
}

TEST(HudsonReading, HeaderFieldsAndFlags) {
  ScratchDir dir;
  // Origin and destination differ in zone, net and node, so fields read in the wrong order would
  // show. The header stores the destination net and node before those of the origin.
  WriteBase(dir, {StoredMsg{.number = 9, .board = 4, .from = "Jane Doe", .to = "John Smith", .subject = "Re: files",
                            .date = "12-31-97", .time = "23:59", .msgAttr = 0x40 | 0x08 | 0x10, .netAttr = 0x08 | 0x80,
                            .origNet = 105, .origNode = 2, .destNet = 280, .destNode = 5, .origZone = 1,
                            .destZone = 2}});
  auto area = BoardAt(4, dir.str());
  area->SeekFrom(1);
  area->ReadMessage();
  EXPECT_EQ(area->ReadError(), 0);
  EXPECT_EQ(area->GetFrom(), "Jane Doe");
  EXPECT_EQ(area->GetTo(), "John Smith");
  EXPECT_EQ(area->GetSubject(), "Re: files");
  EXPECT_EQ(area->GetDate(), "12-31-97");
  EXPECT_EQ(area->GetTime(), "23:59");
  // The order is zone, net, node, point; the point is 0 because the text has no control line that
  // gives one.
  EXPECT_EQ(area->GetOrig(), (FtnAddress{1, 105, 2, 0}));
  EXPECT_EQ(area->GetDest(), (FtnAddress{2, 280, 5, 0}));
  EXPECT_EQ(area->GetBoard(), 4);
  EXPECT_TRUE(area->Has(Flag::Local));
  EXPECT_TRUE(area->Has(Flag::Private));
  EXPECT_TRUE(area->Has(Flag::Received));
  EXPECT_TRUE(area->Has(Flag::Crash));
  EXPECT_TRUE(area->Has(Flag::FileRequest));
  EXPECT_FALSE(area->Has(Flag::KillSent));
  // Bit 0x01 of the message attribute is clear, so the message does not count as deleted.
  EXPECT_FALSE(area->Has(Flag::Deleted));
}

// The header record has no room for point numbers, so they have to be taken from the text: FMPT
// gives the origin's point and TOPT the destination's.
TEST(HudsonReading, PointsComeFromTheControlLines) {
  ScratchDir dir;
  // The literal is split after \x01 because F is a hex digit and would otherwise be read as part
  // of the escape. The T of TOPT is not one, so it needs no split.
  WriteBase(dir, {StoredMsg{.text = "\x01" "FMPT 3\r\x01TOPT 12\rHi\r"}});
  auto area = BoardAt(1, dir.str());
  area->SeekFrom(1);
  area->ReadMessage();
  EXPECT_EQ(area->GetOrig().point, 3);
  EXPECT_EQ(area->GetDest().point, 12);
}

TEST(HudsonReading, TextOf300CharactersInTwoRecordsReadsAsOneLine) {
  ScratchDir dir;
  const std::string line(300, 'x');
  WriteBase(dir, {StoredMsg{.text = line + "\r"}});
  // The line and its carriage return are 301 characters: 255 in the first record and 46 in the
  // second, each record taking 256 bytes on disk.
  ASSERT_EQ(dir.Get("msgtxt.bbs").size(), 512u);
  EXPECT_EQ(static_cast<unsigned char>(dir.Get("msgtxt.bbs")[0]), 255);
  EXPECT_EQ(static_cast<unsigned char>(dir.Get("msgtxt.bbs")[256]), 46);
  auto area = BoardAt(1, dir.str());
  area->SeekFrom(1);
  area->ReadMessage();
  // The cuts come from the caller's limit of 250, not from the record border at 255, so the pieces
  // are 250 and 50 long.
  EXPECT_EQ(CallerLines(*area), (std::vector<std::string>{std::string(250, 'x'), std::string(50, 'x')}));
  EXPECT_EQ(WholeText(*area), line + "\r");
}

// A line that fills the limit is reported as wrapped even when only its carriage return is left.
// The next read then returns an empty piece that ends the line, so callers who join wrapped pieces
// get 250 characters and one line end.
TEST(HudsonReading, ALineOfExactly250CharactersCountsAsTooLong) {
  ScratchDir dir;
  WriteBase(dir, {StoredMsg{.text = std::string(250, 'y') + "\rnext\r"}});
  auto area = BoardAt(1, dir.str());
  area->SeekFrom(1);
  area->ReadMessage();
  area->RewindText();
  EXPECT_EQ(area->ReadLine(250).str(), std::string(250, 'y'));
  EXPECT_TRUE(area->LineWrapped());
  EXPECT_EQ(area->ReadLine(250), "");
  EXPECT_FALSE(area->LineWrapped());
  EXPECT_EQ(area->ReadLine(250), "next");
  // Reading the last line does not set TextEnd; only the read after it does. A caller must
  // therefore test TextEnd after each read and before using the line.
  EXPECT_FALSE(area->TextEnd());
  EXPECT_EQ(area->ReadLine(250), "");
  EXPECT_TRUE(area->TextEnd());
}

TEST(HudsonReading, EveryLineIsProcessedAlsoWithoutAFinalCarriageReturn) {
  ScratchDir dir;
  // The third text is empty but still takes one text record, with length 0, so it must give no
  // lines rather than one empty line.
  WriteBase(dir, {StoredMsg{.number = 1, .text = "one\rtwo"}, StoredMsg{.number = 2, .text = "one\rtwo\r"},
                  StoredMsg{.number = 3, .text = ""}});
  auto area = BoardAt(1, dir.str());
  area->SeekFrom(1);
  area->ReadMessage();
  EXPECT_EQ(CallerLines(*area), (std::vector<std::string>{"one", "two"}));
  area->SeekNext();
  area->ReadMessage();
  EXPECT_EQ(CallerLines(*area), (std::vector<std::string>{"one", "two"}));
  area->SeekNext();
  area->ReadMessage();
  EXPECT_TRUE(CallerLines(*area).empty());
}

TEST(HudsonReading, ATextLongerThan64RecordsIsReadToItsEnd) {
  ScratchDir dir;
  std::string text;
  // At least 40000 characters need 157 or more records of 255, well past 64.
  for (int i = 0; text.size() < 40000; ++i) text += "Line " + std::to_string(i) + " of a long message.\r";
  text += "The very end.\r";
  WriteBase(dir, {StoredMsg{.text = text}});
  auto area = BoardAt(1, dir.str());
  area->SeekFrom(1);
  area->ReadMessage();
  EXPECT_EQ(WholeText(*area), text);
}

TEST(HudsonReading, TextPositionsResumeReading) {
  ScratchDir dir;
  WriteBase(dir, {StoredMsg{.text = "first\rsecond\rthird\r"}});
  auto area = BoardAt(1, dir.str());
  area->SeekFrom(1);
  area->ReadMessage();
  area->RewindText();
  area->ReadLine(250);
  // Taken after the first line was read, the position stands for the start of the second.
  std::int32_t pos = area->GetTextPos();
  EXPECT_EQ(area->ReadLine(250), "second");
  // Reads on to the third line first, so that SetTextPos really has to move back.
  area->ReadLine(250);
  area->SetTextPos(pos);
  EXPECT_EQ(area->ReadLine(250), "second");
}

// A damaged message is still found through the index; the fault shows only when it is read. Its
// fields must then be empty and changes refused, so that nothing left from another message gets
// written over it.
TEST(HudsonReading, DamagedMessagesReportAReadErrorAndEmptyFields) {
  struct Case {
    const char* name;
    StoredMsg damaged;
    std::int16_t error;
  };
  // Each of the three messages fills one text record. Start 40 lies beyond those three, and 9
  // records from record 1 would end far past the file. In the last case the index says board 1
  // while the header says 5.
  const Case cases[] = {
      {"text starts past the end", StoredMsg{.number = 2, .startBlock = 40}, HudsonArea::kTextShort},
      {"text runs past the end", StoredMsg{.number = 2, .numBlocks = 9}, HudsonArea::kTextShort},
      {"header of another board", StoredMsg{.number = 2, .board = 5, .indexBoard = 1}, HudsonArea::kRecordMismatch},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteBase(dir, {StoredMsg{.number = 1}, c.damaged, StoredMsg{.number = 3}});
    auto area = BoardAt(1, dir.str());
    area->SeekFrom(2);
    ASSERT_TRUE(area->Found()) << c.name;
    area->ReadMessage();
    EXPECT_EQ(area->ReadError(), c.error) << c.name;
    EXPECT_EQ(area->GetFrom(), "") << c.name;
    EXPECT_NE(area->UpdateMessage(), 0) << c.name;
    EXPECT_NE(area->DeleteMessage(), 0) << c.name;
    // The messages around it read as usual.
    area->SeekNext();
    area->ReadMessage();
    EXPECT_EQ(area->ReadError(), 0) << c.name;
    EXPECT_EQ(area->GetMsgNum(), 3) << c.name;
  }
}

TEST(HudsonReading, StringLengthsLargerThanTheirFieldsAreClamped) {
  ScratchDir dir;
  WriteBase(dir, {StoredMsg{}});
  // Time starts at byte 27 in a field of 6 and subject at 114 in a field of 73, so at most 5 and
  // 72 characters can follow the length byte. Trusting 255 for the subject would run past the end
  // of the 187-byte record.
  std::string header = dir.Get("msghdr.bbs");
  header[27] = static_cast<char>(200);   // time
  header[114] = static_cast<char>(255);  // subject, the last field of the record
  dir.Put("msghdr.bbs", header);
  auto area = BoardAt(1, dir.str());
  area->SeekFrom(1);
  area->ReadMessage();
  EXPECT_EQ(area->GetTime().size(), 5u);
  EXPECT_EQ(area->GetSubject().size(), 72u);
}

TEST(HudsonPersonal, FindsUnreceivedMailOfThisBoardByNameOrAlias) {
  ScratchDir dir;
  // Only 1 and 4 qualify: 2 is on another board, 3 has the received bit 0x10 set, and 5 has an
  // empty addressee.
  WriteBase(dir, {StoredMsg{.number = 1, .board = 1, .to = "Sysop"}, StoredMsg{.number = 2, .board = 2, .to = "Sysop"},
                  StoredMsg{.number = 3, .board = 1, .to = "SYSOP", .msgAttr = 0x10},
                  StoredMsg{.number = 4, .board = 1, .to = "John Smith"}, StoredMsg{.number = 5, .board = 1, .to = ""}});
  auto area = BoardAt(1, dir.str());
  std::vector<std::int32_t> found;
  // The blanks around the name and its lower case must not prevent a match with Sysop; message 4
  // is found by the second name.
  for (area->PersonalFirst(Text(" sysop "), Text("john smith")); area->PersonalFound(); area->PersonalNext())
    found.push_back(area->PersonalMsgNum());
  EXPECT_EQ(found, (std::vector<std::int32_t>{1, 4}));
  // The board walk is not moved by the search.
  area->SeekFrom(1);
  area->PersonalFirst(Text("John Smith"), Text(""));
  // The walk stands on 1, so the next message is 3. Had the search, which matches message 4, moved
  // the walk, it would be 5.
  area->SeekNext();
  area->ReadMessage();
  EXPECT_EQ(area->GetMsgNum(), 3);
}

}  // namespace
}  // namespace ossmek
