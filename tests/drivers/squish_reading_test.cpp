// Opening and reading Squish bases built byte by byte.
#include <gtest/gtest.h>

#include <iterator>
#include <random>

#include "platform/file.h"
#include "squish_fixture.h"
#include "squish_layout_reader.h"
#include "support/test_bases.h"

namespace ossmek::squishtest {
namespace {

using squish::NameHash;

// Builds Squish bases as raw bytes, stores them on disk and checks what SquishArea makes of them,
// from paths, navigation and headers to text lines, searches and damaged files. The usual path is
// BuildBase, then Write, then Open; SeekFrom picks a message, and ReadMessage must load it before
// its fields or lines are asked for. Damage is done by overwriting fields at fixed offsets in the
// built bytes before they are written. The last test runs ReadLine beside PlainLineReader, a
// second implementation working on its own area over the same base, and compares them call by
// call.
class SquishReading : public SquishTest {};

TEST_F(SquishReading, SetPathKeepsDirectoriesAndCutsOnlyTheLastComponent) {
  // A dot in a directory name (.fido, MAIL.DIR, mail.d) has to survive with either kind of slash;
  // an extension is cut from the last component alone.
  struct Case {
    std::string written, base;
  } cases[] = {
      {"/home/sysop/.fido/squish/fidotest", "/home/sysop/.fido/squish/fidotest"},
      {"C:\\MAIL.DIR\\AREA", "C:\\MAIL.DIR\\AREA"},
      {"/srv/mail.d/FidoTest.Sqd", "/srv/mail.d/FidoTest"},
      {"area.sqd", "area"},
      {"/x/" + std::string(120, 'a'), "/x/" + std::string(120, 'a')},  // never cut at 80
  };
  for (const Case& c : cases) {
    SquishArea area(ossmek::testing::TestBases());
    area.SetPath(Text(c.written));
    EXPECT_EQ(area.BasePath(), c.base) << c.written;
  }
}

TEST_F(SquishReading, BaseFilesAreFoundWhateverTheirCase) {
  for (std::string name : {"fidotest", "FIDOTEST", "FidoTest"}) {
    Built b = BuildBase({FrameSpec{}});
    std::string ext = name == "FIDOTEST" ? ".SQD" : name == "FidoTest" ? ".Sqd" : ".sqd";
    dir_.Put(name + ext, b.sqd);
    dir_.Put(name + (ext == ".SQD" ? ".SQI" : ext == ".Sqd" ? ".Sqi" : ".sqi"), b.sqi);
    SquishArea area(ossmek::testing::TestBases());
    // This spelling matches none of the three names stored, so an exact lookup on a case-sensitive
    // file system would fail in every round.
    area.SetPath(Text(dir_ / "FidoTEST"));
    EXPECT_TRUE(area.AreaExists()) << name;
    ASSERT_EQ(area.OpenArea(), 0) << name;
    area.SeekFrom(1);
    EXPECT_EQ(area.GetMsgNum(), 1);
    EXPECT_EQ(area.CloseArea(), 0) << name;
    // Both files go before the next round; otherwise several spellings would lie side by side and
    // the test could not tell which one was opened.
    std::filesystem::remove(dir_ / (name + ext));
    std::filesystem::remove(dir_ / (name + (ext == ".SQD" ? ".SQI" : ext == ".Sqd" ? ".Sqi" : ".sqi")));
  }
}

TEST_F(SquishReading, OpenChecksTheBaseHeaderLengthAndTheIndex) {
  struct Case {
    // Written at offset 0 of the data file. 0, 256 and 356 are accepted, 357 and 100 refused with
    // 1001.
    std::uint16_t length;
    std::int16_t result;
  } cases[] = {{0, 0}, {256, 0}, {356, 0}, {357, 1001}, {100, 1001}};
  for (const Case& c : cases) {
    Built b = BuildBase({});
    Put16(b.sqd, 0, c.length);
    // Makes the file longer than the largest length tried, so that 356 and 357 are told apart by
    // the length check and not by a file that ends too early.
    b.sqd.resize(400, '\0');
    Write(b);
    SquishArea area(ossmek::testing::TestBases());
    area.SetPath(Text(Base()));
    EXPECT_EQ(area.OpenArea(), c.result) << c.length;
  }
  // The data file left by the loop still has the length 100 that gave 1001. Getting 100 here shows
  // that the missing index decides the result first.
  std::filesystem::remove(dir_ / "base.sqi");
  SquishArea area(ossmek::testing::TestBases());
  area.SetPath(Text(Base()));
  EXPECT_EQ(area.OpenArea(), 100);
}

TEST_F(SquishReading, NavigationFollowsTheIndex) {
  Write(BuildBase({FrameSpec{.number = 3}, FrameSpec{.number = 7}, FrameSpec{.number = 9}}));
  auto area = Open();
  struct Case {
    // SeekFrom stops at the first number not below the one asked for: 4 gives 7, 9 gives 9 itself,
    // and 10, past the last, gives -1.
    std::int32_t from, found;
  } cases[] = {{0, 3}, {1, 3}, {4, 7}, {9, 9}, {10, -1}};
  for (const Case& c : cases) {
    area->SeekFrom(c.from);
    EXPECT_EQ(area->GetMsgNum(), c.found) << c.from;
  }
  // Stepping back from the first message or on from the last leaves no current message, instead of
  // staying at the end reached.
  area->SeekFrom(1);
  area->SeekPrev();
  EXPECT_FALSE(area->Found());
  area->SeekFrom(9);
  area->SeekNext();
  EXPECT_FALSE(area->Found());
  EXPECT_EQ(area->GetMsgNum(), -1);
  EXPECT_EQ(area->HighestMsgNum(), 9);
  EXPECT_EQ(area->MessageCount(), 3);
}

TEST_F(SquishReading, ADamagedNextNumberHidesNoMessageFromTheScanBound) {
  Built b = BuildBase({FrameSpec{}, FrameSpec{}});
  // Offset 20 holds the number the next message will get. With 0 there, a highest number taken as
  // one less would be wrong; the messages themselves still give 2.
  Put32(b.sqd, 20, 0);
  Write(b);
  EXPECT_EQ(Open()->HighestMsgNum(), 2);
}

TEST_F(SquishReading, HeaderFieldsAndAttributes) {
  // The names and the subject are longer than what is read back: 40 characters come out as 35, and
  // 80 as 72. In the attributes, 0x1 is private, 0x2 crash, 0x4 received and 0x100 local.
  FrameSpec f{.from = std::string(40, 'f'), .to = "Sysop", .subject = std::string(80, 's'), .attributes = 0x10107};
  Write(BuildBase({f}));
  auto area = Open();
  area->SeekFrom(1);
  area->ReadMessage();
  EXPECT_EQ(area->ReadError(), 0);
  EXPECT_EQ(area->GetFrom().str(), std::string(35, 'f'));
  EXPECT_EQ(area->GetTo().str(), "Sysop");
  EXPECT_EQ(area->GetSubject().str(), std::string(72, 's'));
  // The frame sets no date, so this stamp is the fixture's default.
  EXPECT_EQ(area->GetDate().str(), "07-04-98");
  EXPECT_EQ(area->GetTime().str(), "09:05:08");
  EXPECT_TRUE(area->Has(Flag::Private));
  EXPECT_TRUE(area->Has(Flag::Crash));
  EXPECT_TRUE(area->Has(Flag::Received));
  EXPECT_TRUE(area->Has(Flag::Local));
  EXPECT_FALSE(area->Has(Flag::Sent));
  EXPECT_FALSE(area->Has(Flag::Echoed));  // scanned bit set
}

TEST_F(SquishReading, ControlInformationAndTextReadAsLines) {
  struct Case {
    std::string control, text;
    // The width given to ReadLine. At 10, "Hello worl" is taken, cut back to "Hello ", and reading
    // goes on at "world". Without a space, "abcdefghij" is cut at the width, and the space that
    // would begin the next line is dropped.
    std::uint16_t max;
    std::vector<std::string> lines;
  } cases[] = {
      {"\x01MSGID: 1:2/3 1234abcd\x01PID: X 1" + std::string(1, '\0'), "Hello\r" + std::string(1, '\0'), 250,
       {"\x01MSGID: 1:2/3 1234abcd", "\x01PID: X 1", "Hello"}},
      {"", "Hello world again\r", 10, {"Hello ", "world ", "again"}},
      {"", "abcdefghij klm\r", 10, {"abcdefghij", "klm"}},
      {"", "one\rtwo", 250, {"one"}},  // a last line without CR is not processed
      // An empty text gives no line, after control information or none.
      {"", std::string(1, '\0'), 250, {}},
      {"\x01MSGID: 1:2/3 1" + std::string(1, '\0'), std::string(1, '\0'), 250, {"\x01MSGID: 1:2/3 1"}},
      // Control information without its NUL ends its last line at its length.
      {"\x01PID: Tester 1", "Hello\r", 250, {"\x01PID: Tester 1", "Hello"}},
      {"\x01MSGID: 1:2/3 1\x01PID: Tester 1", "Hello\r" + std::string(1, '\0'), 250,
       {"\x01MSGID: 1:2/3 1", "\x01PID: Tester 1", "Hello"}},
      {"\x01PID: Tester 1", "Hello\r", 8, {"\x01PID: ", "Tester 1", "Hello"}},
  };
  for (const Case& c : cases) {
    Write(BuildBase({FrameSpec{.control = c.control, .text = c.text}}));
    auto area = Open();
    area->SeekFrom(1);
    area->ReadMessage();
    EXPECT_EQ(Lines(*area, c.max), c.lines) << c.text;
  }
}

TEST_F(SquishReading, WrappedLinesSetLineWrapped) {
  Write(BuildBase({FrameSpec{.text = "Hello world again\r"}}));
  auto area = Open();
  area->SeekFrom(1);
  area->ReadMessage();
  area->RewindText();
  area->ReadLine(10);
  EXPECT_TRUE(area->LineWrapped());
  area->ReadLine(10);
  EXPECT_TRUE(area->LineWrapped());
  area->ReadLine(10);
  // The flag tells of the line just read: "Hello " and "world " were cut at the width, while
  // "again" ended at its own carriage return.
  EXPECT_FALSE(area->LineWrapped());
}

TEST_F(SquishReading, LongTextsAreReadWhole) {
  std::string text;
  for (int i = 0; text.size() < 100000; ++i) text += "Line " + std::to_string(i) + "\r";
  // Added behind more than 100000 bytes, so finding it as the last line shows that the reader got
  // through to the end of the text.
  text += " * Origin: far away (1:2/3)\r";
  Write(BuildBase({FrameSpec{.text = text + std::string(1, '\0')}}));
  auto area = Open();
  area->SeekFrom(1);
  area->ReadMessage();
  std::vector<std::string> lines = Lines(*area);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), " * Origin: far away (1:2/3)");
}

