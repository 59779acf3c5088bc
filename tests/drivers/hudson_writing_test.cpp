// Saving, deleting, writing back and last-read pointers on Hudson boards,
// checked byte by byte in the base's files.
#include <gtest/gtest.h>

#include <filesystem>

#include "area/deferred_commits.h"
#include "drivers/file_helpers.h"
#include "hudson_fixture.h"
#include "support/test_bases.h"

namespace ossmek {
namespace {

namespace fs = std::filesystem;
using hudsontest::BoardAt;
using hudsontest::BoardPath;
using hudsontest::Counted;
using hudsontest::HeaderBytes;
using hudsontest::InfoBytes;
using hudsontest::StoredMsg;
using hudsontest::TextBlocks;
using hudsontest::WalkNumbers;
using hudsontest::WholeText;
using hudsontest::Word;
using hudsontest::WordAt;
using hudsontest::WriteBase;
using testing::ScratchDir;

// Snapshot reads these in this order. The export lists and LASTREAD.BBS are not among them, so two
// equal snapshots say nothing about those files; a test that cares checks them itself.
const char* const kBaseFiles[] = {"msginfo.bbs", "msghdr.bbs", "msgidx.bbs", "msgtoidx.bbs", "msgtxt.bbs"};

// Holds the whole bytes of each file, so comparing two snapshots finds a changed byte as well as a
// changed length.
std::vector<std::string> Snapshot(const ScratchDir& dir) {
  std::vector<std::string> files;
  for (const char* name : kBaseFiles) files.push_back(dir.Get(name));
  return files;
}

// The message the tests compose, as the actions do.
void Compose(HudsonArea& area, MailKind kind, bool echoed, const std::string& text = "Hello there") {
  // The default text has no final carriage return, so what reaches MSGTXT.BBS is one byte longer:
  // the 11 characters of "Hello there" are stored as 12.
  area.SetAreaKind(kind);
  area.NewMessage();
  area.SetFrom(Text("Alice"));
  area.SetTo(Text("Bob"));
  area.SetOrig(FtnAddress{2, 280, 5, 0});
  area.SetDest(FtnAddress{2, 280, 6, 0});
  area.SetSubject(Text("Hello"));
  area.SetDate(Text("02-04-98"));
  area.SetTime(Text("14:03:07"));
  // Echoed asks for the message to be exported. Together with the kind of mail it decides the
  // attribute bits and which export list, if any, names the message.
  area.Set(Flag::Echoed, echoed);
  for (char c : text) area.WriteChar(c);  // a Text would stop at 255
}

// For tests in which a lock may stay taken: two tries with no pause, so a refusal comes at once.
// The setting outlives a single test, so TearDown has to put the normal count and delay back or
// later tests would run with the short ones.
class LockRetries : public ::testing::Test {
 protected:
  void SetUp() override { SetLockRetryForTesting(2, 0); }
  void TearDown() override { SetLockRetryForTesting(kRetryCount, kLockRetryDelayMs); }
};

// The directory starts empty, with no WriteBase before the save, so the save itself has to create
// the base's files.
TEST(HudsonSave, FirstMessageOnBoard5OfANewBase) {
  ScratchDir dir;
  auto area = BoardAt(5, dir.str());
  Compose(*area, MailKind::Echomail, true);
  ASSERT_EQ(area->SaveNew(), 0);
  EXPECT_EQ(area->GetMsgNum(), 1);

  // The fields not named here keep the StoredMsg defaults, which have to agree with what Compose
  // sets, because the whole 187-byte header is compared below. A change to either one needs the
  // same change in the other.
  StoredMsg expected{.number = 1, .board = 5, .msgAttr = 0x20};
  EXPECT_EQ(dir.Get("msginfo.bbs"), InfoBytes(1, 1, 1, {{5, 1}}));
  // The batch's commit clears the save's mark: the header is then byte for
  // byte what any Hudson program writes.
  ASSERT_TRUE(ossmek::testing::TestBases().commits.CommitDeferred().empty());
  EXPECT_EQ(dir.Get("msghdr.bbs"), HeaderBytes(expected, 0, 1));
  // An index entry is three bytes: the message number as a 16-bit word, then the board.
  EXPECT_EQ(dir.Get("msgidx.bbs"), Word(1) + "\x05");
  EXPECT_EQ(dir.Get("msgtoidx.bbs"), Counted("Bob", 36));
  // The missing final carriage return is added.
  EXPECT_EQ(dir.Get("msgtxt.bbs"), TextBlocks("Hello there\r"));
  // The list holds the header's record number, counted from 0, and not the message number: message
  // 1 is listed as 0.
  EXPECT_EQ(dir.Get("echomail.bbs"), Word(0));
  EXPECT_FALSE(fs::exists(dir / "netmail.bbs"));
}

TEST(HudsonSave, ExportMarksAndListsFollowTheKindOfMail) {
  struct Case {
    MailKind kind;
    bool echoed;
    std::uint8_t attr;
    const char* listed;  // export list that names the message, or null
  };
  // Netmail carries 0x04 in any case and gains 0x02 when it is to be exported; echomail carries
  // 0x20 only when it is to be exported. Local mail gets no bit and no list even with Echoed set.
  const Case cases[] = {
      {MailKind::Echomail, true, 0x20, "echomail.bbs"}, {MailKind::Echomail, false, 0x00, nullptr},
      {MailKind::Netmail, true, 0x06, "netmail.bbs"},   {MailKind::Netmail, false, 0x04, nullptr},
      {MailKind::Local, true, 0x00, nullptr},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    // With two messages already stored, the new one is number 3 but sits in record 2, so the list
    // check below can tell a record number from a message number.
    WriteBase(dir, {StoredMsg{.number = 1}, StoredMsg{.number = 2}});
    auto area = BoardAt(1, dir.str());
    Compose(*area, c.kind, c.echoed);
    ASSERT_EQ(area->SaveNew(), 0);
    // Headers are 187 bytes each, so the third starts at 374; its byte 24 holds the message
    // attributes.
    std::string header = dir.Get("msghdr.bbs").substr(2 * 187);
    EXPECT_EQ(static_cast<std::uint8_t>(header[24]), c.attr) << static_cast<int>(c.kind) << c.echoed;
    for (const char* list : {"echomail.bbs", "netmail.bbs"}) {
      // The null test must come first, since a std::string cannot be made from a null pointer. The
      // conversion makes this a comparison of characters rather than of pointers.
      bool named = c.listed != nullptr && std::string(c.listed) == list;
      EXPECT_EQ(fs::exists(dir / list), named) << list;
      if (named) {
        EXPECT_EQ(dir.Get(list), Word(2)) << "the header's record number";
      }
    }
  }
}

// The export list stays open between saves of one open area. A tosser that
// takes it away (renames it to work on it, or deletes it once done) gets
// what it took; the next save starts a new list under the name.
TEST(HudsonSave, AnExportListTakenAwayBetweenSavesIsStartedAnew) {
  for (bool renamed : {true, false}) {
    ScratchDir dir;
    WriteBase(dir, {StoredMsg{.number = 1}});
    auto area = BoardAt(1, dir.str());
    Compose(*area, MailKind::Echomail, true);
    ASSERT_EQ(area->SaveNew(), 0);
    if (renamed) fs::rename(dir / "echomail.bbs", dir / "echomail.tossing");
    else fs::remove(dir / "echomail.bbs");
    // The base's own message is record 0 and the save above was record 1, so these two saves are
    // records 2 and 3. The second of them shows that the new list is then added to and not started
    // over once more.
    Compose(*area, MailKind::Echomail, true);
    ASSERT_EQ(area->SaveNew(), 0);
    Compose(*area, MailKind::Echomail, true);
    ASSERT_EQ(area->SaveNew(), 0);
    EXPECT_EQ(dir.Get("echomail.bbs"), Word(2) + Word(3)) << renamed;
    if (renamed) {
      // The renamed file keeps its single entry. A save that went on writing through the file it
      // had open would have put record 2 here, where the tosser is already at work.
      EXPECT_EQ(dir.Get("echomail.tossing"), Word(1));
    }
    ASSERT_EQ(area->CloseArea(), 0);
  }
}

TEST(HudsonSave, NewFilesBesideAnUpperCaseBaseAreUpperCase) {
  ScratchDir dir;
  WriteBase(dir, {StoredMsg{}}, "upper");
  auto area = BoardAt(1, dir.str());
  // Exported netmail makes the save create NETMAIL.BBS, and the last-read pointer set below
  // creates LASTREAD.BBS: two files that WriteBase did not make, whose names must follow the case
  // of the existing ones.
  Compose(*area, MailKind::Netmail, true);
  ASSERT_EQ(area->SaveNew(), 0);
  area->SetLastRead(0, 2);
  EXPECT_TRUE(fs::exists(dir / "NETMAIL.BBS"));
  EXPECT_TRUE(fs::exists(dir / "LASTREAD.BBS"));
  // Looks at the names as the directory stores them. On a file system that ignores case, the two
  // exists checks above would pass for lower-case names too.
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    std::string name = entry.path().filename().string();
    EXPECT_EQ(name.find_first_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos) << name;
  }
}

// The fourth part of an address is the point. It travels in the text as an FMPT line for the
// sender and a TOPT line for the recipient, both ahead of the first line written, and reading the
// message gives the full addresses back.
TEST(HudsonSave, PointAddressesGoIntoControlLinesAtTheStart) {
  ScratchDir dir;
  auto area = BoardAt(1, dir.str());
  area->SetAreaKind(MailKind::Netmail);
  area->NewMessage();
  area->SetOrig(FtnAddress{2, 280, 5, 3});
  area->SetDest(FtnAddress{2, 280, 6, 12});
  area->WriteLine(Text("Hi"));
  ASSERT_EQ(area->SaveNew(), 0);
  auto reader = BoardAt(1, dir.str());
  reader->SeekFrom(1);
  reader->ReadMessage();
  // The literal is split after the first \x01 because a hex escape takes in every hex digit that
  // follows: "\x01F" would be the single character 0x1F. T is no hex digit, so the second one
  // needs no split.
  EXPECT_EQ(WholeText(*reader), "\x01" "FMPT 3\r\x01TOPT 12\rHi\r");
  EXPECT_EQ(reader->GetOrig(), (FtnAddress{2, 280, 5, 3}));
  EXPECT_EQ(reader->GetDest(), (FtnAddress{2, 280, 6, 12}));
}

// A text record is a length byte and up to 255 characters. The 300 characters and their carriage
// return make 301, so the first record holds 255 and the second 46, in 2 * 256 = 512 bytes. The
// word at offset 10 of the header counts the records.
TEST(HudsonSave, A300CharacterLineTakesTwoRecords) {
  ScratchDir dir;
  auto area = BoardAt(1, dir.str());
  Compose(*area, MailKind::Local, false, std::string(300, 'x') + "\r");
  ASSERT_EQ(area->SaveNew(), 0);
  const std::string text = dir.Get("msgtxt.bbs");
  ASSERT_EQ(text.size(), 512u);
  EXPECT_EQ(static_cast<unsigned char>(text[0]), 255);
  EXPECT_EQ(static_cast<unsigned char>(text[256]), 46);
  EXPECT_EQ(text, TextBlocks(std::string(300, 'x') + "\r"));
  EXPECT_EQ(WordAt(dir.Get("msghdr.bbs"), 10), 2);
}

TEST(HudsonSave, ALongTextIsStoredWhole) {
  ScratchDir dir;
  std::string text;
  for (int i = 0; text.size() < 40000; ++i) text += "Line " + std::to_string(i) + " of a long message.\r";
  auto area = BoardAt(1, dir.str());
  Compose(*area, MailKind::Local, false, "");
  for (char c : text) area->WriteChar(c);
  ASSERT_EQ(area->SaveNew(), 0);
  // Rounds up to whole records: 40000 characters would need 157, since 156 * 255 is only 39780.
  EXPECT_EQ(WordAt(dir.Get("msghdr.bbs"), 10), (text.size() + 254) / 255);
  auto reader = BoardAt(1, dir.str());
  reader->SeekFrom(1);
  reader->ReadMessage();
  EXPECT_EQ(WholeText(*reader), text);
}

// Nothing is saved here; the forms are read back through the getters of the same object. Short
// parts are padded with a zero, a slash serves as a separator like a dash, and anything past the
// two characters of a part is dropped, so the year 1999 comes out as 19. Letters are not refused:
// "1a:05" stays as it is.
TEST(HudsonSave, DateAndTimeForms) {
  struct Case {
    const char* date;
    const char* storedDate;
    const char* time;
    const char* storedTime;
  };
  const Case cases[] = {
      {"02-29-00", "02-29-00", "7:05", "07:05"},
      {"12-31-99", "12-31-99", "13:05:09", "13:05"},
      {"1-2-97", "01-02-97", "7:05:09", "07:05"},
      {"", "00-00-00", "", "00:00"},
      {"12/31/1999", "12-31-19", "1305", "01:05"},
      {"12-31-991", "12-31-99", "14:031", "14:03"},
      {"12-31-99-5", "12-31-99", "1a:05", "1a:05"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    auto area = BoardAt(1, dir.str());
    area->NewMessage();
    area->SetDate(Text(c.date));
    area->SetTime(Text(c.time));
    EXPECT_EQ(area->GetDate(), c.storedDate) << c.date;
    EXPECT_EQ(area->GetTime(), c.storedTime) << c.time;
  }
}

TEST(HudsonSave, NumbersStay16BitAndUnique) {
  for (std::uint16_t high : {65533, 65534, 65535}) {
    ScratchDir dir;
    WriteBase(dir, {StoredMsg{.number = 1}});
    // Only message 1 is stored, but the counters name a far higher number as already given, and
    // the next number is counted from there.
    dir.Put("msginfo.bbs", InfoBytes(1, high, 1, {{1, 1}}));
    const auto before = Snapshot(dir);
    auto area = BoardAt(1, dir.str());
    Compose(*area, MailKind::Local, false);
    if (high == 65533) {
      EXPECT_EQ(area->SaveNew(), 0);
      EXPECT_EQ(area->GetMsgNum(), 65534);
    } else {
      // After 65534 would come 65535, which the index uses for a deleted entry, and after 65535 a
      // 16-bit number would wrap round to 0. The save refuses both before it changes any of the
      // five files.
      EXPECT_EQ(area->SaveNew(), HudsonArea::kNumbersExhausted) << high;
      EXPECT_EQ(Snapshot(dir), before) << high;
    }
  }
}

TEST(HudsonSave, ANumberBelowTheLastStoredOneIsNeverGivenAgain) {
  // MSGINFO.BBS was rebuilt by a repair that lost the highest number; the last
  // message is deleted, so only its header still carries its number.
  ScratchDir dir;
  // Message 7 is deleted: its index entry holds 65535, and the counters written below give 0 as
  // the highest number. The new message must become 8, or 7 would be given a second time.
  WriteBase(dir, {StoredMsg{.number = 1}, StoredMsg{.number = 2},
                  StoredMsg{.number = 7, .msgAttr = 0x01, .indexNumber = 65535}});
  dir.Put("msginfo.bbs", InfoBytes(1, 0, 2, {{1, 2}}));
  auto area = BoardAt(1, dir.str());
  EXPECT_EQ(area->HighestMsgNum(), 7) << "a scan bound below the stored numbers would skip them";
  Compose(*area, MailKind::Local, false);
  ASSERT_EQ(area->SaveNew(), 0);
  EXPECT_EQ(area->GetMsgNum(), 8);
  EXPECT_EQ(WordAt(dir.Get("msginfo.bbs"), 2), 8);
  EXPECT_EQ(WalkNumbers(*BoardAt(1, dir.str())), (std::vector<std::int32_t>{1, 2, 8}));

  // A last header whose index entry says otherwise is damage, not a number.
  ScratchDir torn;
  // Here the header says 65000 while its index entry says 2, neither the same number nor the mark
  // of a deleted message. The header's number is left out of account, so the next one is 3 and not
  // 65001.
  WriteBase(torn, {StoredMsg{.number = 1}, StoredMsg{.number = 65000, .indexNumber = 2}});
  torn.Put("msginfo.bbs", InfoBytes(1, 2, 2, {{1, 2}}));
  auto damaged = BoardAt(1, torn.str());
  Compose(*damaged, MailKind::Local, false);
  ASSERT_EQ(damaged->SaveNew(), 0);
  EXPECT_EQ(damaged->GetMsgNum(), 3);
}

// Text written a line at a time is stored as the same text written a byte at
// a time: the line ends LF and soft CR leave open or closed, the final CR
// added only where a line is open and there is room, the refusal past the
// largest text.
TEST(HudsonSave, TextWrittenInPiecesIsStoredAsWrittenByteByByte) {
  const std::size_t largest = static_cast<std::size_t>(hudson::kMaxTextRecords) * hudson::kTextRecordChars;
  // The text of exactly the largest size ends in an open line but has no room for a carriage
  // return, and is still saved. One character more is refused. The empty text is a save that
  // succeeds as well.
  const std::vector<std::string> cases = {
      "one\rtwo",           "one\r",        "one\r\n",          "one\n",
      "one\r\x8D",         "\x8D",         "",                 std::string(largest, 'x'),
      std::string(largest + 1, 'x'),
  };
  for (const std::string& text : cases) {
    std::string stored[2];
    std::int16_t saved[2];
    for (int pieces = 0; pieces < 2; ++pieces) {
      ScratchDir dir;
      WriteBase(dir, {});
      auto area = BoardAt(1, dir.str());
      Compose(*area, MailKind::Local, false, "");
      if (pieces == 1) {
        // Cuts the text into pieces of at most Text::kMax characters; substr shortens the last
        // one. A line end can fall anywhere in a piece, and an empty text makes no call at all.
        for (std::size_t at = 0; at < text.size(); at += Text::kMax) area->WriteText(Text(std::string_view(text).substr(at, Text::kMax)));
      } else {
        for (char c : text) area->WriteChar(c);
      }
      saved[pieces] = area->SaveNew();
      stored[pieces] = dir.Get("msgtxt.bbs");
    }
    EXPECT_EQ(saved[1], saved[0]) << text.size();
    EXPECT_EQ(stored[1], stored[0]) << text.size();
    EXPECT_EQ(saved[0] == 0, text.size() <= largest) << text.size();
  }
}

TEST(HudsonSave, TheTextFileStaysWithin65280Records) {
  for (std::uintmax_t records : {65279u, 65280u}) {
    ScratchDir dir;
    WriteBase(dir, {});
    // No header points at these records, yet they are kept and count towards the limit. The
    // composed text needs one record, so 65279 leaves room for exactly that one and 65280 for
    // none.
    fs::resize_file(dir / "msgtxt.bbs", records * 256);  // sparse
    auto area = BoardAt(1, dir.str());
    Compose(*area, MailKind::Local, false);
    if (records == 65279u) {
      EXPECT_EQ(area->SaveNew(), 0);
      EXPECT_EQ(fs::file_size(dir / "msgtxt.bbs"), 65280u * 256);
    } else {
      EXPECT_EQ(area->SaveNew(), HudsonArea::kTextFileFull);
      EXPECT_EQ(fs::file_size(dir / "msgtxt.bbs"), records * 256);
      // The refusal comes with no header added, so no message is left pointing at text that was
      // never stored.
      EXPECT_EQ(fs::file_size(dir / "msghdr.bbs"), 0u);
    }
  }
}

TEST_F(LockRetries, AFailedSaveLeavesEveryFileAsItWasAndReleasesTheLock) {
  ScratchDir dir;
  WriteBase(dir, {StoredMsg{.number = 1}});
  // The export list cannot be written, after every other file was.
  fs::create_directory(dir / "echomail.bbs");
  const auto before = Snapshot(dir);
  auto area = BoardAt(1, dir.str());
  Compose(*area, MailKind::Echomail, true);
  EXPECT_NE(area->SaveNew(), 0);
  EXPECT_EQ(Snapshot(dir), before);
  // A second object on the same base can take the lock only if the failed save gave it up.
  auto other = BoardAt(1, dir.str());
  EXPECT_TRUE(other->Lock());
  EXPECT_TRUE(other->Unlock());
  // The base is whole: the next save works.
  fs::remove(dir / "echomail.bbs");
  // The message is not composed again: the object still holds it after the failure, so a caller
  // can simply retry. The object opened before this save then sees the new message too.
  EXPECT_EQ(area->SaveNew(), 0);
  EXPECT_EQ(WalkNumbers(*other), (std::vector<std::int32_t>{1, 2}));
}

// A torn text record belongs to no message (a header follows its text): the
// next save cuts it, with any text past the last message's, and goes on
// rather than refusing every later save.
TEST(HudsonSave, ATornTextRecordIsCutBackAndTheSaveGoesOn) {
  ScratchDir dir;
  WriteBase(dir, {StoredMsg{.number = 1}});
  const std::string text = dir.Get("msgtxt.bbs");
  dir.Put("msgtxt.bbs", text + "x");
  auto area = BoardAt(1, dir.str());
  Compose(*area, MailKind::Local, false);
  ASSERT_EQ(area->SaveNew(), 0);
  // The byte 0x0c is 12, the length of "Hello there\r". It stands where the stray "x" was, so the
  // new record starts on a 256-byte boundary again.
  EXPECT_EQ(dir.Get("msgtxt.bbs").substr(0, text.size() + 1), text + std::string(1, '\x0c'));
  EXPECT_EQ(fs::file_size(dir / "msgtxt.bbs"), text.size() + 256);
  EXPECT_EQ(WalkNumbers(*BoardAt(1, dir.str())), (std::vector<std::int32_t>{1, 2}));
}

TEST_F(LockRetries, ASaveWaitsForTheLockAndRefusesWhenItStaysTaken) {
  ScratchDir dir;
  auto holder = BoardAt(1, dir.str());
  // Two objects in one process shut each other out just as two programs would, which is what lets
  // these tests play both sides.
  ASSERT_TRUE(holder->Lock());
  auto area = BoardAt(1, dir.str());
  Compose(*area, MailKind::Local, false);
  EXPECT_EQ(area->SaveNew(), HudsonArea::kLockFailed);
  // No header was written. file_size throws for a missing file, so MSGHDR.BBS has to exist by now,
  // though empty.
  EXPECT_EQ(fs::file_size(dir / "msghdr.bbs"), 0u);
  EXPECT_TRUE(holder->Unlock());
  EXPECT_EQ(area->SaveNew(), 0);
}

TEST(HudsonDelete, DeletingTwiceCountsOnceAndTheWalkGoesOn) {
  ScratchDir dir;
  WriteBase(dir, {StoredMsg{.number = 1, .board = 3}, StoredMsg{.number = 2, .board = 3}});
  auto area = BoardAt(3, dir.str());
  area->SeekFrom(1);
  area->ReadMessage();
  ASSERT_EQ(area->DeleteMessage(), 0);
  EXPECT_TRUE(area->Has(Flag::Deleted));
  // The second delete reports success but must not lower the counters again: the total and board 3
  // go from 2 to 1 once, and the highest number stays 2.
  EXPECT_EQ(area->DeleteMessage(), 0);
  EXPECT_EQ(dir.Get("msginfo.bbs"), InfoBytes(1, 2, 1, {{3, 1}}));
  EXPECT_EQ(dir.Get("msgidx.bbs").substr(0, 3), Word(65535) + "\x03");
  EXPECT_EQ(dir.Get("msgtoidx.bbs").substr(0, 36), Counted("* Deleted *", 36));
  EXPECT_EQ(static_cast<std::uint8_t>(dir.Get("msghdr.bbs")[24]), 0x01);
  // The walk goes on from the deleted message's place, so a caller may delete the message it
  // stands on in the middle of a scan.
  area->SeekNext();
  ASSERT_TRUE(area->Found());
  area->ReadMessage();
  EXPECT_EQ(area->GetMsgNum(), 2);
  EXPECT_EQ(WalkNumbers(*BoardAt(3, dir.str())), std::vector<std::int32_t>{2});
}

TEST(HudsonDelete, AMessageDeletedOnlyInItsHeaderIsMarkedInAllThreeRecords) {
  ScratchDir dir;
  WriteBase(dir, {StoredMsg{.number = 1, .to = "Bob"}});
  auto area = BoardAt(1, dir.str());
  area->SeekFrom(1);
  // Read while the message was still whole, so the object's own copy does not know of the deleted
  // bit that is set behind its back next.
  area->ReadMessage();
  // Another program sets the deleted bit in the header alone.
  std::string header = dir.Get("msghdr.bbs");
  header[24] = 0x01;
  dir.Put("msghdr.bbs", header);
  ASSERT_EQ(area->DeleteMessage(), 0);
  EXPECT_EQ(dir.Get("msgidx.bbs"), Word(65535) + "\x01");
  EXPECT_EQ(dir.Get("msgtoidx.bbs"), Counted("* Deleted *", 36));
  EXPECT_EQ(dir.Get("msginfo.bbs"), InfoBytes(1, 1, 0)) << "recounted: the header alone does not tell";
}

TEST(HudsonDelete, AMessageThatMovedMeanwhileIsNotTouched) {
  ScratchDir dir;
  WriteBase(dir, {StoredMsg{.number = 1}, StoredMsg{.number = 2}});
  auto area = BoardAt(1, dir.str());
  area->SeekFrom(1);
  area->ReadMessage();
  // Gives UpdateMessage something to write; without a change its refusal below would prove less.
  area->Set(Flag::Crash, true);
  // Another program packs the base: message 2 now stands where 1 stood.
  WriteBase(dir, {StoredMsg{.number = 2}});
  const auto before = Snapshot(dir);
  // The object remembers both the record and the number it read there. Record 0 now holds message
  // 2 instead of 1, so deleting or writing back by position alone would hit the wrong message.
  EXPECT_EQ(area->DeleteMessage(), HudsonArea::kRecordMismatch);
  EXPECT_EQ(area->UpdateMessage(), HudsonArea::kRecordMismatch);
  EXPECT_EQ(Snapshot(dir), before);
}

TEST(HudsonUpdate, WritesBackOnlyWhatThisRunChanged) {
  ScratchDir dir;
  WriteBase(dir, {StoredMsg{.number = 1, .to = "Sysop", .netAttr = 0x02}});
  auto ours = BoardAt(1, dir.str());
  // Ours has to read first: its copy then has Sent set, Crash clear and the old subject, all of
  // them out of date by the time it writes.
  ours->SeekFrom(1);
  ours->ReadMessage();
  // Another program changes the message after we read it.
  auto theirs = BoardAt(1, dir.str());
  theirs->SeekFrom(1);
  theirs->ReadMessage();
  theirs->Set(Flag::Crash, true);
  theirs->Set(Flag::Sent, false);
  theirs->SetSubject(Text("Their subject"));
  ASSERT_EQ(theirs->UpdateMessage(), 0);

  ours->Set(Flag::Received, true);
  ours->Set(Flag::KillSent, true);
  ASSERT_EQ(ours->UpdateMessage(), 0);
  const std::string header = dir.Get("msghdr.bbs");
  EXPECT_EQ(static_cast<std::uint8_t>(header[24]), 0x10);
  // Bit by bit: 0x08 is Crash, 0x01 is Kill/sent, and 0x02, Sent, stays cleared. Writing our whole
  // copy back would have set 0x02 again and lost 0x08 and their subject.
  EXPECT_EQ(static_cast<std::uint8_t>(header[25]), 0x08 | 0x01) << "their Crash and cleared Sent, our Kill/sent";
  EXPECT_EQ(header.substr(114, 73), Counted("Their subject", 73));
  // Setting Received also replaces the name in the recipient index, while the index entry keeps
  // its number because the message is still there.
  EXPECT_EQ(dir.Get("msgtoidx.bbs"), Counted("* Received *", 36));
  EXPECT_EQ(dir.Get("msgidx.bbs"), Word(1) + "\x01");
  EXPECT_EQ(dir.Get("msgtxt.bbs"), TextBlocks("Hello there\r"));
}

TEST(HudsonUpdate, RecordsWhoseContentsStayAreLeftAsTheyAre) {
  ScratchDir dir;
  WriteBase(dir, {StoredMsg{.number = 1, .to = "Bob"}});
  // The recipient as another program keeps it.
  dir.Put("msgtoidx.bbs", Counted("BOB", 36));
  auto area = BoardAt(1, dir.str());
  area->SeekFrom(1);
  area->ReadMessage();
  // Crash concerns the header alone. If the update rebuilt the recipient entry from the header,
  // "BOB" would turn into "Bob"; it may change only once Received or a delete gives it new
  // contents.
  area->Set(Flag::Crash, true);
  ASSERT_EQ(area->UpdateMessage(), 0);
  EXPECT_EQ(static_cast<std::uint8_t>(dir.Get("msghdr.bbs")[25]), 0x08);
  EXPECT_EQ(dir.Get("msgtoidx.bbs"), Counted("BOB", 36));
  area->Set(Flag::Received, true);
  ASSERT_EQ(area->UpdateMessage(), 0);
  EXPECT_EQ(dir.Get("msgtoidx.bbs"), Counted("* Received *", 36));
  ASSERT_EQ(area->DeleteMessage(), 0);
  EXPECT_EQ(dir.Get("msgtoidx.bbs"), Counted("* Deleted *", 36));
  EXPECT_EQ(dir.Get("msgidx.bbs"), Word(65535) + "\x01");
  EXPECT_EQ(dir.Get("msginfo.bbs"), InfoBytes(1, 1, 0, {{1, 0}}));
}

TEST_F(LockRetries, AWriteBackTakesTheLock) {
  ScratchDir dir;
  WriteBase(dir, {StoredMsg{.number = 1}});
  auto area = BoardAt(1, dir.str());
  area->SeekFrom(1);
  area->ReadMessage();
  area->Set(Flag::Crash, true);
  auto holder = BoardAt(1, dir.str());
  ASSERT_TRUE(holder->Lock());
  const auto before = Snapshot(dir);
  EXPECT_EQ(area->UpdateMessage(), HudsonArea::kLockFailed);
  EXPECT_EQ(Snapshot(dir), before);
  ASSERT_TRUE(holder->Unlock());
  // The refused change is still pending in the object, so the same call succeeds once the lock is
  // free.
  EXPECT_EQ(area->UpdateMessage(), 0);
  EXPECT_EQ(static_cast<std::uint8_t>(dir.Get("msghdr.bbs")[25]), 0x08);
}

TEST(HudsonLastRead, PointersOfUser0OnBoard3) {
  ScratchDir dir;
  auto area = BoardAt(3, dir.str());
  area->SetLastRead(0, 9);
  const std::string bytes = dir.Get("lastread.bbs");
  ASSERT_EQ(bytes.size(), 400u);
  // Each user has a record of 400 bytes, one 16-bit word for each of 200 boards. Board 3 of user 0
  // is at (3 - 1) * 2 = 4, which leaves 394 zero bytes after it.
  EXPECT_EQ(bytes, std::string(4, '\0') + Word(9) + std::string(394, '\0'));
  EXPECT_EQ(area->GetLastRead(0), 9);
  // User 1 lies past the end of the file and user -1 before its start; both read as 0, nothing
  // read yet.
  EXPECT_EQ(area->GetLastRead(1), 0);
  EXPECT_EQ(area->GetLastRead(-1), 0);
  // Another board's pointer of the same user is its own.
  auto other = BoardAt(4, dir.str());
  other->SetLastRead(0, 70000);
  // Only the low 16 bits fit in the pointer: 70000 - 65536 = 4464.
  EXPECT_EQ(other->GetLastRead(0), 70000 & 0xFFFF);
  EXPECT_EQ(area->GetLastRead(0), 9);
}

}  // namespace
}  // namespace ossmek
