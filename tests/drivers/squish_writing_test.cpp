// Storing, deleting, purging and rewriting in Squish bases, checked against
// the bytes of the three files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "area/held_locks.h"
#include "drivers/file_helpers.h"
#include "squish_fixture.h"
#include "squish_layout_reader.h"
#include "support/test_bases.h"

namespace ossmek::squishtest {
namespace {

using squish::NameHash;
using namespace std::string_literals;

class SquishWriting : public SquishTest {
 protected:
  void TearDown() override { SetLockRetryForTesting(kRetryCount, kLockRetryDelayMs); }
};

TEST_F(SquishWriting, CreateWritesAnEmptyBaseHeaderAndEmptyFiles) {
  auto area = Create(200);
  std::string sqd = Sqd();
  ASSERT_EQ(sqd.size(), 256u);
  EXPECT_EQ(Get16(sqd, 0), 256);
  EXPECT_EQ(Get32(sqd, 4), 0u);
  EXPECT_EQ(Get32(sqd, 20), 1u);
  EXPECT_EQ(sqd.substr(24, Base().size() + 1), Base() + std::string(1, '\0'));
  EXPECT_EQ(Get32(sqd, 120), 256u);
  EXPECT_EQ(Get32(sqd, 124), 200u);
  EXPECT_EQ(Get16(sqd, 128), 10);
  EXPECT_EQ(Get16(sqd, 130), 28);
  EXPECT_EQ(Sqi(), "");
  EXPECT_TRUE(std::filesystem::exists(dir_ / "base.sql"));
}

TEST_F(SquishWriting, NewBasesGetLowerCaseExtensionsAndTheWrittenBaseName) {
  SquishArea area(ossmek::testing::TestBases());
  area.SetPath(Text(dir_ / "FidoTest"));
  ASSERT_EQ(area.CreateArea(200, 10), 0);
  for (const char* name : {"FidoTest.sqd", "FidoTest.sqi", "FidoTest.sql"})
    EXPECT_TRUE(std::filesystem::exists(dir_ / name)) << name;
}

TEST_F(SquishWriting, CreateNeverOverwritesABaseThatExists) {
  Built b = BuildBase({FrameSpec{}});
  dir_.Put("BASE.SQD", b.sqd);
  SquishArea area(ossmek::testing::TestBases());
  area.SetPath(Text(Base()));
  EXPECT_EQ(area.CreateArea(200, 10), 0);
  EXPECT_EQ(dir_.Get("BASE.SQD"), b.sqd);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "base.sqd"));
}

TEST_F(SquishWriting, TheFirstSaveIntoANewBase) {
  auto area = Create(200);
  const std::string text = "Hello there\r";
  ASSERT_EQ(Save(*area, text, "Sysop"), 0);
  EXPECT_EQ(area->GetMsgNum(), 1);
  std::string sqd = Sqd();
  const std::uint32_t length = static_cast<std::uint32_t>(text.size()) + 1 + 238;
  EXPECT_EQ(Get32(sqd, 4), 1u);
  EXPECT_EQ(Get32(sqd, 8), 1u);
  EXPECT_EQ(Get32(sqd, 20), 2u);
  EXPECT_EQ(Get32(sqd, 104), 256u);
  EXPECT_EQ(Get32(sqd, 108), 256u);
  EXPECT_EQ(Get32(sqd, 120), 256 + 28 + length);
  ASSERT_EQ(sqd.size(), 256 + 28 + length);
  // The frame header.
  EXPECT_EQ(Get32(sqd, 256), kFrameId);
  EXPECT_EQ(Get32(sqd, 260), 0u);
  EXPECT_EQ(Get32(sqd, 264), 0u);
  EXPECT_EQ(Get32(sqd, 268), length);
  EXPECT_EQ(Get32(sqd, 272), length);
  EXPECT_EQ(Get32(sqd, 276), 0u);
  EXPECT_EQ(Get16(sqd, 280), 0);
  // The message header and the text with its NUL.
  const std::size_t h = 256 + 28;
  EXPECT_EQ(sqd.substr(h + 4, 6), std::string("Alice\0", 6));
  EXPECT_EQ(sqd.substr(h + 40, 6), std::string("Sysop\0", 6));
  EXPECT_EQ(sqd.substr(h + 218, 20), std::string("04 Jul 97  09:05:00\0", 20));
  EXPECT_EQ(Get16(sqd, h + 164), (17 << 9) | (7 << 5) | 4);
  EXPECT_EQ(Get16(sqd, h + 166), (9 << 11) | (5 << 5));
  EXPECT_EQ(sqd.substr(h + 238), text + std::string(1, '\0'));
  // The index.
  std::string sqi = Sqi();
  ASSERT_EQ(sqi.size(), 12u);
  EXPECT_EQ(Get32(sqi, 0), 256u);
  EXPECT_EQ(Get32(sqi, 4), 1u);
  EXPECT_EQ(Get32(sqi, 8), NameHash("Sysop"));
}