TEST_F(SquishReading, MessagesReadInAnyOrderAndOfAnySize) {
  std::vector<FrameSpec> frames;
  std::vector<std::string> texts;
  for (int n = 1; n <= 12; ++n) {
    // Short ones, and every fourth longer than any piece the driver reads at once.
    std::string text(n % 4 == 0 ? 70000 + n : 100 * n, static_cast<char>('a' + n));
    // Kept without the carriage return, which the lines read back do not contain either. A text is
    // one letter repeated, with no spaces a wrap could drop, so the lines joined must have exactly
    // its length.
    texts.push_back(text);
    frames.push_back(FrameSpec{.subject = std::to_string(n), .text = text + "\r"});
  }
  Write(BuildBase(frames));
  auto area = Open();
  // Expects the area to stand on message n already. A failed ASSERT leaves this lambda but not the
  // loop that called it.
  auto check = [&](int n) {
    area->ReadMessage();
    ASSERT_EQ(area->ReadError(), 0) << n;
    EXPECT_EQ(area->GetSubject().str(), std::to_string(n));
    std::string whole;
    for (const std::string& line : Lines(*area)) whole += line;
    EXPECT_EQ(whole.size(), texts[n - 1].size()) << n;
  };
  for (area->SeekFrom(1); area->Found(); area->SeekNext()) check(area->GetMsgNum());
  area->SeekFrom(12);
  for (; area->Found(); area->SeekPrev()) check(area->GetMsgNum());
  // Mixes long and short texts (8 and 12 have over 70000 characters) and reads 8 twice running, so
  // anything kept from the message before would show.
  for (int n : {7, 2, 12, 1, 8, 8}) {
    area->SeekFrom(n);
    check(n);
  }
}

