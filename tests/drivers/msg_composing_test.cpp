// Composing and storing *.MSG files: header bytes at their offsets, the date
// fields, the address control lines, round trips, rewriting, last-read file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "drivers/msg/msg_dir_area.h"
#include "msg_fixture.h"
#include "support/fixed_clock.h"

namespace ossmek {
namespace {

using msgtest::AreaAt;
using msgtest::CallerLines;
using msgtest::HeaderSpec;
using msgtest::WriteMessage;
using testing::FixedClock;
using testing::ReadBytes;
using testing::ScratchDir;
using ::testing::ElementsAre;


// Throws std::out_of_range if the offset lies past the end of the file, and gives fewer bytes than
// asked if the file ends early, so a short file shows up as a mismatch.
std::string Bytes(const std::string& s, std::size_t offset, std::size_t count) { return s.substr(offset, count); }

// Each byte gives two digits and a space, the last byte too, so the expected strings in the tests
// all end in a space.
std::string Hex(const std::string& s) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  // Reading as unsigned char matters: a signed char above 0x7F would shift to a negative index
  // into digits.
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
    out += ' ';
  }
  return out;
}

// Composes in an empty directory, saves, and gives back the bytes of 2.msg.
template <typename Compose>
std::string SavedBytes(const ScratchDir& dir, Compose compose, MailKind kind = MailKind::Netmail) {
  // The kind is set before compose runs because it decides whether addresses become control lines,
  // and NewMessage comes before the setters so that they fill a fresh message.
  auto area = AreaAt(dir.str());
  area->SetAreaKind(kind);
  area->NewMessage();
  compose(*area);
  // EXPECT, not ASSERT: the ASSERT macros return without a value, which does not compile in a
  // function that returns a string. A failed save therefore still goes on to the read below.
  EXPECT_EQ(area->SaveNew(), 0);
  // The first message in an empty directory gets number 2, not 1.
  EXPECT_EQ(area->GetMsgNum(), 2);
  return ReadBytes(dir.path() / "2.msg");
}

TEST(MsgComposing, SavedHeaderBytesStandAtTheirOffsets) {
  // Nothing takes this object as an argument; it has to live through the save, since the arrival
  // stamp checked below is its time.
  FixedClock clock(LocalTime{2023, 7, 4, 9, 5, 3});
  ScratchDir dir;
  std::string file = SavedBytes(dir, [](MsgDirArea& a) {
    a.SetFrom("Alice");
    a.SetTo("Bob");
    a.SetOrig(FtnAddress{2, 280, 5, 0});
    a.SetDest(FtnAddress{2, 281, 6, 0});
    a.SetSubject("Hi there");
    a.SetDate("02-29-00");
    a.SetTime("13:05:09");
    a.Set(Flag::Private, true);
    a.Set(Flag::Crash, true);
    a.Set(Flag::Local, true);
    a.Set(Flag::FileRequest, true);
    // Set and then cleared, so its bit must be missing from the attribute word checked below.
    a.Set(Flag::KillSent, true);
    a.Set(Flag::KillSent, false);
    a.SetCost(0x0102);
    a.SetReplyTo(0x1234);
    a.SetNextReply(0x15678);  // the field holds the low 16 bits
    a.WriteLine("Hello");
  });
  // INTL names the destination first, then the origin. Both points are 0, so no FMPT or TOPT line
  // appears.
  const std::string text = "\x01INTL 2:281/6 2:280/5\rHello\r";
  ASSERT_EQ(file.size(), 190 + text.size() + 1);
  EXPECT_EQ(Bytes(file, 0, 36), "Alice" + std::string(31, '\0'));
  EXPECT_EQ(Bytes(file, 36, 36), "Bob" + std::string(33, '\0'));
  EXPECT_EQ(Bytes(file, 72, 72), "Hi there" + std::string(64, '\0'));
  // The text takes 19 characters and the NUL fills the twentieth. The explicit length keeps that
  // NUL in the expected string.
  EXPECT_EQ(Bytes(file, 144, 20), std::string("29 Feb 00  13:05:09\0", 20));
  // Little-endian words from offset 164: a zero word, destination node 6, origin node 5, cost
  // 0x0102, origin net 280 (0x0118), destination net 281 (0x0119).
  EXPECT_EQ(Hex(Bytes(file, 164, 12)), "00 00 06 00 05 00 02 01 18 01 19 01 ");
  // DateWritten 2000-02-29 13:05:08 (2-second steps) and DateArrived 2023-07-04 09:05:02 in the Opus layout:
  // the DOS date word, then the time word, each least significant byte first.
  EXPECT_EQ(Hex(Bytes(file, 176, 8)), "5D 28 A4 68 E4 56 A1 48 ");
  // Reply-to 0x1234, then the attribute word 0x0903, then the next reply cut to 0x5678. The
  // attribute has four bits set, one for each flag still on.
  EXPECT_EQ(Hex(Bytes(file, 184, 6)), "34 12 03 09 78 56 ");
  EXPECT_EQ(Bytes(file, 190, text.size() + 1), text + std::string(1, '\0'));
}