TEST_F(SquishWriting, ControlLinesGoIntoTheControlInformation) {
  struct Case {
    std::vector<std::string> kludges;
    std::string text;
    std::string control;  // as stored, its NUL included
    std::string stored;   // the text as stored
    std::vector<std::string> after = {};  // control lines written after the text
  } cases[] = {
      {{"\x01MSGID: 2:280/5 0000abcd", "\x01PID: Ossmek"}, "Hello\r",
       "\x01MSGID: 2:280/5 0000abcd\x01PID: Ossmek\0"s, "Hello\r\0"s},
      // PATH stays in the text, after the SEEN-BY lines.
      {{"\x01MSGID: 1:2/3 1"}, "SEEN-BY: 280/5\r",
       "\x01MSGID: 1:2/3 1\0"s, "SEEN-BY: 280/5\r\x01PATH: 280/5\r\0"s, {"\x01PATH: 280/5"}},
      // Bytes of a value that would end the information or start a line become blanks.
      {{"\x01X: a\0b\x01" "c\r"s}, "", "\x01X: a b c \0"s, "\0"s},
      // Without control lines the control information is empty.
      {{}, "Hi\r", "", "Hi\r\0"s},
      // A line that is no control line goes into the text.
      {{"plain"}, "", "", "plain\r\0"s},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(dir_ / "base.sqd");
    auto area = Create(0);
    area->NewMessage();
    area->SetTo(Text("Sysop"));
    for (const std::string& k : c.kludges) area->WriteKludge(Text(k));
    area->WriteText(Text(c.text));
    for (const std::string& k : c.after) area->WriteKludge(Text(k));
    ASSERT_EQ(area->SaveNew(), 0);
    std::string sqd = Sqd();
    const std::uint32_t frame = 256;
    EXPECT_EQ(Get32(sqd, frame + 20), c.control.size()) << c.text;
    EXPECT_EQ(Get32(sqd, frame + 16), 238 + c.control.size() + c.stored.size());
    EXPECT_EQ(sqd.substr(frame + 28 + 238, c.control.size()), c.control);
    EXPECT_EQ(sqd.substr(frame + 28 + 238 + c.control.size()), c.stored);
    EXPECT_EQ(area->CloseArea(), 0);
  }
}

TEST_F(SquishWriting, OtherProgramsFindTheControlLinesWhereTheyLook) {
  auto area = Create(0);
  for (int i = 1; i <= 2; ++i) {
    area->NewMessage();
    area->SetTo(Text("Sysop"));
    area->WriteKludge(Text("\x01MSGID: 2:280/5 0000000" + std::to_string(i)));
    area->WriteKludge(Text("\x01REPLY: 2:280/7 00000009"));
    area->WriteLine(Text("Text " + std::to_string(i)));
    ASSERT_EQ(area->SaveNew(), 0);
  }
  ForeignBase base = ReadForeign(Sqd(), Sqi());
  ExpectConsistent(base);
  ASSERT_EQ(base.chain.size(), 2u);
  EXPECT_EQ(base.chain[1].control, (std::vector<std::string>{"MSGID: 2:280/5 00000002", "REPLY: 2:280/7 00000009"}));
  EXPECT_EQ(base.chain[1].text, "Text 2\r");
  // And Ossmek reads them back as the lines it was given.
  area->SeekFrom(2);
  area->ReadMessage();
  EXPECT_EQ(Lines(*area), (std::vector<std::string>{"\x01MSGID: 2:280/5 00000002", "\x01REPLY: 2:280/7 00000009", "Text 2"}));
}