TEST_F(SquishReading, TextPositionsResumeReading) {
  Write(BuildBase({FrameSpec{.text = "one\rtwo\rthree\r"}}));
  auto area = Open();
  area->SeekFrom(1);
  area->ReadMessage();
  area->RewindText();
  area->ReadLine(250);
  // Taken after "one" and its carriage return, so it marks the start of "two"; going back to it
  // must give the same line again.
  std::int32_t pos = area->GetTextPos();
  EXPECT_EQ(area->ReadLine(250).str(), "two");
  area->SetTextPos(pos);
  EXPECT_EQ(area->ReadLine(250).str(), "two");
}

TEST_F(SquishReading, NameHashIgnoresTheCaseOfLetters) {
  EXPECT_EQ(NameHash("Sysop"), NameHash("SYSOP"));
  // The hash of "abc" below comes to 0x6783 and starts from 0x61, so letters are folded to lower
  // case before they are hashed.
  EXPECT_EQ(NameHash(""), 0u);
  // h = ((('a'<<4)+'b')<<4)+'c' without overflow.
  EXPECT_EQ(NameHash("abc"), ((0x61u << 4) + 0x62u) * 16 + 0x63u);
  // Long names fold the high nibble back in and keep 31 bits.
  EXPECT_LE(NameHash(std::string(40, 'z')), 0x7FFFFFFFu);
}