TEST(MsgComposing, DateAndTimeHeaderText) {
  struct Case {
    const char* date;
    const char* time;
    const char* field;       // the 20 bytes at 144, NULs shown as '~'
    // Date word, then time word, low byte first. 9F 23 is 0x239F: the top 7 bits give 17, so 1980
    // + 17 = 1997, the next 4 give month 12 and the low 5 give day 31. Years count from 1980, so
    // "79" is stored as 2079: 22 C6 is 0xC622, whose top bits give 99.
    const char* dateWritten;  // bytes 176..179, or "" when not checked
  };
  const Case cases[] = {
      {"02-29-00", "13:05:09", "29 Feb 00  13:05:09~", "5D 28 A4 68 "},
      {"12-31-97", "23:59", "31 Dec 97  23:59:00~", "9F 23 60 BF "},
      {"01-02-79", "00:00:00", "02 Jan 79  00:00:00~", "22 C6 00 00 "},
      {"13-01-85", "01:02:03", "01 ??? 85  01:02:03~", ""},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    std::string file = SavedBytes(dir, [&](MsgDirArea& a) {
      a.SetDate(c.date);
      a.SetTime(c.time);
      EXPECT_EQ(a.GetDate().str(), std::string(c.date).substr(0, 8));
      // The getter gives hours and minutes only, though the header text keeps the seconds.
      EXPECT_EQ(a.GetTime().str(), std::string(c.time).substr(0, 5));
    });
    std::string field = Bytes(file, 144, 20);
    for (char& ch : field) ch = ch == '\0' ? '~' : ch;
    EXPECT_EQ(field, c.field) << c.date;
    if (*c.dateWritten) {
      EXPECT_EQ(Hex(Bytes(file, 176, 4)), c.dateWritten) << c.date;
    }
    EXPECT_EQ(file[164], '\0');  // nothing spills into the next field
  }
}

TEST(MsgComposing, AddressControlLines) {
  struct Case {
    FtnAddress orig, dest;
    // INTL needs the zones of both addresses, so the setters are tried in both orders; the stored
    // lines must come out the same.
    bool destFirst;
    // When this text does not end in a carriage return, one is added so that the control line
    // starts on its own line: "abc" and "abc\r" both lead to "abc\r" before TOPT. Mail without
    // address lines keeps "abc" as written.
    const char* prefix;  // text written before the addresses
    const char* text;
    MailKind kind = MailKind::Netmail;
  };
  // INTL names the two nodes only; points go in FMPT and TOPT. Other mail has no address lines.
  const Case cases[] = {
      {{1, 105, 2, 3}, {2, 280, 1, 0}, false, "", "\x01" "FMPT 3\r\x01INTL 2:280/1 1:105/2\r"},
      {{2, 280, 5, 0}, {2, 280, 6, 7}, false, "", "\x01TOPT 7\r\x01INTL 2:280/6 2:280/5\r"},
      {{2, 280, 5, 0}, {2, 280, 6, 7}, true, "", "\x01TOPT 7\r\x01INTL 2:280/6 2:280/5\r"},
      {{0, 1, 2, 0}, {0, 3, 4, 0}, false, "", ""},
      {{0, 1, 2, 4}, {0, 3, 4, 0}, false, "", "\x01" "FMPT 4\r"},
      {{0, 1, 2, 0}, {0, 3, 4, 9}, false, "abc", "abc\r\x01TOPT 9\r"},
      {{0, 1, 2, 0}, {0, 3, 4, 9}, false, "abc\r", "abc\r\x01TOPT 9\r"},
      {{1, 105, 2, 3}, {1, 280, 1, 4}, false, "", "", MailKind::Echomail},
      {{1, 105, 2, 3}, {1, 280, 1, 4}, true, "abc", "abc", MailKind::Local},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    std::string file = SavedBytes(dir, [&](MsgDirArea& a) {
      a.WriteText(c.prefix);
      if (c.destFirst) {
        a.SetDest(c.dest);
        a.SetOrig(c.orig);
      } else {
        a.SetOrig(c.orig);
        a.SetDest(c.dest);
      }
    }, c.kind);
    EXPECT_EQ(file.substr(190), std::string(c.text) + std::string(1, '\0')) << c.text;
    // Without control lines the zones and points are not in the text, so there is no full address
    // to compare for other kinds.
    if (c.kind != MailKind::Netmail) continue;

    // A second area object, so the addresses can come only from the stored file. Origin 0:1/2.4,
    // for example, comes back as 1:1/2.4.
    auto reader = AreaAt(dir.str());
    reader->SeekFrom(1);
    reader->ReadMessage();
    FtnAddress dest = c.dest, orig = c.orig;
    if (dest.zone == 0 && orig.zone == 0) dest.zone = orig.zone = 1;  // no INTL: the default zone
    EXPECT_EQ(reader->GetDest(), dest) << c.text;
    EXPECT_EQ(reader->GetOrig(), orig) << c.text;
  }
}