TEST_F(SquishWriting, TheDateTextAndTheCentury) {
  struct Case {
    const char* date;
    const char* time;
    const char* text;
    int year;
  } cases[] = {{"07-04-97", "09:05:03", "04 Jul 97  09:05:00", 1997},
               {"12-31-79", "23:59", "31 Dec 79  23:59:00", 2079},
               {"01-01-80", "00:00:00", "01 Jan 80  00:00:00", 1980}};
  auto area = Create(0);
  for (const Case& c : cases) {
    area->NewMessage();
    area->SetDate(Text(c.date));
    area->SetTime(Text(c.time));
    ASSERT_EQ(area->SaveNew(), 0);
    std::uint32_t frame = Get32(Sqd(), 108);
    std::string header = Sqd().substr(frame + 28, 238);
    EXPECT_EQ(header.substr(218, 19), c.text);
    EXPECT_EQ((Get16(header, 164) >> 9) + 1980, c.year) << c.date;
  }
}

TEST_F(SquishWriting, FreeFramesAreChosenByTheirLength) {
  // A free frame of frame length L: a message needing exactly L goes to the
  // end, one needing L - 1 reuses the frame and keeps its length.
  struct Case {
    std::vector<std::uint32_t> freeLengths;
    std::uint32_t needed;
    int reused;  // index of the free frame taken, -1 for the end
  } cases[] = {{{300}, 300, -1}, {{300}, 299, 0}, {{500, 300, 300}, 250, 1}, {{260}, 300, -1}};
  for (const Case& c : cases) {
    std::vector<FrameSpec> frames = {FrameSpec{}};
    for (std::uint32_t length : c.freeLengths) {
      FrameSpec f{.free = true, .text = ""};
      f.spare = length - 238;
      frames.push_back(f);
    }
    Built b = BuildBase(frames, 0);
    Write(b);
    auto area = Open();
    std::string text(c.needed - 238 - 1, 'x');  // SaveNew adds the NUL
    ASSERT_EQ(Save(*area, text), 0);
    std::string sqd = Sqd();
    std::uint32_t last = Get32(sqd, 108);
    if (c.reused < 0) {
      EXPECT_EQ(last, b.sqd.size());
      EXPECT_EQ(Get32(sqd, last + 12), c.needed);
    } else {
      std::uint32_t at = b.offsets[1 + static_cast<std::size_t>(c.reused)];
      EXPECT_EQ(last, at);
      EXPECT_EQ(Get32(sqd, at + 12), c.freeLengths[static_cast<std::size_t>(c.reused)]);
      EXPECT_EQ(Get32(sqd, at + 16), c.needed);
      EXPECT_EQ(Get16(sqd, at + 24), 0);
      EXPECT_EQ(sqd.size(), b.sqd.size());
    }
    // The old last frame links to the new one.
    EXPECT_EQ(Get32(sqd, b.offsets[0] + 4), last);
    EXPECT_EQ(Get32(sqd, last + 8), b.offsets[0]);
  }
}

TEST_F(SquishWriting, DeletingTheOnlyMessage) {
  Built b = BuildBase({FrameSpec{}});
  Write(b);
  auto area = Open();
  area->SeekFrom(1);
  area->ReadMessage();
  EXPECT_EQ(area->DeleteMessage(), 0);
  EXPECT_TRUE(area->Unlock());  // deletes are written a batch at a time
  std::string sqd = Sqd();
  EXPECT_EQ(Get32(sqd, 4), 0u);
  EXPECT_EQ(Get32(sqd, 104), 0u);
  EXPECT_EQ(Get32(sqd, 108), 0u);
  EXPECT_EQ(Get32(sqd, 112), 256u);
  EXPECT_EQ(Get32(sqd, 116), 256u);
  EXPECT_EQ(Get16(sqd, 256 + 24), 1);
  EXPECT_EQ(Sqi(), "");
  // Header and text stay in the frame.
  EXPECT_EQ(sqd.substr(256 + 28), b.sqd.substr(256 + 28));
  area->SeekNext();
  EXPECT_FALSE(area->Found());
}

