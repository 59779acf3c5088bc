// Storing, deleting and rewriting in JAM bases, checked record by record:
// the composed header and its subfields, control lines turned into
// subfields, saves that are all or nothing, deletes that persist, flag
// write-backs that keep what others changed, and the lock.
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <gtest/gtest.h>

#include <memory>

#include "drivers/file_helpers.h"
#include "drivers/jam/jam_area.h"
#include "drivers/jam/jam_format.h"
#include "jam_fixture.h"
#include "support/area_reading.h"
#include "support/fixed_clock.h"
#include "support/test_bases.h"

namespace ossmek {
namespace {

using jamtest::BuildBase;
using jamtest::GetU32;
using jamtest::MessageSpec;
using jamtest::Plain;
using jamtest::ReadStored;
using jamtest::StoredBase;
using jamtest::StoredHeader;
using jamtest::Sub;
using jamtest::WriteBase;
using testing::ScratchDir;
using ::testing::ElementsAre;

// Each call makes an object with nothing read or held, so a test can see through it what really
// reached the files, or let it play another program.
std::unique_ptr<JamArea> OpenBase(const std::string& base) {
  auto area = std::make_unique<JamArea>(ossmek::testing::TestBases());
  area->SetPath(Text(base));
  EXPECT_EQ(area->OpenArea(), 0);
  return area;
}

// Creates the four files first, because OpenArea opens only a base that exists. The area comes
// back open and without messages.
std::unique_ptr<JamArea> NewBase(const std::string& base) {
  auto area = std::make_unique<JamArea>(ossmek::testing::TestBases());
  area->SetPath(Text(base));
  EXPECT_EQ(area->CreateArea(200, 10), 0);
  EXPECT_EQ(area->OpenArea(), 0);
  return area;
}

using testing::CallerLines;
using testing::WalkNumbers;

// Sets the fields but writes no text and saves nothing: the caller adds control lines and text and
// then calls SaveNew. The setters come after NewMessage, which begins the message they fill. The
// Crash flag and the 1997 date come back as stored numbers in the first test.
void Compose(MessageArea& area, MailKind kind = MailKind::Echomail) {
  area.SetAreaKind(kind);
  area.NewMessage();
  area.SetFrom("Alice");
  area.SetTo("Sysop");
  area.SetOrig(FtnAddress{2, 280, 5, 1});
  area.SetDest(FtnAddress{2, 280, 6, 0});
  area.SetSubject("Greetings");
  area.SetDate("07-04-97");
  area.SetTime("09:25:00");
  area.Set(Flag::Crash, true);
  area.SetReplyTo(0);
}

// Googletest builds a new fixture for each test, so each one starts with an empty directory and
// the same fixed time, and base names can be used again from test to test.
class JamWriting : public ::testing::Test {
 protected:
  testing::FixedClock clock_{LocalTime{.year = 2026, .month = 12, .day = 21, .hour = 1, .minute = 2, .second = 3}};
  ScratchDir dir_;
};

TEST_F(JamWriting, ASavedMessageIsStoredRecordByRecord) {
  WriteBase(dir_.path() / "b", BuildBase({Plain("a", "b", "1", "x\r"), Plain("a", "b", "2", "yy\r"),
                                          Plain("a", "b", "3", "zzz\r")}));
  StoredBase before = ReadStored(dir_ / "b");
  auto area = OpenBase(dir_ / "b");
  Compose(*area);
  area->WriteKludge("\x01MSGID: 2:280/5.1 0badf00d");
  area->WriteKludge("\x01PID: Ossmek");
  area->WriteKludge("\x01INTL 2:280/6 2:280/5");
  area->WriteLine("Hello");
  ASSERT_EQ(area->SaveNew(), 0);
  EXPECT_EQ(area->GetMsgNum(), 4);

  StoredBase after = ReadStored(dir_ / "b");
  EXPECT_EQ(after.Active(), 4u);
  EXPECT_EQ(after.ModCounter(), 1u);
  // Only the first 16 bytes of the information block may change in a save, among them the change
  // counter at 8 and the active count at 12. The other 1008 bytes have to stay as another program
  // left them.
  EXPECT_EQ(after.jhr.substr(16, 1008), before.jhr.substr(16, 1008));
  ASSERT_EQ(after.Index().size(), 4u);
  // The CRC in the index is that of the recipient in lower case, and the offset is the old end of
  // the header file: new headers are appended, not put into gaps.
  EXPECT_EQ(after.Index()[3].crc, jam::NameCrc("sysop"));
  EXPECT_EQ(after.Index()[3].offset, before.jhr.size());
  EXPECT_EQ(after.jhr.substr(0, before.jhr.size()).substr(16), before.jhr.substr(16));

  StoredHeader h = after.HeaderAt(after.Index()[3].offset);
  EXPECT_EQ(h.raw.substr(0, 4), std::string("JAM\0", 4));
  EXPECT_EQ(jamtest::GetU16(h.raw, 4), 1);
  // The CRC covers the value alone, without the name "MSGID: ". No REPLY line was written, so the
  // field after it is all ones, the CRC of an empty string.
  EXPECT_EQ(h.Field(16), jam::NameCrc("2:280/5.1 0badf00d"));
  EXPECT_EQ(h.Field(20), 0xFFFFFFFFu);
  // Seconds since 1970 for 07-04-97 09:25, taken as it stands without a time zone: 10046 days of
  // 86400 seconds and 33900 more. The fixed clock of 2026 has no part in it.
  EXPECT_EQ(h.Field(36), 868008300u);
  // The number is stored in the header too: base number 1 plus place 3 in the index. Later changes
  // compare it to tell whether the header is still that of the same message.
  EXPECT_EQ(h.Field(48), 4u);
  EXPECT_EQ(h.Field(52), jam::kAttrCrash | jam::kAttrTypeEcho);
  EXPECT_EQ(h.Field(60), before.jdt.size());
  // Five letters and the carriage return that WriteLine adds.
  EXPECT_EQ(h.Field(64), 6u);
  EXPECT_EQ(h.Field(68), 0xFFFFFFFFu);
  EXPECT_EQ(after.TextOf(h), "Hello\r");
  EXPECT_EQ(after.jhr.size(), before.jhr.size() + 76 + h.Field(8));
  std::vector<std::pair<int, std::string>> subfields;
  for (const Sub& s : h.subfields) subfields.emplace_back(s.id, s.data);
  // Control lines come first in the order written, then recipient, sender, subject, destination
  // and origin. INTL leaves no subfield, since both addresses are stored with their zones, and a
  // point of 0 is left out of the address.
  EXPECT_THAT(subfields, ElementsAre(std::pair<int, std::string>{4, "2:280/5.1 0badf00d"},
                                     std::pair<int, std::string>{7, "Ossmek"},
                                     std::pair<int, std::string>{3, "Sysop"},
                                     std::pair<int, std::string>{2, "Alice"},
                                     std::pair<int, std::string>{6, "Greetings"},
                                     std::pair<int, std::string>{1, "2:280/6"},
                                     std::pair<int, std::string>{0, "2:280/5.1"}));
}

TEST_F(JamWriting, ControlLinesGoIntoTheirSubfields) {
  struct Case {
    std::string line;
    int id;  // -1: nothing stored
    std::string value;
  };
  // A known name is dropped with the blank after it, and the blank may be missing, as in
  // "REPLY:xy". The name has to match in full: PIDGIN begins like PID but is stored whole under
  // 2000, as other unknown lines are. INTL, TOPT and FMPT only repeat parts of the addresses. A
  // blank at the end is cut off, while a value of 250 bytes is not shortened.
  const Case cases[] = {
      {"\x01MSGID: 2:280/5 12345678", 4, "2:280/5 12345678"},
      {"\x01REPLY: 2:280/6 1", 5, "2:280/6 1"},
      {"\x01REPLY:xy", 5, "xy"},
      {"\x01PID: X 1.0", 7, "X 1.0"},
      {"\x01PATH: 280/5", 2002, "280/5"},
      {"\x01" "FLAGS DIR IMM", 2003, "DIR IMM"},
      {"\x01TZUTC: 0100", 2004, "0100"},
      {"\x01INTL 2:280/5 1:2/3", -1, ""},
      {"\x01TOPT 3", -1, ""},
      {"\x01" "FMPT 4", -1, ""},
      {"\x01" "CHRS: CP437 2 ", 2000, "CHRS: CP437 2"},
      {"\x01PIDGIN: a stranger's line", 2000, "PIDGIN: a stranger's line"},
      {std::string("\x01" "ACUPDATE: ") + std::string(240, 'v'), 2000, "ACUPDATE: " + std::string(240, 'v')},
  };
  for (const Case& c : cases) {
    auto area = NewBase(dir_ / "k");
    Compose(*area);
    // Names, subject and addresses are emptied because each of them would add a subfield. What is
    // left in the header can then only come from the control line.
    area->SetTo("");
    area->SetFrom("");
    area->SetSubject("");
    area->SetOrig(FtnAddress{});
    area->SetDest(FtnAddress{});
    area->WriteKludge(Text(c.line));
    ASSERT_EQ(area->SaveNew(), 0);
    StoredBase stored = ReadStored(dir_ / "k");
    StoredHeader h = stored.HeaderAt(stored.Index().back().offset);
    if (c.id < 0) {
      EXPECT_TRUE(h.subfields.empty()) << c.line;
    } else {
      ASSERT_EQ(h.subfields.size(), 1u) << c.line;
      EXPECT_EQ(h.subfields[0].id, c.id) << c.line;
      EXPECT_EQ(h.subfields[0].data, c.value) << c.line;
    }
    // The base is closed and its four files removed so that the next case can create "k" again
    // from nothing.
    EXPECT_EQ(area->CloseArea(), 0);
    for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) std::filesystem::remove(dir_ / ("k" + std::string(ext)));
  }
}

TEST_F(JamWriting, ControlLinesComeBackAsTheSameLines) {
  auto area = NewBase(dir_ / "b");
  Compose(*area);
  // Listed in the order they are written, which is also the order of their subfields and so the
  // order in which they are read back, before the text.
  const std::vector<std::string> kludges = {"\x01MSGID: 2:280/5 1", "\x01REPLY: 2:280/6 2", "\x01PID: P",
                                            "\x01" "FLAGS DIR", "\x01TZUTC: 0100", "\x01" "CHRS: LATIN-1 2"};
  for (const std::string& k : kludges) area->WriteKludge(Text(k));
  area->WriteLine("Body");
  ASSERT_EQ(area->SaveNew(), 0);
  auto again = OpenBase(dir_ / "b");
  again->SeekFrom(1);
  again->ReadMessage();
  std::vector<std::string> expected = kludges;
  expected.push_back("Body");
  EXPECT_EQ(CallerLines(*again), expected);
  EXPECT_EQ(again->GetFrom(), "Alice");
  EXPECT_EQ(again->GetOrig(), (FtnAddress{2, 280, 5, 1}));
  EXPECT_EQ(again->GetTime(), " 9:25");
}

TEST_F(JamWriting, TextsOfAnyLengthAreStoredWhole) {
  auto area = NewBase(dir_ / "b");
  Compose(*area);
  std::string text;
  for (int i = 0; i < 10000; ++i) text += static_cast<char>('a' + i % 26);
  // The text goes in character by character, so the area has to take any length without being told
  // it first. 10000 letters and the carriage return make the 10001 checked below.
  for (char c : text) area->WriteChar(c);
  area->WriteChar('\r');
  ASSERT_EQ(area->SaveNew(), 0);
  StoredBase stored = ReadStored(dir_ / "b");
  StoredHeader h = stored.HeaderAt(stored.Index()[0].offset);
  EXPECT_EQ(h.Field(64), 10001u);
  EXPECT_EQ(stored.TextOf(h), text + "\r");
  // Nothing but the base's four files.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), std::filesystem::directory_iterator()), 4);
}

TEST_F(JamWriting, AnOpenLastLineIsEndedAndKindAndFileRequestAreMarked) {
  auto area = NewBase(dir_ / "b");
  Compose(*area, MailKind::Netmail);
  area->Set(Flag::FileRequest, true);
  area->WriteText("Hello");
  ASSERT_EQ(area->SaveNew(), 0);
  StoredBase stored = ReadStored(dir_ / "b");
  StoredHeader h = stored.HeaderAt(stored.Index()[0].offset);
  // WriteText leaves the line open, and the save closes it with both a carriage return and a line
  // feed. A line from WriteLine is stored with the carriage return alone.
  EXPECT_EQ(stored.TextOf(h), "Hello\r\n");
  // The mask takes all three kind bits, so the check also fails if the echo or local bit is set
  // beside the netmail one.
  EXPECT_EQ(h.Field(52) & (jam::kAttrTypeNet | jam::kAttrTypeEcho | jam::kAttrTypeLocal), jam::kAttrTypeNet);
  bool fileRequestSubject = false;
  for (const Sub& s : h.subfields) fileRequestSubject |= s.id == 11 && s.data == "Greetings";
  EXPECT_TRUE(fileRequestSubject);

  auto again = OpenBase(dir_ / "b");
  again->SeekFrom(1);
  again->ReadMessage();
  EXPECT_EQ(again->GetSubject(), "Greetings");
  again->Set(Flag::FileRequest, false);
  again->ReadMessage();
  EXPECT_EQ(again->GetSubject(), "Greetings");  // read again from the base, where the attribute is set
}

// Readers of the published layout take the subject from its own subfield
// only; a program that rewrites the header keeps just the fields it knows.
TEST_F(JamWriting, AFileRequestKeepsItsSubjectForEveryReader) {
  auto area = NewBase(dir_ / "b");
  Compose(*area, MailKind::Netmail);
  area->SetSubject("nodelist.zip");
  area->Set(Flag::FileRequest, true);
  area->WriteLine("Please");
  ASSERT_EQ(area->SaveNew(), 0);
  StoredBase stored = ReadStored(dir_ / "b");
  StoredHeader h = stored.HeaderAt(stored.Index()[0].offset);
  std::vector<std::uint16_t> subjectIds;
  for (const Sub& s : h.subfields)
    if (s.data == "nodelist.zip") subjectIds.push_back(s.id);
  // The same text is stored twice, first as the plain subject and then as the requested file.
  EXPECT_THAT(subjectIds, ElementsAre(jam::kSubject, jam::kFileRequest));

  // Another program rewrites the header with the standard fields only and
  // clears the request: the subject stays.
  std::string subs;
  for (const Sub& s : h.subfields)
    if (s.id == jam::kSubject || s.id == jam::kSenderName || s.id == jam::kReceiverName)
      subs += jamtest::SubfieldBytes({s});
  std::string header = h.raw;
  // The length has to be that of the subfields kept. With the old, larger value a reader would
  // look for subfields beyond the end of this header.
  jamtest::PutU32(header, 8, static_cast<std::uint32_t>(subs.size()));
  jamtest::PutU32(header, 52, h.Field(52) & ~jam::kAttrFileRequest);
  // The new header goes behind the old one and the single index record is pointed at it. The first
  // header stays in the file, but nothing leads to it any more.
  std::string jhr = stored.jhr + header + subs;
  std::string jdx = jamtest::U32(stored.Index()[0].crc) + jamtest::U32(static_cast<std::uint32_t>(stored.jhr.size()));
  testing::WriteBytes(dir_.path().string() + "/b.jhr", jhr);
  testing::WriteBytes(dir_.path().string() + "/b.jdx", jdx);
  auto again = OpenBase(dir_ / "b");
  again->SeekFrom(1);
  again->ReadMessage();
  EXPECT_FALSE(again->Has(Flag::FileRequest));
  // With the request flag gone the file name subfield no longer counts. Had the save stored only
  // that one, the subject would now be empty.
  EXPECT_EQ(again->GetSubject(), "nodelist.zip");
}

TEST_F(JamWriting, DeletingMarksTheHeaderAndEmptiesTheIndexRecord) {
  WriteBase(dir_.path() / "b", BuildBase({Plain("a", "b", "1", ""), Plain("a", "b", "2", ""), Plain("a", "b", "3", ""),
                                          Plain("a", "b", "4", ""), Plain("a", "b", "5", "")}));
  StoredBase before = ReadStored(dir_ / "b");
  auto area = OpenBase(dir_ / "b");
  area->SeekFrom(3);
  area->ReadMessage();
  ASSERT_EQ(area->DeleteMessage(), 0);
  EXPECT_TRUE(area->Has(Flag::Deleted));
  EXPECT_EQ(area->DeleteMessage(), 0);  // a second time does nothing
  area->SeekNext();
  EXPECT_EQ(area->GetMsgNum(), 4);

  StoredBase after = ReadStored(dir_ / "b");
  EXPECT_EQ(after.Active(), 4u);
  // Still 1 after two calls: deleting a message that is already deleted counts as no change, and
  // does not lower the active count again either.
  EXPECT_EQ(after.ModCounter(), 1u);
  EXPECT_EQ(after.BaseNumber(), 1u);
  ASSERT_EQ(after.Index().size(), 5u);
  // The record is emptied and stays where it is. Taken out, it would move messages 4 and 5 down
  // one place and so give them other numbers.
  EXPECT_EQ(after.Index()[2].crc, 0xFFFFFFFFu);
  EXPECT_EQ(after.Index()[2].offset, 0xFFFFFFFFu);
  // The third record takes bytes 16 to 23 of the index; everything before and after it is as it
  // was.
  EXPECT_EQ(after.jdx.substr(0, 16) + after.jdx.substr(24), before.jdx.substr(0, 16) + before.jdx.substr(24));
  std::uint32_t offset = before.Index()[2].offset;
  EXPECT_EQ(GetU32(after.jhr, offset + 52), jam::kAttrDeleted);
  // With the old attribute put back, the header file has to match from byte 16 on. So the four
  // attribute bytes are the only change outside the start of the information block.
  std::string changedBytes = after.jhr;
  changedBytes.replace(offset + 52, 4, before.jhr.substr(offset + 52, 4));
  EXPECT_EQ(changedBytes.substr(16), before.jhr.substr(16));

  EXPECT_THAT(WalkNumbers(*OpenBase(dir_ / "b")), ElementsAre(1, 2, 4, 5));
}

TEST_F(JamWriting, DeletingEveryMessageLeavesAnEmptyWalk) {
  std::vector<MessageSpec> messages;
  for (int i = 0; i < 20; ++i) messages.push_back(Plain("a", "b", std::to_string(i), "text\r"));
  WriteBase(dir_.path() / "b", BuildBase(messages));
  auto area = OpenBase(dir_ / "b");
  int visited = 0;
  // Each message is deleted while the walk stands on it. 20 visits show that SeekNext neither
  // skips a message nor gives one twice after a delete.
  for (area->SeekFrom(1); area->Found(); area->SeekNext()) {
    area->ReadMessage();
    ASSERT_EQ(area->DeleteMessage(), 0);
    ++visited;
  }
  EXPECT_EQ(visited, 20);
  EXPECT_THAT(WalkNumbers(*OpenBase(dir_ / "b")), ElementsAre());
  EXPECT_EQ(ReadStored(dir_ / "b").Active(), 0u);
  EXPECT_EQ(ReadStored(dir_ / "b").ModCounter(), 20u);
}

TEST_F(JamWriting, UpdateWritesOnlyTheFlagsThisObjectChanged) {
  MessageSpec m = Plain("a", "b", "1", "");
  m.attribute = jam::kAttrPrivate;
  WriteBase(dir_.path() / "b", BuildBase({m}));
  StoredBase before = ReadStored(dir_ / "b");
  auto mine = OpenBase(dir_ / "b");
  mine->SeekFrom(1);
  mine->ReadMessage();
  EXPECT_EQ(mine->UpdateMessage(), 0);  // nothing changed: nothing written
  EXPECT_EQ(ReadStored(dir_ / "b").jhr, before.jhr);

  // Another program sets Received and clears Private meanwhile.
  auto other = OpenBase(dir_ / "b");
  other->SeekFrom(1);
  other->ReadMessage();
  other->Set(Flag::Received, true);
  other->Set(Flag::Private, false);
  ASSERT_EQ(other->UpdateMessage(), 0);

  // This object still holds the flags of its first read, with Private set. Only Crash differs from
  // them, so only Crash is carried over to what the file holds now: Received stays and Private
  // does not come back.
  mine->Set(Flag::Crash, true);
  ASSERT_EQ(mine->UpdateMessage(), 0);
  std::uint32_t offset = before.Index()[0].offset;
  StoredBase after = ReadStored(dir_ / "b");
  EXPECT_EQ(GetU32(after.jhr, offset + 52), jam::kAttrRead | jam::kAttrCrash);
  std::string rest = after.jhr;
  rest.replace(offset + 52, 4, before.jhr.substr(offset + 52, 4));
  // Compared from the very first byte, change counter included: writing flags back does not count
  // as a change of the base.
  EXPECT_EQ(rest, before.jhr);
}

// The flags compared are those of the message the object stands on, also
// when a search moved it there without ReadMessage.
TEST_F(JamWriting, UpdateAfterASearchComparesWithTheFoundMessage) {
  MessageSpec first = Plain("a", "Other", "1", "");
  // Flags that message 2 does not have. They belong to the last message read with ReadMessage, and
  // must have no part in the update of the one the search found.
  first.attribute = jam::kAttrPrivate | jam::kAttrLocal;
  WriteBase(dir_.path() / "b", BuildBase({first, Plain("a", "Sysop", "2", "")}));
  StoredBase before = ReadStored(dir_ / "b");
  auto area = OpenBase(dir_ / "b");
  area->SeekFrom(1);
  area->ReadMessage();
  area->PersonalFirst("Sysop", "");
  ASSERT_TRUE(area->PersonalFound());
  area->Set(Flag::Crash, true);
  ASSERT_EQ(area->UpdateMessage(), 0);
  EXPECT_EQ(GetU32(ReadStored(dir_ / "b").jhr, before.Index()[1].offset + 52), jam::kAttrCrash);
  EXPECT_EQ(GetU32(ReadStored(dir_ / "b").jhr, before.Index()[0].offset + 52), jam::kAttrPrivate | jam::kAttrLocal);
}

// Another program rewrote the base in place after the read: the header the
// index still leads to now belongs to another message, which is left alone.
TEST_F(JamWriting, ChangesRefuseWhenAnotherMessageTookTheHeadersPlace) {
  WriteBase(dir_.path() / "b", BuildBase({Plain("a", "b", "1", ""), Plain("a", "b", "2", "")}));
  auto area = OpenBase(dir_ / "b");
  area->SeekFrom(1);
  area->ReadMessage();
  StoredBase stored = ReadStored(dir_ / "b");
  std::string rewritten = stored.jhr;
  // The header's message number goes from 1 to 7 while its signature stays valid, so the number is
  // the only sign of the exchange. The length is given because the string would otherwise end at
  // its first zero byte.
  rewritten.replace(stored.Index()[0].offset + 48, 4, std::string("\x07\0\0\0", 4));
  testing::WriteBytes(dir_ / "b.jhr", rewritten);
  area->Set(Flag::Crash, true);
  EXPECT_EQ(area->UpdateMessage(), JamArea::kNoMessage);
  EXPECT_EQ(area->DeleteMessage(), JamArea::kNoMessage);
  EXPECT_EQ(ReadStored(dir_ / "b").jhr, rewritten);
  EXPECT_EQ(ReadStored(dir_ / "b").jdx, stored.jdx);
}

TEST_F(JamWriting, ChangesRefuseWhileAnotherProgramHoldsTheLock) {
  WriteBase(dir_.path() / "b", BuildBase({Plain("a", "b", "1", ""), Plain("a", "b", "2", "")}));
  StoredBase before = ReadStored(dir_ / "b");
  // Two tries without a pause, so each refused lock fails at once. The setting outlives the area
  // objects, which is why the normal values are put back at the end.
  SetLockRetryForTesting(2, 0);
  auto holder = OpenBase(dir_ / "b");
  // All these objects live in one process, so the lock has to shut out a second object here just
  // as it does another program.
  ASSERT_TRUE(holder->Lock());

  // Opening and reading go through while the lock is held elsewhere; only the changes below need
  // it.
  auto area = OpenBase(dir_ / "b");
  area->SeekFrom(1);
  area->ReadMessage();
  EXPECT_EQ(area->DeleteMessage(), JamArea::kLockFailed);
  area->Set(Flag::Crash, true);
  EXPECT_EQ(area->UpdateMessage(), JamArea::kLockFailed);
  Compose(*area);
  area->WriteLine("x");
  EXPECT_EQ(area->SaveNew(), JamArea::kLockFailed);
  // The Unlock that answers a failed Lock writes nothing and releases nothing.
  EXPECT_FALSE(area->Lock());
  area->Unlock();
  // Shows that the Unlock before it did not release the lock of the first holder: a third object
  // is still shut out.
  auto third = OpenBase(dir_ / "b");
  EXPECT_FALSE(third->Lock());
  third->Unlock();
  EXPECT_EQ(ReadStored(dir_ / "b").jhr, before.jhr);
  EXPECT_EQ(ReadStored(dir_ / "b").jdx, before.jdx);
  EXPECT_TRUE(holder->Unlock());
  SetLockRetryForTesting(kRetryCount, kLockRetryDelayMs);
}

TEST_F(JamWriting, NestedLocksWriteTheBlockOnceAtTheLastUnlock) {
  auto area = NewBase(dir_ / "b");
  ASSERT_TRUE(area->Lock());
  ASSERT_TRUE(area->Lock());
  Compose(*area);
  ASSERT_EQ(area->SaveNew(), 0);
  // The message is saved, but the new count is so far known to this object alone. The information
  // block is written when the lock is given up.
  EXPECT_EQ(ReadStored(dir_ / "b").Active(), 0u);
  // Succeeds, but only ends the inner of the two locks: the block stays unwritten and other
  // objects stay shut out.
  EXPECT_TRUE(area->Unlock());
  EXPECT_EQ(ReadStored(dir_ / "b").Active(), 0u);
  SetLockRetryForTesting(1, 0);
  auto other = OpenBase(dir_ / "b");
  EXPECT_FALSE(other->Lock());  // still held
  other->Unlock();
  SetLockRetryForTesting(kRetryCount, kLockRetryDelayMs);
  EXPECT_TRUE(area->Unlock());
  EXPECT_EQ(ReadStored(dir_ / "b").Active(), 1u);
  // One change for the whole locked stretch, however deep the locks were nested.
  EXPECT_EQ(ReadStored(dir_ / "b").ModCounter(), 1u);
}

TEST_F(JamWriting, AFailedSaveLeavesTheFilesAsTheyWere) {
  const jamtest::BaseFiles files = BuildBase({Plain("a", "b", "1", "text\r")});
  // The save fails at the index or at the text file. In both cases the header file has to be as
  // before, so whatever was written ahead of the failure is taken back.
  for (const char* failing : {"b.jdx", "b.jdt"}) {
    WriteBase(dir_.path() / "b", files);
    // Writes to this file fail as on a full disk: a device node of /dev/full
    // where the test may make one; else a symlink to it, which the base
    // refuses to open for writing.
    std::filesystem::remove(dir_ / failing);
    if (::mknod((dir_ / failing).c_str(), S_IFCHR | 0666, ::makedev(1, 7)) != 0)
      std::filesystem::create_symlink("/dev/full", dir_ / failing);
    auto area = OpenBase(dir_ / "b");
    Compose(*area);
    area->WriteLine("new text");
    EXPECT_NE(area->SaveNew(), 0) << failing;
    EXPECT_EQ(testing::ReadBytes(dir_ / "b.jhr"), files.jhr) << failing;
    // The text file is compared only when it is a real file. In the other round its name stands
    // for the full device, which gives endless zero bytes when read.
    if (std::string(failing) == "b.jdx") {
      EXPECT_EQ(testing::ReadBytes(dir_ / "b.jdt"), files.jdt);
    }
    EXPECT_EQ(area->CloseArea(), 0);
    // Without this the next WriteBase would write into the device in place of a new file.
    std::filesystem::remove(dir_ / failing);
  }
}

// What a change cut short (ours or another program's) leaves for the active
// count; the next save or delete counts again and stores the right number.
TEST_F(JamWriting, TheNextChangeRepairsAWrongActiveCount) {
  struct Case {
    const char* what;
    std::uint32_t storedActive;
    int emptied;        // index record (0-based) emptied, -1: none
    int marked;         // header marked deleted, -1: none
    bool save;          // the next change: a save, else a delete of message 1
    std::uint32_t activeAfter;
  };
  // Three messages are built each time. Two emptied or marked away leave two, and the change adds
  // or takes one: a stored 2 with three messages alive becomes 4 after a save, a stored 40 becomes
  // 2 after a delete. The fourth case shows that a message counts only if both its index record
  // and its header are alive.
  const Case cases[] = {
      {"a save stopped after its index record", 2, -1, -1, true, 4},
      {"a delete stopped after emptying the record", 3, 1, -1, true, 3},
      {"a delete stopped after marking the header", 3, 1, 1, false, 1},
      {"another program marked a header only", 2, -1, 1, true, 3},
      {"a count far too high", 40, -1, -1, false, 2},
      {"a count right already", 3, -1, -1, true, 4},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string base = dir_ / ("b" + std::to_string(++n));
    std::vector<MessageSpec> messages = {Plain("a", "b", "1", "x\r"), Plain("a", "b", "2", "y\r"),
                                         Plain("a", "b", "3", "z\r")};
    if (c.marked >= 0) messages[static_cast<std::size_t>(c.marked)].attribute = jam::kAttrDeleted;
    jamtest::BaseFiles files = BuildBase(messages);
    // Byte 12 of the information block holds the active count, the value each case sets wrong or
    // leaves right.
    jamtest::PutU32(files.jhr, 12, c.storedActive);
    if (c.emptied >= 0)
      files.jdx.replace(static_cast<std::size_t>(c.emptied) * 8, 8, jamtest::U32(0xFFFFFFFF) + jamtest::U32(0xFFFFFFFF));
    WriteBase(base, files);
    auto area = OpenBase(base);
    if (c.save) {
      Compose(*area);
      area->WriteLine("new");
      ASSERT_EQ(area->SaveNew(), 0) << c.what;
    } else {
      // No case empties or marks message 1, so the delete has a living message to work on.
      area->SeekFrom(1);
      area->ReadMessage();
      ASSERT_EQ(area->DeleteMessage(), 0) << c.what;
    }
    EXPECT_EQ(ReadStored(base).Active(), c.activeAfter) << c.what;
    // Putting the count right is part of the save or delete and is not counted as a change of its
    // own.
    EXPECT_EQ(ReadStored(base).ModCounter(), 1u) << c.what;
    // A second object in the same run keeps it right, and counts again when
    // another program changed the count meanwhile.
    std::string jhr = testing::ReadBytes(base + ".jhr");
    // 7 is wrong in every case. The next object must not simply add one to it, which would give 8,
    // but has to count again.
    jamtest::PutU32(jhr, 12, 7);
    testing::WriteBytes(base + ".jhr", jhr);
    auto next = OpenBase(base);
    Compose(*next);
    ASSERT_EQ(next->SaveNew(), 0) << c.what;
    EXPECT_EQ(ReadStored(base).Active(), c.activeAfter + 1) << c.what;
  }
}

// A torn record at the end of the index is what a save cut off in its index
// write leaves: the next save cuts it back and goes on.
TEST_F(JamWriting, TheNextSaveCutsBackATornIndexRecord) {
  jamtest::BaseFiles files = BuildBase({Plain("a", "b", "1", "")});
  // Three bytes too many make an index of 11 bytes. A record appended there would lie across the
  // 8-byte steps by which records are found, so the file is first cut back to 8.
  files.jdx += "xyz";
  WriteBase(dir_.path() / "b", files);
  auto area = OpenBase(dir_ / "b");
  Compose(*area);
  ASSERT_EQ(area->SaveNew(), 0);
  StoredBase after = ReadStored(dir_ / "b");
  ASSERT_EQ(after.Index().size(), 2u);
  EXPECT_EQ(after.jdx.substr(0, 8), files.jdx.substr(0, 8));
  EXPECT_EQ(after.Index()[1].offset, files.jhr.size());
  EXPECT_EQ(after.Active(), 2u);
  EXPECT_THAT(WalkNumbers(*OpenBase(dir_ / "b")), ElementsAre(1, 2));
}

// A foreign information block refuses every change.
TEST_F(JamWriting, DamagedBasesRefuseChanges) {
  struct Case {
    const char* what;
    void (*damage)(jamtest::BaseFiles&);
    // Compared with whether the call failed, so a case can also stand for damage that stops saves
    // but still allows flag updates and deletes.
    bool rewritesRefused;
  };
  const Case cases[] = {
      {"no signature in the information block", [](jamtest::BaseFiles& f) { f.jhr[0] = 'X'; }, true},
  };
  for (const Case& c : cases) {
    jamtest::BaseFiles files = BuildBase({Plain("a", "b", "1", "")});
    c.damage(files);
    WriteBase(dir_.path() / "b", files);
    // The base opens in spite of the wrong signature, and the refusal comes with the first change.
    auto area = OpenBase(dir_ / "b");
    Compose(*area);
    EXPECT_EQ(area->SaveNew(), JamArea::kDamaged) << c.what;
    EXPECT_EQ(ReadStored(dir_ / "b").jhr, files.jhr) << c.what;
    EXPECT_EQ(ReadStored(dir_ / "b").jdx, files.jdx) << c.what;
    // The text file is checked as well, because a save that had stored its text before it found
    // the damage would leave bytes behind that no header leads to.
    EXPECT_EQ(ReadStored(dir_ / "b").jdt, files.jdt) << c.what;
    area->SeekFrom(1);
    area->ReadMessage();
    area->Set(Flag::Crash, true);
    EXPECT_EQ(area->UpdateMessage() != 0, c.rewritesRefused) << c.what;
    EXPECT_EQ(area->DeleteMessage() != 0, c.rewritesRefused) << c.what;
    if (c.rewritesRefused) {
      EXPECT_EQ(ReadStored(dir_ / "b").jhr, files.jhr) << c.what;
    }
  }
}

}  // namespace
}  // namespace ossmek