TEST(MsgComposing, RoundTrip) {
  ScratchDir dir;
  {
    auto area = AreaAt(dir.str());
    area->NewMessage();
    // Longer than the field: 36 bytes with the closing NUL leave room for 35 characters. The
    // subject below is cut in the same way, from 80 to 71 in a 72-byte field.
    area->SetFrom(std::string(40, 'F'));
    area->SetTo("Recipient");
    area->SetOrig(FtnAddress{2, 280, 5, 1});
    area->SetDest(FtnAddress{1, 105, 2, 0});
    area->SetSubject(std::string(80, 'S'));
    area->SetDate("07-04-23");
    area->SetTime("09:05:03");
    area->Set(Flag::ReturnReceiptRequest, true);
    area->Set(Flag::IsReturnReceipt, true);
    area->Set(Flag::FileAttach, true);
    area->Set(Flag::Sent, true);
    area->Set(Flag::Received, true);
    area->Set(Flag::AuditRequest, true);
    area->SetReplyTo(0);
    // Passed without a line end, yet it must read back as a line of its own.
    area->WriteKludge("\x01MSGID: 2:280/5.1 12345678");
    area->WriteLine("Line one");
    // WriteText ends no line, so the next WriteLine continues it and the two are read back as
    // "Line two".
    area->WriteText("Line ");
    area->WriteLine("two");
    ASSERT_EQ(area->SaveNew(), 0);
    EXPECT_EQ(area->GetMsgNum(), 2);
  }
  auto area = AreaAt(dir.str());
  // The search goes upward from the given number, so starting at 1 finds message 2.
  area->SeekFrom(1);
  ASSERT_EQ(area->GetMsgNum(), 2);
  area->ReadMessage();
  EXPECT_EQ(area->GetFrom().str(), std::string(35, 'F'));
  EXPECT_EQ(area->GetTo(), "Recipient");
  EXPECT_EQ(area->GetSubject().str(), std::string(71, 'S'));
  EXPECT_EQ(area->GetDate(), "07-04-23");
  EXPECT_EQ(area->GetTime(), "09:05");
  EXPECT_EQ(area->GetOrig(), (FtnAddress{2, 280, 5, 1}));
  EXPECT_EQ(area->GetDest(), (FtnAddress{1, 105, 2, 0}));
  EXPECT_TRUE(area->Has(Flag::ReturnReceiptRequest));
  EXPECT_TRUE(area->Has(Flag::IsReturnReceipt));
  EXPECT_TRUE(area->Has(Flag::FileAttach));
  EXPECT_TRUE(area->Has(Flag::Sent));
  EXPECT_TRUE(area->Has(Flag::Received));
  EXPECT_TRUE(area->Has(Flag::AuditRequest));
  EXPECT_FALSE(area->Has(Flag::Private));
  EXPECT_EQ(area->GetReplyTo(), 0);
  // The address lines stand ahead of the MSGID line that was written after the addresses were set.
  // The destination has point 0, so there is no TOPT.
  EXPECT_THAT(CallerLines(*area), ElementsAre("\x01" "FMPT 1", "\x01INTL 1:105/2 2:280/5",
                                              "\x01MSGID: 2:280/5.1 12345678", "Line one", "Line two"));
}

TEST(MsgComposing, TextOfAnyLengthIsStoredWhole) {
  ScratchDir dir;
  std::string file = SavedBytes(dir, [](MsgDirArea& a) {
    // Each line is 99 characters plus the carriage return that WriteLine adds, 100 bytes in the
    // file. No addresses are set, so no control lines add to the size.
    for (int i = 0; i < 1000; ++i) a.WriteLine(Text(std::string(99, 'a')));
  });
  ASSERT_EQ(file.size(), 190u + 1000u * 100u + 1u);
  EXPECT_EQ(file.back(), '\0');
  EXPECT_EQ(file.substr(file.size() - 3), std::string("a\r\0", 3));
}

