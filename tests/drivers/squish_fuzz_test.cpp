// Damaged Squish bases walked, read, rewritten, deleted from and saved into:
// no crash, no hang, texts within their field sizes, and no byte written
// outside the base's three files.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "squish_fixture.h"
#include "support/copying_walk.h"
#include "support/test_bases.h"

namespace ossmek::squishtest {
namespace {

namespace fs = std::filesystem;

// Builds small random bases, damages their bytes and lets the driver loose on them, all steered by
// one seeded Dice per test. One test walks the base while changing and deleting messages, then
// saves through a second area and compares the directory with a snapshot taken before. The other
// has one area walk the base while a second copies into it. A damaged base may be refused and a
// change may fail; what counts is that every loop ends, texts keep their limits, and a save
// reported as done can be read.
constexpr int kRounds = 60;

class Dice {
 public:
  explicit Dice(std::uint32_t seed) : random_(seed) {}
  // Gives 0 to n - 1. n must not be 0, as n - 1 would wrap to the full 32-bit range, so callers
  // add 1 to a size or check it first.
  std::uint32_t Below(std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(random_); }
  bool Percent(std::uint32_t p) { return Below(100) < p; }

 private:
  std::mt19937 random_;
};

// Gives none to seven frames, so an empty base is among the cases.
std::vector<FrameSpec> SomeFrames(Dice& dice) {
  std::vector<FrameSpec> frames;
  std::uint32_t count = dice.Below(8);
  for (std::uint32_t i = 0; i < count; ++i) {
    FrameSpec f;
    f.free = dice.Percent(25);
    f.to = dice.Percent(50) ? "Sysop" : "All";
    f.attributes = dice.Below(0x20000);
    if (dice.Percent(40)) f.control = "\x01MSGID: 1:2/3 abc\x01PID: X" + std::string(1, '\0');
    // The literal is split after \x01 because the F of FMPT is a hex digit and would be read as
    // part of the escape.
    f.text = std::string(dice.Below(300), 'a') + "\r\x01" "FMPT 3\rtext";
    if (dice.Percent(60)) f.text += std::string(1, '\0');  // sometimes no closing NUL
    f.spare = dice.Below(3) * 40;
    frames.push_back(f);
  }
  return frames;
}

// The kinds of damage the driver must survive.
void Damage(Built& b, Dice& dice) {
  // Picks a wrong or misplaced offset for a link, an index entry or a header field. The frame
  // offsets are those of the undamaged base, so after a cut they may lie past the end too.
  auto anyOffset = [&]() -> std::uint32_t {
    switch (dice.Below(5)) {
      case 0: return 0;
      case 1: return dice.Below(256);  // inside the header
      case 2: return static_cast<std::uint32_t>(b.sqd.size()) + dice.Below(1000);  // past the end
      case 3: return b.offsets.empty() ? 256 : b.offsets[dice.Below(static_cast<std::uint32_t>(b.offsets.size()))];
      default: return dice.Below(static_cast<std::uint32_t>(b.sqd.size()) + 1);
    }
  };
  // Hits add up, and an earlier one may have cut the file. That is why the cases check the size
  // first: Put16 and Put32 would otherwise grow the file again.
  std::uint32_t hits = 1 + dice.Below(4);
  for (std::uint32_t i = 0; i < hits; ++i) {
    switch (dice.Below(11)) {
      case 0: b.sqd.resize(dice.Below(static_cast<std::uint32_t>(b.sqd.size()) + 1)); break;
      // May also grow the index by up to 12 zero bytes, which leaves a partial entry or a whole
      // one with offset and number 0.
      case 1: b.sqi.resize(dice.Below(static_cast<std::uint32_t>(b.sqi.size()) + 13)); break;
      case 2: if (b.sqd.size() >= 2) Put16(b.sqd, 0, dice.Percent(50) ? 0 : 357); break;
      case 3: if (b.sqi.size() >= 12) Put32(b.sqi, 12 * dice.Below(static_cast<std::uint32_t>(b.sqi.size() / 12)), anyOffset()); break;
      case 4:
        if (!b.offsets.empty() && b.sqd.size() > 300) {
          std::uint32_t at = b.offsets[dice.Below(static_cast<std::uint32_t>(b.offsets.size()))];
          // Hits the next link at 4 or the previous link at 8 of the frame.
          if (at + 12 <= b.sqd.size()) Put32(b.sqd, at + 4 + 4 * dice.Below(2), anyOffset());  // links, loops too
        }
        break;
      case 5:
        if (!b.offsets.empty()) {
          std::uint32_t at = b.offsets[dice.Below(static_cast<std::uint32_t>(b.offsets.size()))];
          // 238 is exactly the message header and 237 one byte short of it. 0xFFFFFFFF makes
          // 32-bit sums wrap: with 28 added it becomes 27. The value goes to the frame, message or
          // control length.
          std::uint32_t lengths[] = {0, 100, 237, 238, 100000, 0xFFFFFFFF};
          if (at + 24 <= b.sqd.size()) Put32(b.sqd, at + 12 + 4 * dice.Below(3), lengths[dice.Below(6)]);
        }
        break;
      // One of five neighbouring fields: first and last message frame, first and last free frame,
      // or the end of the frames.
      case 6: if (b.sqd.size() >= 124) Put32(b.sqd, 104 + 4 * dice.Below(5), anyOffset()); break;
      // Changes the count but not its twin at offset 8, so the two usually disagree.
      case 7: if (b.sqd.size() >= 8) Put32(b.sqd, 4, dice.Below(20)); break;
      case 8: if (b.sqd.size() >= 132) Put16(b.sqd, 130, static_cast<std::uint16_t>(dice.Below(70))); break;
      // The mask is never 0, so the chosen byte does change.
      case 9: if (!b.sqd.empty()) b.sqd[dice.Below(static_cast<std::uint32_t>(b.sqd.size()))] ^= static_cast<char>(1 + dice.Below(255)); break;
      default: if (b.sqd.size() >= 128) Put32(b.sqd, 124, dice.Below(4)); break;  // a small maximum: the purge runs
    }
  }
}

// Directories are listed with empty contents, so a new directory shows up as well as a new file.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    files[entry.path().lexically_relative(dir).string()] = entry.is_regular_file() ? testing::ReadBytes(entry.path()) : "";
  return files;
}

void ReadAndCheck(SquishArea& area) {
  area.ReadMessage();
  // The limits follow the message header: 36-byte name fields that keep room for a NUL, and a
  // subject that may fill all 72 bytes.
  EXPECT_LE(area.GetFrom().size(), 35u);
  EXPECT_LE(area.GetTo().size(), 35u);
  EXPECT_LE(area.GetSubject().size(), 72u);
  EXPECT_LE(area.GetDate().size(), 8u);
  EXPECT_LE(area.GetTime().size(), 8u);
  (void)area.GetOrig();
  (void)area.GetReplyTo();
  // A failed read must not show the subject of the message read before it.
  if (area.ReadError() != 0) {
    EXPECT_EQ(area.GetSubject().str(), "");
  }
  area.RewindText();
  int lines = 0;
  // The cap turns a text that never ends into a failed check instead of a hang.
  for (area.ReadLine(250); !area.TextEnd() && lines < 100000; area.ReadLine(250)) ++lines;
  EXPECT_LT(lines, 100000);
}

class SquishFuzz : public SquishTest, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(SquishFuzz, DamagedBasesNeverCrashOrWriteOutsideTheirFiles) {
  Dice dice(GetParam());
  dir_.Put("bystander.txt", "not part of the base");
  for (int round = 0; round < kRounds; ++round) {
    Built b = BuildBase(SomeFrames(dice), dice.Below(6), dice.Below(3));
    Damage(b, dice);
    Write(b);
    std::map<std::string, std::string> before = Snapshot(dir_.path());
    {
      SquishArea area(ossmek::testing::TestBases());
      area.SetPath(Text(Base()));
      if (area.OpenArea() == 0) {
        int visited = 0;
        // Seven frames and four hits that each add at most one index entry leave eleven entries,
        // so 100 visits mean the walk is going round.
        for (area.SeekFrom(1); area.Found() && visited < 100; area.SeekNext(), ++visited) {
          ReadAndCheck(area);
          switch (dice.Below(4)) {
            case 0: area.Set(Flag::Crash, !area.Has(Flag::Crash)); (void)area.UpdateMessage(); break;
            case 1: (void)area.DeleteMessage(); break;
            default: break;
          }
        }
        EXPECT_LT(visited, 100);
        // The first area is still open here, so the saves meet a base that another area has walked
        // and perhaps changed.
        SquishArea writer(ossmek::testing::TestBases());
        writer.SetPath(Text(Base()));
        if (writer.OpenArea() == 0) {
          for (int i = 0; i < 3; ++i) {
            writer.NewMessage();
            writer.SetTo(Text("Sysop"));
            writer.WriteLine(Text(std::string(dice.Below(400), 'b')));
            // A refused save is accepted on a damaged base; only one reported as done is held to
            // its word.
            if (writer.SaveNew() == 0) {
              // A stored message reads back.
              writer.SeekFrom(writer.GetMsgNum());
              writer.ReadMessage();
              EXPECT_EQ(writer.ReadError(), 0) << "round " << round;
              EXPECT_EQ(writer.GetTo().str(), "Sysop");
            }
          }
          (void)writer.CloseArea();
        }
        (void)area.CloseArea();
      }
    }
    // Taken after both areas are gone, so anything written while closing them is compared too.
    std::map<std::string, std::string> after = Snapshot(dir_.path());
    for (const auto& [name, bytes] : after) {
      if (name == "base.sqd" || name == "base.sqi" || name == "base.sql") continue;
      ASSERT_TRUE(before.count(name)) << "new file " << name;
      EXPECT_EQ(before[name], bytes) << name;
    }
    // Write would leave the old base.sql in place, and the next round must not start with it.
    for (const char* name : {"base.sqd", "base.sqi", "base.sql"}) fs::remove(dir_ / name);
  }
}

// What found a scan that never ended: rules that FORWARD into the scanned base itself.
TEST_P(SquishFuzz, AWalkCopyingIntoTheDamagedBaseItselfEnds) {
  Dice dice(GetParam());
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Built b = BuildBase(SomeFrames(dice), 0, dice.Below(3));
    Damage(b, dice);
    // A repeated or zero number, which the other damage rarely makes.
    if (b.sqi.size() >= 24 && dice.Percent(50))
      Put32(b.sqi, 12 * dice.Below(static_cast<std::uint32_t>(b.sqi.size() / 12)) + 4, dice.Percent(50) ? 0 : Get32(b.sqi, 4));
    Write(b);
    {
      // Two area objects on one base: one walks it while the other saves, so the base can grow
      // under the walk.
      SquishArea area(ossmek::testing::TestBases()), writer(ossmek::testing::TestBases());
      area.SetPath(Text(Base()));
      writer.SetPath(Text(Base()));
      if (area.OpenArea() == 0 && writer.OpenArea() == 0) testing::WalkCopyingIntoItself(area, writer);
      (void)writer.CloseArea();
      (void)area.CloseArea();
    }
    for (const char* name : {"base.sqd", "base.sqi", "base.sql"}) fs::remove(dir_ / name);
  }
}

// Each seed runs 60 rounds in both tests, so the six make 720 damaged bases.
INSTANTIATE_TEST_SUITE_P(Seeds, SquishFuzz, ::testing::Values(1u, 2u, 3u, 42u, 1998u, 31337u));

}  // namespace
}  // namespace ossmek::squishtest