TEST_F(SquishReading, PersonalSearchSkipsReceivedAndOtherNames) {
  // Attribute 4 is the received bit, which rules out message 1 though its name matches. Message 3
  // matches in spite of its capitals.
  Write(BuildBase({FrameSpec{.to = "Sysop", .attributes = 4}, FrameSpec{.to = "Other"}, FrameSpec{.to = "SYSOP"}}));
  auto area = Open();
  area->PersonalFirst(Text("sysop"), Text("nobody"));
  ASSERT_TRUE(area->PersonalFound());
  EXPECT_EQ(area->PersonalMsgNum(), 3);
  area->PersonalNext();
  EXPECT_FALSE(area->PersonalFound());
}

// A message to nobody hashes as an empty name does: the hash lets it through,
// and only the name rule keeps an empty name or alias from finding it.
TEST_F(SquishReading, PersonalSearchForAnEmptyNameFindsNoMessage) {
  Write(BuildBase({FrameSpec{.to = ""}, FrameSpec{.to = "Sysop"}, FrameSpec{.to = ""}}));
  auto area = Open();
  area->PersonalFirst(Text(""), Text(""));
  EXPECT_FALSE(area->PersonalFound());
  // The real name must find message 2, and the empty alias beside it must not make PersonalNext
  // stop at message 3.
  area->PersonalFirst(Text("sysop"), Text(""));
  ASSERT_TRUE(area->PersonalFound());
  EXPECT_EQ(area->PersonalMsgNum(), 2);
  area->PersonalNext();
  EXPECT_FALSE(area->PersonalFound());
}