TEST(MsgComposing, NewFilesFollowTheDirectorysExtensionCase) {
  struct Case {
    // The file with the highest number decides both the new number and the case of the extension:
    // with 1.MSG and 5.msg the new file is 6.msg. Mixed case is copied letter by letter, as in
    // 7.Msg and 8.Msg.
    std::vector<std::string> existing;
    const char* created;
  };
  const Case cases[] = {
      {{}, "2.msg"},
      {{"1.MSG", "5.MSG"}, "6.MSG"},
      {{"1.MSG", "5.msg"}, "6.msg"},
      {{"3.msg"}, "4.msg"},
      {{"7.Msg"}, "8.Msg"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    for (const std::string& name : c.existing) WriteMessage(dir.path() / name, HeaderSpec{}, "");
    auto area = AreaAt(dir.str());
    area->NewMessage();
    ASSERT_EQ(area->SaveNew(), 0);
    std::vector<std::string> names;
    for (const auto& entry : msgtest::fs::directory_iterator(dir.path())) names.push_back(entry.path().filename());
    // A directory iterator gives names in no fixed order, so the name is searched for and not
    // compared by position.
    EXPECT_NE(std::find(names.begin(), names.end(), c.created), names.end()) << c.created;
    EXPECT_EQ(names.size(), c.existing.size() + 1);
  }
}

TEST(MsgComposing, SavedMessageBecomesCurrentAndIsSeenByTheNextSeek) {
  ScratchDir dir;
  WriteMessage(dir.path() / "1.MSG", HeaderSpec{}, "");
  auto area = AreaAt(dir.str());
  // This seek happens while the directory holds only 1.MSG, so the count and the walk below must
  // take in a file that was added after it.
  area->SeekFrom(1);
  area->NewMessage();
  ASSERT_EQ(area->SaveNew(), 0);
  EXPECT_EQ(area->GetMsgNum(), 2);
  EXPECT_TRUE(area->Found());
  EXPECT_EQ(area->MessageCount(), 2);
  EXPECT_THAT(msgtest::WalkNumbers(*area), ElementsAre(1, 2));
}

TEST(MsgComposing, UpdateMessageRewritesTheLoadedMessage) {
  ScratchDir dir;
  HeaderSpec h;
  h.from = "Keep";
  h.attribute = 0x0100;
  WriteMessage(dir.path() / "1.MSG", h, "\x01INTL 2:1/1 3:1/1\rBody\r");
  auto area = AreaAt(dir.str());
  area->SeekFrom(1);
  area->ReadMessage();
  // Adds 0x0004 to the stored 0x0100, which gives the 0x0104 expected below; the rest of the
  // header and the text must stay byte for byte the same.
  area->Set(Flag::Received, true);
  ASSERT_EQ(area->UpdateMessage(), 0);

  std::string file = ReadBytes(dir.path() / "1.MSG");
  EXPECT_EQ(file, msgtest::MessageBytes([&] { HeaderSpec u = h; u.attribute = 0x0104; return u; }(),
                                        std::string("\x01INTL 2:1/1 3:1/1\rBody\r\0", 24)));
  // One directory entry means the rewrite left no second file behind.
  EXPECT_EQ(std::distance(msgtest::fs::directory_iterator(dir.path()), msgtest::fs::directory_iterator()), 1);

  // Only a message that was read can be written back; a composed one is not.
  area->NewMessage();
  EXPECT_NE(area->UpdateMessage(), 0);
  EXPECT_EQ(ReadBytes(dir.path() / "1.MSG"), file);
  // Nor a read-only one, which stays as it is with no temporary file left.
  area->ReadMessage();
  // Gives the update a real change to write, so that an unchanged file proves that nothing was
  // stored.
  area->Set(Flag::Crash, true);
  msgtest::fs::permissions(dir.path() / "1.MSG", msgtest::fs::perms::owner_read);
  EXPECT_EQ(area->UpdateMessage(), 5);
  EXPECT_EQ(ReadBytes(dir.path() / "1.MSG"), file);
  EXPECT_EQ(std::distance(msgtest::fs::directory_iterator(dir.path()), msgtest::fs::directory_iterator()), 1);
  // Write permission comes back so that the last failure below is due to the missing file and not
  // to the file mode.
  msgtest::fs::permissions(dir.path() / "1.MSG", msgtest::fs::perms::owner_read | msgtest::fs::perms::owner_write);
  // Nor one that has gone meanwhile.
  area->ReadMessage();
  area->Set(Flag::Crash, true);
  msgtest::fs::remove(dir.path() / "1.MSG");
  // The failed update must not create the file anew from the message still held in memory.
  EXPECT_NE(area->UpdateMessage(), 0);
  EXPECT_FALSE(msgtest::fs::exists(dir.path() / "1.MSG"));
}

TEST(MsgComposing, UpdateMessageKeepsTheWholeStoredText) {
  struct Case {
    const char* what;
    std::string text;  // everything after the header, as stored
  };
  // Grows in 100-byte lines to exactly 40000 bytes.
  std::string big;
  while (big.size() < 40000) big += std::string(99, 'b') + "\r";
  const Case cases[] = {
      {"longer than the buffer", big + std::string(1, '\0')},
      {"bytes after the terminating NUL", std::string("Body\r\0trailer", 13)},
      {"no terminating NUL", "Body\r"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    HeaderSpec h;
    h.from = "Keep";
    // The bytes are written as given, because WriteMessage closes the text with a NUL and the last
    // case must have none.
    testing::WriteBytes(dir.path() / "1.MSG", msgtest::MessageBytes(h, c.text));
    auto area = AreaAt(dir.str());
    area->SeekFrom(1);
    area->ReadMessage();
    area->Set(Flag::Received, true);
    ASSERT_EQ(area->UpdateMessage(), 0) << c.what;
    h.attribute = 0x0004;
    std::string stored = ReadBytes(dir.path() / "1.MSG");
    EXPECT_EQ(stored.size(), 190 + c.text.size()) << c.what;
    // Compared inside EXPECT_TRUE, so a failure prints only the case name and not two strings of
    // 40000 bytes.
    EXPECT_TRUE(stored == msgtest::MessageBytes(h, c.text)) << c.what;
  }
}

TEST(MsgComposing, FlagChangesStayInTheObject) {
  ScratchDir dir;
  WriteMessage(dir.path() / "1.MSG", HeaderSpec{}, "");
  auto area = AreaAt(dir.str());
  area->SeekFrom(1);
  area->ReadMessage();
  area->Set(Flag::Crash, true);
  EXPECT_TRUE(area->Has(Flag::Crash));
  // A second area reads the file afresh; the flag is not there because UpdateMessage was never
  // called.
  auto other = AreaAt(dir.str());
  other->SeekFrom(1);
  other->ReadMessage();
  EXPECT_FALSE(other->Has(Flag::Crash));
}

TEST(MsgComposing, LastReadGrowsAsNeeded) {
  ScratchDir dir;
  auto area = AreaAt(dir.str());
  // With no file yet, the value reads as 0.
  EXPECT_EQ(area->GetLastRead(0), 0);
  // Slot n is the 16-bit word at byte 2n, so writing slot 3 makes a file of 8 bytes with slots 0
  // to 2 filled with zeros.
  area->SetLastRead(3, 7);
  EXPECT_EQ(ReadBytes(dir.path() / "LastRead"), std::string("\0\0\0\0\0\0\x07\0", 8));
  EXPECT_EQ(area->GetLastRead(3), 7);
  // Slot 4 lies past the end of the 8-byte file and reads as 0.
  EXPECT_EQ(area->GetLastRead(4), 0);
  area->SetLastRead(1, 0x1234);
  area->SetLastRead(5, 0x10009);  // 16-bit words: the low half is kept
  EXPECT_EQ(ReadBytes(dir.path() / "LastRead"), std::string("\0\0\x34\x12\0\0\x07\0\0\0\x09\0", 12));
  EXPECT_EQ(area->GetLastRead(1), 0x1234);
  EXPECT_EQ(area->GetLastRead(5), 9);
  // A negative slot is ignored on writing and reads as 0; the file keeps its 12 bytes.
  area->SetLastRead(-1, 5);
  EXPECT_EQ(area->GetLastRead(-1), 0);
  EXPECT_EQ(ReadBytes(dir.path() / "LastRead").size(), 12u);
}

TEST(MsgComposing, LastReadFileOfAnotherCaseIsUsed) {
  ScratchDir dir;
  testing::WriteBytes(dir.path() / "LASTREAD", std::string("\x05\0", 2));
  auto area = AreaAt(dir.str());
  EXPECT_EQ(area->GetLastRead(0), 5);
  area->SetLastRead(0, 6);
  EXPECT_EQ(ReadBytes(dir.path() / "LASTREAD"), std::string("\x06\0", 2));
  // The file found under the other spelling is updated in place, so no second one appears beside
  // it on a case-sensitive file system.
  EXPECT_FALSE(msgtest::fs::exists(dir.path() / "LastRead"));
}

}  // namespace
}  // namespace ossmek
