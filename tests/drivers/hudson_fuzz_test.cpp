// Damaged Hudson bases walked, read, written back, deleted from and saved
// into with fixed seeds: no crash, no endless walk, fields within their
// sizes, a base whose files agreed still agrees afterwards, and nothing
// written but the base's files, the export lists and the last-read file.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "drivers/file_helpers.h"
#include "hudson_fixture.h"
#include "support/copying_walk.h"
#include "support/test_bases.h"

namespace ossmek {
namespace {

namespace fs = std::filesystem;
using hudsontest::BoardPath;
using hudsontest::StoredMsg;
using hudsontest::WriteBase;
using testing::ScratchDir;

// Builds small message bases from seeded random data, spoils their files and drives the driver
// over them. RandomMessages draws the records, WriteBase lays them out, Damage alters the files on
// disk, and the tests then walk, change and save through an open area. One Random is passed by
// reference through a round, so adding, dropping or reordering a draw changes what comes later in
// that round. An operation may be refused; what counts is that loops end, fields stay in bounds
// and agreeing files go on agreeing.
constexpr int kRounds = 60;
const char* const kFiles[] = {"msginfo.bbs", "msghdr.bbs", "msgidx.bbs", "msgtoidx.bbs", "msgtxt.bbs"};
// Names are compared with case, so a second MSGHDR.BBS created beside msghdr.bbs would fail the
// test.
const std::set<std::string> kAllowed = {"msginfo.bbs", "msghdr.bbs",   "msgidx.bbs",  "msgtoidx.bbs",
                                        "msgtxt.bbs",  "echomail.bbs", "netmail.bbs", "lastread.bbs"};

class Random {
 public:
  explicit Random(std::uint32_t seed) : engine_(seed) {}
  // The range includes both ends, 0 and n - 1, so n must be at least 1; callers with a possibly
  // empty container have to check first.
  int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(engine_); }
  bool Percent(int p) { return Below(100) < p; }
  std::string Bytes(std::size_t n) {
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>(Below(256));
    return out;
  }

 private:
  std::mt19937 engine_;
};

// Lengths stay within what the record can hold, because Counted would let a longer text grow its
// field and shift the rest of the header. Wrong lengths are left to Damage.
std::vector<StoredMsg> RandomMessages(Random& random) {
  std::vector<StoredMsg> messages;
  // Gives 0 to 11 messages, so bases without a message are covered too.
  int count = random.Below(12);
  for (int i = 0; i < count; ++i) {
    StoredMsg m;
    // The random tenth can bring number 0, duplicates and numbers out of order.
    m.number = static_cast<std::uint16_t>(random.Percent(10) ? random.Below(65536) : i + 1);
    m.board = static_cast<std::uint8_t>(random.Percent(10) ? random.Below(256) : 1 + random.Below(3));
    // At most 35 characters: the 36-byte field spends one byte on the length.
    m.to = random.Percent(30) ? "Sysop" : random.Bytes(static_cast<std::size_t>(random.Below(36)));
    m.from = random.Bytes(static_cast<std::size_t>(random.Below(36)));
    m.subject = random.Bytes(static_cast<std::size_t>(random.Below(73)));
    // Any bit may be set, including 0x01, which makes WriteBase leave the message out of its
    // totals and write a deleted marker as the addressee.
    m.msgAttr = static_cast<std::uint8_t>(random.Below(256));
    m.netAttr = static_cast<std::uint8_t>(random.Below(256));
    // About a quarter run up to 1999 bytes, which takes 8 text records; the others need at most 2.
    m.text = random.Bytes(static_cast<std::size_t>(random.Below(4) == 0 ? random.Below(2000) : random.Below(300)));
    // Eleven messages of 8 records make 88 at most, so nearly all of these starts lie past the end
    // of the text file.
    if (random.Percent(10)) m.startBlock = random.Below(65536);
    if (random.Percent(10)) m.numBlocks = random.Below(65536);
    // Only the index says deleted here; the header keeps its number and attributes.
    if (random.Percent(5)) m.indexNumber = 65535;
    // 0 and 201 are the nearest values outside the valid boards 1 to 200.
    if (random.Percent(5)) m.indexBoard = random.Percent(50) ? 0 : 201;
    messages.push_back(m);
  }
  return messages;
}

void Damage(const ScratchDir& dir, Random& random) {
  // With 0, 1 or 2 damages, some rounds keep the files just as WriteBase left them.
  int damages = random.Below(3);
  for (int d = 0; d < damages; ++d) {
    const char* name = kFiles[random.Below(5)];
    std::string bytes = dir.Get(name);
    switch (random.Below(5)) {
      case 0:  // flip bytes
        // The check for empty bytes keeps Below from being called with 0.
        for (int i = 0; i < 8 && !bytes.empty(); ++i)
          bytes[static_cast<std::size_t>(random.Below(static_cast<int>(bytes.size())))] =
              static_cast<char>(random.Below(256));
        break;
      case 1:  // torn tail
        // Capping the cut at the file size stops the unsigned subtraction from wrapping: a 10-byte
        // file with a cut of 39 ends up empty.
        bytes.resize(bytes.size() - std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(random.Below(40))));
        break;
      case 2:  // garbage appended
        bytes += random.Bytes(static_cast<std::size_t>(random.Below(300)));
        break;
      case 3:  // string length bytes beyond their fields
        // A header record is 187 bytes; time, date, to, from and subject start at 27, 33, 42, 78
        // and 114, each with its length byte.
        if (std::string(name) == "msghdr.bbs")
          for (std::size_t r = 0; r + 187 <= bytes.size(); r += 187)
            for (std::size_t at : {27u, 33u, 42u, 78u, 114u}) bytes[r + at] = static_cast<char>(0xFF);
        break;
      default:
        fs::remove(dir / name);
        // The continue belongs to the for loop and skips the Put below, which would bring the
        // removed file back.
        continue;
    }
    dir.Put(name, bytes);
  }
}