TEST_F(SquishReading, LastReadValuesGrowTheFile) {
  // Three values of four bytes, for users 0 to 2. None of them is zero, so the 0 read for user 3
  // cannot come from a stored value.
  dir_.Put("base.sql", std::string(12, '\x05'));
  SquishArea area(ossmek::testing::TestBases());
  area.SetPath(Text(Base()));
  EXPECT_EQ(area.GetLastRead(3), 0);
  area.SetLastRead(3, 77);
  std::string sql = dir_.Get("base.sql");
  ASSERT_EQ(sql.size(), 16u);
  EXPECT_EQ(Get32(sql, 12), 77u);
  EXPECT_EQ(area.GetLastRead(3), 77);
  EXPECT_EQ(area.GetLastRead(-1), 0);
  // User 5 lies at byte 20, so the file grows from 16 to 24 bytes and the gap at byte 16, user 4,
  // has to read as 0.
  area.SetLastRead(5, 9);
  EXPECT_EQ(dir_.Get("base.sql").size(), 24u);
  EXPECT_EQ(area.GetLastRead(4), 0);
}

TEST_F(SquishReading, MessageCountOfAnUnreadableBaseIsZero) {
  SquishArea area(ossmek::testing::TestBases());
  area.SetPath(Text(Base()));
  EXPECT_EQ(area.MessageCount(), 0);
}

// What a change cut off leaves: a scan reads every whole message the index
// or the chain holds. Opening the base mends it, so that other Squish
// programs read it too; while changes are forbidden it writes nothing.
TEST_F(SquishReading, AnIndexAndACountThatDisagreeHideNoMessage) {
  Built b = BuildBase({FrameSpec{}, FrameSpec{}, FrameSpec{}});
  struct Case {
    // The header's message count, put at offset 4, and below it how many 12-byte index entries are
    // kept. With 3 and 2 the third message is left in the chain alone; with 100 the count promises
    // messages that do not exist.
    std::uint32_t count;
    std::size_t entries;
    int walked;
  } cases[] = {{3, 2, 3}, {2, 3, 3}, {100, 3, 3}, {3, 3, 3}};
  for (bool forbidden : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.count) + " " + std::to_string(c.entries) + (forbidden ? " forbidden" : ""));
      Built d = b;
      Put32(d.sqd, 4, c.count);
      d.sqi.resize(c.entries * 12);
      Write(d);
      ForbidChanges(forbidden);
      auto area = Open();
      int walked = 0;
      for (area->SeekFrom(1); area->Found(); area->SeekNext()) {
        area->ReadMessage();
        EXPECT_EQ(area->ReadError(), 0);
        ++walked;
      }
      EXPECT_EQ(area->CloseArea(), 0);
      // Lifted here so that the Write of the next round runs without the ban.
      ForbidChanges(false);
      EXPECT_EQ(walked, c.walked);
      if (forbidden) {
        // The scan above found all three messages, yet neither file may differ by a byte from what
        // was written.
        EXPECT_EQ(Sqd(), d.sqd);
        EXPECT_EQ(Sqi(), d.sqi);
      } else {
        ForeignBase mended = ReadForeign(Sqd(), Sqi());
        ExpectConsistent(mended);
        EXPECT_EQ(mended.chain.size(), 3u);
        EXPECT_EQ(Get32(Sqd(), 8), 3u);
      }
    }
  }
}

TEST_F(SquishReading, AnIndexOfMoreThan5200EntriesIsHeldInFull) {
  std::vector<FrameSpec> frames(6000, FrameSpec{.text = "x\r"});
  frames.back().subject = "the last one";
  Write(BuildBase(frames));
  auto area = Open();
  area->SeekFrom(6000);
  ASSERT_TRUE(area->Found());
  area->ReadMessage();
  EXPECT_EQ(area->GetSubject().str(), "the last one");
  // The save must keep the entries past 5200 as well: the index has to end up with 6001 entries,
  // the old 6000 and the new one.
  EXPECT_EQ(Save(*area, "new\r"), 0);
  EXPECT_EQ(area->GetMsgNum(), 6001);
  EXPECT_EQ(Sqi().size(), 6001u * 12);
}