TEST_F(SquishWriting, DeletingWhileWalkingVisitsEveryMessageOnce) {
  Write(BuildBase({FrameSpec{.subject = "1"}, FrameSpec{.subject = "2"}, FrameSpec{.subject = "3"}}));
  auto area = Open();
  std::vector<std::string> seen;
  for (area->SeekFrom(1); area->Found(); area->SeekNext()) {
    area->ReadMessage();
    seen.push_back(area->GetSubject().str());
    if (seen.size() != 2) {
      EXPECT_EQ(area->DeleteMessage(), 0);
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_TRUE(area->Unlock());
  std::string sqi = Sqi();
  ASSERT_EQ(sqi.size(), 12u);
  EXPECT_EQ(Get32(sqi, 4), 2u);
  // The free chain holds the two frames in the order they were freed.
  std::string sqd = Sqd();
  std::uint32_t first = Get32(sqd, 112), last = Get32(sqd, 116);
  EXPECT_EQ(Get32(sqd, first + 4), last);
  EXPECT_EQ(Get32(sqd, last + 8), first);
  // The message chain is the one message left.
  EXPECT_EQ(Get32(sqd, 104), Get32(sqd, 108));
}

TEST_F(SquishWriting, PurgeKeepsTheMaximumAndSparesTheSkipCount) {
  struct Case {
    std::uint32_t maximum, skip;
    std::vector<std::uint32_t> left;
  } cases[] = {{3, 0, {2, 3, 4}}, {3, 1, {1, 3, 4}}, {0, 0, {1, 2, 3, 4}}, {2, 2, {1, 2, 3, 4}}};
  for (const Case& c : cases) {
    Write(BuildBase({FrameSpec{}, FrameSpec{}, FrameSpec{}}, c.maximum, c.skip));
    auto area = Open();
    ASSERT_EQ(Save(*area, "four\r"), 0);
    std::string sqi = Sqi();
    std::vector<std::uint32_t> left;
    for (std::size_t at = 0; at + 12 <= sqi.size(); at += 12) left.push_back(Get32(sqi, at + 4));
    EXPECT_EQ(left, c.left) << c.maximum << "/" << c.skip;
    EXPECT_EQ(Get32(Sqd(), 4), c.left.size());
    EXPECT_EQ(area->GetMsgNum(), 4);
  }
}

TEST_F(SquishWriting, UpdateWritesOnlyTheChangedBytesIntoTheHeaderAsItIsNow) {
  Built b = BuildBase({FrameSpec{.to = "Sysop"}, FrameSpec{}});
  Write(b);
  auto area = Open();
  area->SeekFrom(1);
  area->ReadMessage();
  // Meanwhile another program changes the subject of the same message.
  std::string other = b.sqd;
  PutText(other, 256 + 28 + 76, "Changed");
  dir_.Put("base.sqd", other);
  area->Set(Flag::Received, true);
  ASSERT_EQ(area->UpdateMessage(), 0);
  std::string expected = other;
  Put32(expected, 256 + 28, 4);
  EXPECT_EQ(Sqd(), expected);
  // A received message has hash 0; the other entry is unchanged.
  std::string sqi = Sqi();
  EXPECT_EQ(Get32(sqi, 8), 0u);
  EXPECT_EQ(sqi.substr(12), b.sqi.substr(12));
  area->Set(Flag::Received, false);
  ASSERT_EQ(area->UpdateMessage(), 0);
  EXPECT_EQ(Get32(Sqi(), 8), NameHash("Sysop"));
  EXPECT_EQ(Sqd(), other);
}

TEST_F(SquishWriting, ChangesRefuseWhenTheLockIsHeldElsewhere) {
  Built b = BuildBase({FrameSpec{}, FrameSpec{}});
  Write(b);
  auto area = Open();
  area->SeekFrom(1);
  area->ReadMessage();
  area->Set(Flag::Crash, true);
  int fd = ::open((dir_ / "base.sqd").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);
  SetLockRetryForTesting(2, 0);
  EXPECT_EQ(area->UpdateMessage(), 5);
  EXPECT_EQ(area->DeleteMessage(), 5);
  EXPECT_EQ(area->PurgeToMaximum(), 5);
  EXPECT_EQ(Save(*area, "text\r"), 5);
  ::close(fd);
  EXPECT_EQ(Sqd(), b.sqd);
  EXPECT_EQ(Sqi(), b.sqi);
}

TEST_F(SquishWriting, DamagedLinksStopChangesAndLeaveTheBaseAsItWas) {
  Built good = BuildBase({FrameSpec{}, FrameSpec{}, FrameSpec{.free = true}});
  const std::uint32_t first = good.offsets[0], second = good.offsets[1];
  struct Case {
    const char* name;
    std::function<void(Built&)> damage;
    bool save, remove;  // which changes must refuse
  } cases[] = {
      // The index names a frame that is neither a message nor free: damage no repair guesses at.
      {"last frame not a frame", [=](Built& b) { Put32(b.sqd, second, 0); }, true, true},
      {"first frame not a frame", [=](Built& b) { Put32(b.sqd, first, 0); }, false, true},
  };
  for (const Case& c : cases) {
    Built b = good;
    c.damage(b);
    Write(b);
    auto area = Open();
    if (c.save) {
      EXPECT_NE(Save(*area, "text\r"), 0) << c.name;
      EXPECT_EQ(Sqd(), b.sqd) << c.name;
      EXPECT_EQ(Sqi(), b.sqi) << c.name;
    }
    if (c.remove) {
      area->SeekFrom(1);
      area->ReadMessage();
      EXPECT_NE(area->DeleteMessage(), 0) << c.name;
      EXPECT_EQ(Sqd(), b.sqd) << c.name;
      EXPECT_EQ(Sqi(), b.sqi) << c.name;
    }
  }
}

// A base header whose chain ends disagree with the index and the chain is
// what an interrupted change leaves: the next change mends it first.
TEST_F(SquishWriting, ChainEndsTheIndexContradictsAreMendedByTheNextChange) {
  Built good = BuildBase({FrameSpec{.subject = "one"}, FrameSpec{.subject = "two"}, FrameSpec{.free = true}});
  const std::uint32_t first = good.offsets[0];
  struct Case {
    const char* name;
    std::function<void(Built&)> damage;
    bool save;  // else the first message is deleted
  } cases[] = {
      {"last frame past the end", [](Built& b) { Put32(b.sqd, 108, 1u << 30); }, true},
      {"last frame inside the header", [](Built& b) { Put32(b.sqd, 108, 40); }, true},
      {"chain without an end", [](Built& b) { Put32(b.sqd, 108, 0); }, true},
      {"next link looping", [=](Built& b) { Put32(b.sqd, first + 4, first); }, false},
      {"next link past the end", [=](Built& b) { Put32(b.sqd, first + 4, 1u << 30); }, false},
  };
  for (const Case& c : cases) {
    Built b = good;
    c.damage(b);
    Write(b);
    auto area = Open();
    std::vector<std::string> subjects{"one", "two"};
    if (c.save) {
      EXPECT_EQ(Save(*area, "three\r"), 0) << c.name;
      subjects.push_back("Subject");
    } else {
      area->SeekFrom(1);
      area->ReadMessage();
      EXPECT_EQ(area->DeleteMessage(), 0) << c.name;
      EXPECT_TRUE(area->Unlock());
      subjects.erase(subjects.begin());
    }
    ForeignBase base = ReadForeign(Sqd(), Sqi());
    ExpectConsistent(base);
    std::vector<std::string> now;
    for (const ForeignMessage& m : base.chain) now.push_back(m.subject);
    EXPECT_EQ(now, subjects) << c.name;
  }
}

TEST_F(SquishWriting, ADamagedFreeChainIsNotReusedButTheSaveSucceeds) {
  Built b = BuildBase({FrameSpec{}, FrameSpec{.free = true, .spare = 500}});
  Put32(b.sqd, b.offsets[1] + 4, 1u << 30);  // free frame's next link leads nowhere
  Write(b);
  auto area = Open();
  ASSERT_EQ(Save(*area, "text\r"), 0);
  std::string sqd = Sqd();
  EXPECT_EQ(Get32(sqd, 108), b.sqd.size());
  EXPECT_EQ(sqd.substr(0, 104).substr(24), b.sqd.substr(0, 104).substr(24));
  EXPECT_EQ(sqd.substr(b.offsets[1], 28), b.sqd.substr(b.offsets[1], 28));
}

TEST_F(SquishWriting, ALongTextIsStoredWholeWithItsNul) {
  auto area = Create(0);
  area->NewMessage();
  std::string text;
  for (int i = 0; text.size() < 50000; ++i) text += "line " + std::to_string(i) + "\r";
  for (std::size_t at = 0; at < text.size(); at += 200) area->WriteText(Text(text.substr(at, 200)));
  ASSERT_EQ(area->SaveNew(), 0);
  std::string sqd = Sqd();
  EXPECT_EQ(Get32(sqd, 256 + 16), 238 + text.size() + 1);
  EXPECT_EQ(sqd.substr(256 + 28 + 238), text + std::string(1, '\0'));
}

TEST_F(SquishWriting, ASaveStartsFromWhatAnotherProgramStoredMeanwhile) {
  Write(BuildBase({FrameSpec{}, FrameSpec{}}));
  auto area = Open();
  ASSERT_EQ(Save(*area, "mine\r"), 0);
  // Another program rewrites the base with messages of its own.
  Built theirs = BuildBase({FrameSpec{}, FrameSpec{}, FrameSpec{}, FrameSpec{}, FrameSpec{.number = 9}});
  Write(theirs);
  ASSERT_EQ(Save(*area, "mine again\r"), 0);
  EXPECT_EQ(area->GetMsgNum(), 10);
  std::string sqi = Sqi();
  ASSERT_EQ(sqi.size(), 6u * 12);
  EXPECT_EQ(sqi.substr(0, theirs.sqi.size()), theirs.sqi);
  EXPECT_EQ(Get32(sqi, 5 * 12), theirs.sqd.size());
  EXPECT_EQ(Get32(Sqd(), theirs.offsets.back() + 4), theirs.sqd.size());
}

TEST_F(SquishWriting, TwoObjectsOnOneBaseSeeEachOthersChanges) {
  auto scan = Create(0);
  ASSERT_EQ(Save(*scan, "one\r"), 0);
  auto other = Open();
  ASSERT_EQ(Save(*other, "two\r"), 0);
  ASSERT_EQ(Save(*scan, "three\r"), 0);
  EXPECT_EQ(scan->GetMsgNum(), 3);
  std::string sqi = Sqi();
  ASSERT_EQ(sqi.size(), 36u);
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(Get32(sqi, i * 12 + 4), i + 1);
  // The chain runs through all three frames.
  std::string sqd = Sqd();
  std::uint32_t at = Get32(sqd, 104);
  int frames = 0;
  for (; at != 0 && frames < 10; at = Get32(sqd, at + 4)) ++frames;
  EXPECT_EQ(frames, 3);
}

TEST_F(SquishWriting, OurChangesAreReadBackAndOthersAtTheNextWalk) {
  Built b = BuildBase({FrameSpec{.subject = "1"}, FrameSpec{.subject = "2"}});
  Write(b);
  auto area = Open();
  area->SeekFrom(1);
  area->ReadMessage();
  area->Set(Flag::Crash, true);
  ASSERT_EQ(area->UpdateMessage(), 0);
  // Another program changes the second message's subject.
  std::string other = Sqd();
  PutText(other, b.offsets[1] + 28 + 76, "X");
  dir_.Put("base.sqd", other);
  area->ReadMessage();
  EXPECT_TRUE(area->Has(Flag::Crash));
  area->SeekFrom(2);
  area->ReadMessage();
  EXPECT_EQ(area->GetSubject().str(), "X");
  EXPECT_FALSE(area->Has(Flag::Crash));
}

TEST_F(SquishWriting, AFrameAnotherProgramReusedBetweenOurChangesIsLeftToIt) {
  const std::string big(300, 'x');
  Write(BuildBase({FrameSpec{.text = big}, FrameSpec{}}));
  auto area = Open();
  area->SeekFrom(1);
  area->ReadMessage();
  ASSERT_EQ(area->DeleteMessage(), 0);  // the frame at 256 is free now, and known to be
  ASSERT_TRUE(area->Unlock());           // the batch of deletes ends: others may write
  // Another program stores a message of its own in that frame.
  Built theirs = BuildBase({FrameSpec{.subject = "theirs", .text = big, .number = 5}, FrameSpec{.number = 6}});
  Write(theirs);
  ASSERT_EQ(Save(*area, "small\r"), 0);
  std::string sqd = Sqd();
  EXPECT_EQ(Get32(sqd, 4), 3u);
  EXPECT_EQ(sqd.substr(256, theirs.offsets[1] - 256), theirs.sqd.substr(256, theirs.offsets[1] - 256));
  std::string sqi = Sqi();
  ASSERT_EQ(sqi.size(), 36u);
  EXPECT_EQ(sqi.substr(0, 24), theirs.sqi);
  EXPECT_EQ(Get32(sqi, 24), theirs.sqd.size());
  EXPECT_EQ(Get32(sqi, 28), 7u);
}

// Whether another open of the data file could take the lock now.
bool LockIsFree(const std::string& sqd) {
  int fd = ::open(sqd.c_str(), O_RDWR);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_len = 1;
  bool free = ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
  ::close(fd);
  return free;
}

TEST_F(SquishWriting, DeletesShareALockForAMomentOnly) {
  Write(BuildBase({FrameSpec{.subject = "1"}, FrameSpec{.subject = "2"}, FrameSpec{.subject = "3"}}));
  auto area = Open();
  area->SeekFrom(1);
  area->ReadMessage();
  ASSERT_EQ(area->DeleteMessage(), 0);
  EXPECT_FALSE(LockIsFree(dir_ / "base.sqd"));  // held on for the next delete
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  area->SeekNext();
  area->ReadMessage();  // the batch is due: written, and the lock given up
  EXPECT_TRUE(LockIsFree(dir_ / "base.sqd"));
  EXPECT_EQ(Get32(Sqd(), 4), 2u);
  EXPECT_EQ(Sqi().size(), 24u);
  // Another area object of this process on the same base does not wait for a batch.
  ASSERT_EQ(area->DeleteMessage(), 0);
  SetLockRetryForTesting(1, 0);
  auto other = Open();
  ASSERT_EQ(Save(*other, "from the other\r"), 0);
  ForeignBase base = ReadForeign(Sqd(), Sqi());
  ExpectConsistent(base);
  ASSERT_EQ(base.chain.size(), 2u);
  EXPECT_EQ(base.chain[0].subject, "3");
  EXPECT_EQ(base.chain[1].text, "from the other\r");
  // The first object goes on where it was.
  area->SeekNext();
  ASSERT_TRUE(area->Found());
  area->ReadMessage();
  EXPECT_EQ(area->GetSubject().str(), "3");
}

// Flag changes one after another share the lock as deletes do; the header
// bytes are on disk at once, an index entry that changed ends the batch.
TEST_F(SquishWriting, FlagChangesShareALockForAMomentOnly) {
  Built b = BuildBase({FrameSpec{.subject = "1"}, FrameSpec{.subject = "2"}, FrameSpec{.subject = "3"}});
  Write(b);
  auto area = Open();
  area->SeekFrom(1);
  area->ReadMessage();
  area->Set(Flag::Crash, true);
  ASSERT_EQ(area->UpdateMessage(), 0);
  EXPECT_FALSE(LockIsFree(dir_ / "base.sqd"));  // held on for the next change
  EXPECT_NE(Get32(Sqd(), b.offsets[0] + 28) & 0x02, 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  area->SeekNext();
  area->ReadMessage();  // the batch is due: the lock given up
  EXPECT_TRUE(LockIsFree(dir_ / "base.sqd"));
  area->Set(Flag::Received, true);  // its index entry's hash becomes 0
  ASSERT_EQ(area->UpdateMessage(), 0);
  EXPECT_TRUE(LockIsFree(dir_ / "base.sqd"));
  EXPECT_EQ(Get32(Sqi(), 20), 0u);
  // Another area object of this process on the same base does not wait for a batch.
  area->SeekNext();
  area->ReadMessage();
  area->Set(Flag::Crash, true);
  ASSERT_EQ(area->UpdateMessage(), 0);
  SetLockRetryForTesting(1, 0);
  auto other = Open();
  ASSERT_EQ(Save(*other, "from the other\r"), 0);
  ForeignBase base = ReadForeign(Sqd(), Sqi());
  ExpectConsistent(base);
  ASSERT_EQ(base.chain.size(), 4u);
  EXPECT_EQ(base.chain[3].text, "from the other\r");
  EXPECT_NE(Get32(Sqd(), b.offsets[2] + 28) & 0x02, 0u);
}

// Before the run waits on another program, which may want the base, every
// batch lets go of its lock, having written what it holds.
TEST_F(SquishWriting, ABatchLetsGoOfItsLockBeforeAProgramRuns) {
  enum class Change { Flag, Delete };
  for (Change change : {Change::Flag, Change::Delete}) {
    Write(BuildBase({FrameSpec{.subject = "1"}, FrameSpec{.subject = "2"}}));
    auto area = Open();
    area->SeekFrom(1);
    area->ReadMessage();
    if (change == Change::Flag) {
      area->Set(Flag::Crash, true);
      ASSERT_EQ(area->UpdateMessage(), 0);
    } else {
      ASSERT_EQ(area->DeleteMessage(), 0);
    }
    ASSERT_FALSE(LockIsFree(dir_ / "base.sqd"));
    ReleaseHeldLocks();
    EXPECT_TRUE(LockIsFree(dir_ / "base.sqd"));
    ExpectConsistent(ReadForeign(Sqd(), Sqi()));
    EXPECT_EQ(Sqi().size(), change == Change::Flag ? 24u : 12u);
  }
}

// A damaged index that gives two messages one number: a change made to the
// second of them is made to it, not to the first, and the walk goes on
// after it when another object's save makes the index be read again.
TEST_F(SquishWriting, AChangeToTheSecondOfTwoMessagesOfOneNumberChangesThatOne) {
  std::vector<FrameSpec> frames;
  for (std::uint32_t n : {1u, 2u, 2u, 3u}) frames.push_back({.subject = "s" + std::to_string(frames.size() + 1), .number = n});
  enum class Change { Flag, Delete };
  for (Change change : {Change::Flag, Change::Delete}) {
    Built b = BuildBase(frames);
    Write(b);
    auto area = Open();
    area->SeekFrom(1);
    area->SeekNext();
    area->SeekNext();
    area->ReadMessage();
    ASSERT_EQ(area->GetSubject().str(), "s3");
    if (change == Change::Flag) {
      area->Set(Flag::Crash, true);
      EXPECT_EQ(area->UpdateMessage(), 0);
    } else {
      EXPECT_EQ(area->DeleteMessage(), 0);
    }
    auto other = Open();
    ASSERT_EQ(Save(*other, "from another object"), 0);
    ASSERT_EQ(other->CloseArea(), 0);
    area->Set(Flag::Crash, false);  // nothing more to write back
    area->SeekNext();
    area->ReadMessage();
    EXPECT_EQ(area->GetSubject().str(), "s4");
    ASSERT_EQ(area->CloseArea(), 0);

    std::vector<std::string> subjects;
    std::vector<bool> crash;
    auto reader = Open();
    for (reader->SeekFrom(1); reader->Found(); reader->SeekNext()) {
      reader->ReadMessage();
      subjects.push_back(reader->GetSubject().str());
      crash.push_back(reader->Has(Flag::Crash));
    }
    if (change == Change::Flag) {
      EXPECT_EQ(subjects, (std::vector<std::string>{"s1", "s2", "s3", "s4", "Subject"}));
      EXPECT_EQ(crash, (std::vector<bool>{false, false, true, false, false}));
    } else {
      EXPECT_EQ(subjects, (std::vector<std::string>{"s1", "s2", "s4", "Subject"}));
    }
  }
}

}  // namespace
}  // namespace ossmek::squishtest