void Exercise(HudsonArea& area, Random& random) {
  int steps = 0;
  // SeekPrev below can send the walk back over a message, so the cap leaves room for repeats while
  // still stopping an endless walk.
  for (area.SeekFrom(static_cast<std::int32_t>(random.Below(3))); area.Found() && steps < 100; area.SeekNext(), ++steps) {
    area.ReadMessage();
    // Each limit is the field size less its length byte: 36, 73, 9 and 6 give 35, 72, 8 and 5.
    EXPECT_LE(area.GetFrom().size(), 35u);
    EXPECT_LE(area.GetTo().size(), 35u);
    EXPECT_LE(area.GetSubject().size(), 72u);
    EXPECT_LE(area.GetDate().size(), 8u);
    EXPECT_LE(area.GetTime().size(), 5u);
    area.GetOrig();
    area.RewindText();
    std::size_t lines = 0;
    // TextEnd is asked after each read, so the first ReadLine has to come before the first test.
    for (area.ReadLine(250); !area.TextEnd() && lines < 300000; area.ReadLine(250)) ++lines;
    EXPECT_LT(lines, 300000u);
    if (random.Percent(30)) {
      area.Set(Flag::Crash, random.Percent(50));
      area.Set(Flag::Received, random.Percent(50));
      (void)area.UpdateMessage();  // a damaged base may refuse
    }
    if (random.Percent(20)) (void)area.DeleteMessage();
    if (random.Percent(10)) area.SeekPrev();
  }
  EXPECT_LT(steps, 100) << "a walk must end";
  // The count runs on from the walk: after 10 steps the search has 190 left.
  for (area.PersonalFirst(Text("Sysop"), Text("")); area.PersonalFound() && steps < 200; area.PersonalNext()) ++steps;
  area.SetAreaKind(static_cast<MailKind>(random.Below(3)));
  area.NewMessage();
  area.Set(Flag::Echoed, random.Percent(70));
  // 40 bytes are more than the 35 an addressee field holds, so saving has to cope with a name that
  // does not fit.
  area.SetTo(Text(random.Bytes(40)));
  area.WriteText(Text(random.Bytes(200)));
  (void)area.SaveNew();
  // Values up to 69999 go beyond what a 16-bit number can hold.
  area.SetLastRead(random.Below(3), random.Below(70000));
  area.GetLastRead(random.Below(3));
  area.MessageCount();
}

TEST(HudsonFuzz, DamagedBasesNeverCrashOrSpreadDamage) {
  int opened = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Each round has its own seed, so a failing round can be repeated without running those before
    // it.
    Random random(0x48554453u + static_cast<std::uint32_t>(round));
    ScratchDir dir;
    WriteBase(dir, RandomMessages(random));
    Damage(dir, random);
    // The probe stays outside the inner block, so its second check runs after the exercised area
    // has been closed and destroyed.
    HudsonArea probe(ossmek::testing::TestBases());
    probe.SetPath(BoardPath(1, dir.str()));
    const bool agreedBefore = probe.CheckBase() == 0;
    {
      HudsonArea area(ossmek::testing::TestBases());
      // One round in ten picks from 0 to 299, which includes boards that OpenArea must refuse.
      area.SetPath(BoardPath(random.Percent(90) ? 1 + random.Below(3) : random.Below(300), dir.str()));
      if (area.OpenArea() == 0) {
        ++opened;
        Exercise(area, random);
        (void)area.CloseArea();
      }
    }
    // A base already out of step proves nothing here, so only those that agreed after the damage
    // are held to it.
    if (agreedBefore) {
      EXPECT_EQ(probe.CheckBase(), 0) << "a base that agreed must still agree";
    }
    for (const auto& entry : fs::directory_iterator(dir.path()))
      EXPECT_TRUE(kAllowed.count(entry.path().filename().string())) << entry.path().filename();
  }
  // The seeds must reach the reading and writing code, not only the refusals.
  EXPECT_GT(opened, kRounds / 3);
}

// What found a scan that never ended: rules that FORWARD into the scanned board itself.
TEST(HudsonFuzz, AWalkCopyingIntoTheDamagedBaseItselfEnds) {
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Random random(0x434F5059u + static_cast<std::uint32_t>(round));
    ScratchDir dir;
    WriteBase(dir, RandomMessages(random));
    Damage(dir, random);
    // Two areas on the same board: one walks while the other appends to the very files being
    // walked.
    HudsonArea area(ossmek::testing::TestBases()), writer(ossmek::testing::TestBases());
    const int board = 1 + static_cast<int>(random.Below(3));
    area.SetPath(BoardPath(board, dir.str()));
    writer.SetPath(BoardPath(board, dir.str()));
    if (area.OpenArea() == 0 && writer.OpenArea() == 0) testing::WalkCopyingIntoItself(area, writer);
    (void)writer.CloseArea();
    (void)area.CloseArea();
  }
}

}  // namespace
}  // namespace ossmek