TEST_F(SquishReading, DamagedFramesAreReportedAndGiveEmptyData) {
  Built good = BuildBase({FrameSpec{.subject = "first"}, FrameSpec{.subject = "second"}});
  // Where the second frame starts. From there the cases change the identifier at 0, the frame
  // length at 12, the message length at 16, the control length at 20 and the frame type at 24. In
  // the index, byte 12 is the offset in the second entry.
  std::uint32_t second = good.offsets[1];
  struct Case {
    const char* name;
    std::function<void(Built&)> damage;
    bool mended = false;  // what a power failure leaves of a save: the open drops the entry, the chain keeps the frame
  } cases[] = {
      {"offset past the end", [](Built& b) { Put32(b.sqi, 12, 1u << 30); }, true},
      {"offset inside the header", [](Built& b) { Put32(b.sqi, 12, 100); }},
      {"no frame identifier", [=](Built& b) { Put32(b.sqd, second, 0x12345678); }},
      {"a free frame", [=](Built& b) { Put16(b.sqd, second + 24, 1); }},
      {"message length below 238", [=](Built& b) { Put32(b.sqd, second + 16, 100); }},
      {"message length beyond the frame", [=](Built& b) { Put32(b.sqd, second + 16, 100000); }},
      {"control longer than the message", [=](Built& b) { Put32(b.sqd, second + 20, 5000); }},
      {"truncated data file", [=](Built& b) { b.sqd.resize(second + 100); }},
      {"lengths past the end of the file",
       [=](Built& b) { Put32(b.sqd, second + 12, 0x7FFFFFF0), Put32(b.sqd, second + 16, 0x7FFFFFF0); }},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that damage does not add up.
    Built b = good;
    c.damage(b);
    Write(b);
    auto area = Open();
    area->SeekFrom(1);
    area->ReadMessage();
    EXPECT_EQ(area->ReadError(), 0) << c.name;
    EXPECT_EQ(area->GetSubject().str(), "first");
    area->SeekNext();
    area->ReadMessage();
    if (c.mended) {
      EXPECT_EQ(area->ReadError(), 0) << c.name;
      EXPECT_EQ(area->GetSubject().str(), "second") << c.name;
      continue;
    }
    EXPECT_NE(area->ReadError(), 0) << c.name;
    // The first message was read just before, so empty values also show that nothing of it is
    // handed out as the damaged one's.
    EXPECT_EQ(area->GetSubject().str(), "") << c.name;
    EXPECT_TRUE(Lines(*area).empty()) << c.name;
  }
}

}  // namespace
}  // namespace ossmek::squishtest

namespace ossmek::squishtest {
namespace {

// The line algorithm written plainly over ReadChar and the text counter, to
// hold the driver's buffer-walking ReadLine to it.
struct PlainLineReader {
  // ReadLine moves this area's text position, so the driver's own ReadLine has to be tested on
  // another object. The message must be read and the text rewound beforehand.
  SquishArea& area;
  std::int32_t controlEnd = 0;  // the control information's length
  // Carries over from call to call, since it decides whether the next line drops a leading space.
  // It starts false, so a first line keeps its own.
  bool wrapped = false;

  std::string ReadLine(std::size_t max) {
    std::string line;
    bool done = false;
    // The line's length just after the last space kept, or 0 if there is none; resume is the text
    // position that belongs to it.
    std::size_t cut = 0;
    std::int32_t resume = 0;
    // Saved before the flag is set for this line. The flag then stays true unless a real end of
    // line clears it, so it is also true when the text runs out.
    bool previous = wrapped;
    wrapped = true;
    // A line begun in the control information ends where it does.
    const bool inControl = area.GetTextPos() <= controlEnd;
    // Ends the line at the end of the control information without reading, which leaves the text's
    // first character for the next line. An empty line does not trigger it, so the first call
    // reads a character. The value returned does not matter, as done stops the loop.
    auto next = [&] {
      if (inControl && !line.empty() && area.GetTextPos() == controlEnd + 1) {
        done = true;
        wrapped = false;
        return '\0';
      }
      return area.ReadChar();
    };
    char c = next();
    // The character in c has been read but not yet used. If the line is full or the text has
    // ended, it is not added to the line.
    while (!done && line.size() < max && !area.TextEnd()) {
      if (c == 0) {
        done = true;
        wrapped = false;
      } else if (c == 1) {
        if (line.empty()) {
          line += c;
        } else {
          // A control line begins here without a carriage return before it. Stepping back one lets
          // the next call start with this character.
          area.SetTextPos(area.GetTextPos() - 1);
          done = true;
          wrapped = false;
        }
      } else if (c == '\r') {
        done = true;
        wrapped = false;
      } else if (c == '\n' || c == '\x8D') {
      } else if (c == ' ') {
        // Drops one space at the start of a line that follows a wrapped one. Clearing previous
        // means a second space is kept.
        if (line.empty() && previous) {
          previous = false;
        } else {
          line += c;
          cut = line.size();
          resume = area.GetTextPos();
        }
      } else {
        line += c;
      }
      // Reading on after the end was found would swallow the first character of the next line.
      if (!done) c = next();
    }
    if (done || area.TextEnd()) return line;
    // The line is full and has no space to break at: it stays whole, and the one character read
    // beyond it is given back.
    if (cut == 0) {
      area.SetTextPos(area.GetTextPos() - 1);
      return line;
    }
    // For "Hello worl" at width 10, cut is 6: "Hello " is returned and the next call reads "worl"
    // again.
    area.SetTextPos(resume);
    return line.substr(0, cut);
  }
};

TEST_F(SquishReading, ReadLineFollowsTheCharacterByCharacterAlgorithm) {
  // A fixed seed gives the same sequence in every run, so the round and call printed with a
  // failure can be reached again.
  std::mt19937 random(7);
  // Mixes what ends, wraps or is skipped in a line with a word longer than any width used and with
  // bytes above 0x7F, which are negative where char is signed.
  const std::string pieces[] = {"a", "word", " ", "  ", "\r", "\n", "\x8D", std::string(1, '\0'), "\x01", "\x01PID: x",
                                std::string(40, 'z'), "\xE4\x8C\x8E\xFF\x7F!"};
  auto piece = [&] { return pieces[random() % std::size(pieces)]; };
  for (int round = 0; round < 300; ++round) {
    std::string control, text;
    for (unsigned i = random() % 4; i > 0; --i) control += piece();
    for (unsigned i = random() % 30; i > 0; --i) text += piece();
    Write(BuildBase({FrameSpec{.control = control, .text = text}}));
    auto fast = Open();
    auto plain = Open();
    fast->SeekFrom(1);
    fast->ReadMessage();
    fast->RewindText();
    plain->SeekFrom(1);
    plain->ReadMessage();
    plain->RewindText();
    PlainLineReader reference{*plain, static_cast<std::int32_t>(control.size())};
    // For short texts, forty calls go on past the end, so what both readers do there is compared
    // too.
    for (int call = 0; call < 40; ++call) {
      // From 1 to 30 and new for each call, so a line may start where one of another width was
      // cut.
      std::size_t max = 1 + random() % 30;
      std::string expected = reference.ReadLine(max);
      ASSERT_EQ(fast->ReadLine(static_cast<std::uint16_t>(max)).str(), expected) << round << "/" << call;
      ASSERT_EQ(fast->TextEnd(), plain->TextEnd()) << round << "/" << call;
      ASSERT_EQ(fast->LineWrapped(), reference.wrapped) << round << "/" << call << " " << ::testing::PrintToString(control) << ::testing::PrintToString(text) << max;
      // Equal lines are not enough: skipped characters leave no trace in them, and a position off
      // by one would show up calls later. ASSERT stops at the first difference, since the readers
      // are out of step from then on.
      ASSERT_EQ(fast->GetTextPos(), plain->GetTextPos()) << round << "/" << call;
    }
  }
}

}  // namespace
}  // namespace ossmek::squishtest
