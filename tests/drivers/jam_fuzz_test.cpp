// Damaged JAM bases walked, read, rewritten, deleted from and saved into with
// fixed seeds: truncated files, short header files, offsets and lengths past
// the ends, subfield lengths that run past the header, an index longer than
// the headers, random bytes. No crash, no hang, texts within their sizes, and
// nothing written outside the base's four files.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "drivers/jam/jam_area.h"
#include "jam_fixture.h"
#include "support/copying_walk.h"
#include "support/test_bases.h"

namespace ossmek {
namespace {

namespace fs = std::filesystem;
using jamtest::BuildBase;
using jamtest::MessageSpec;
using jamtest::Sub;
using testing::ScratchDir;

// Both tests run this many seeds; the second adds 1000 to each, so it works on seeds 1001 to 1060
// and meets other bases than the first.
constexpr int kRounds = 60;

// Each choice of a round is drawn from this one generator, so the order of the draws is part of
// the test case: a draw added, removed or moved changes everything that follows it under the same
// seed.
class Dice {
 public:
  explicit Dice(std::uint32_t seed) : random_(seed) {}
  // Needs n of 1 or more: for 0 the upper bound n - 1 would wrap to 0xFFFFFFFF. Callers with a
  // file size test for an empty file first.
  std::uint32_t Below(std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(random_); }
  bool Percent(int p) { return Below(100) < static_cast<std::uint32_t>(p); }
  std::string Random(std::size_t n) {
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>(Below(256));
    return out;
  }
  // Half the draws take one of the twelve edge values, the rest any 32 bits. 75 and 76 lie around
  // the length of the fixed header, 1023 and 1024 around that of the information block. Below(12)
  // has to follow the size of the table.
  std::uint32_t Wild() {
    const std::uint32_t values[] = {0,    1,     75,         76,         1023,       1024,
                                    4000, 65535, 0x7FFFFFFF, 0x80000000, 0xFFFFFFF0, 0xFFFFFFFF};
    return Percent(50) ? values[Below(12)] : static_cast<std::uint32_t>(random_());
  }

 private:
  std::mt19937 random_;
};

MessageSpec RandomMessage(Dice& dice) {
  MessageSpec m;
  const std::uint16_t ids[] = {0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 2000, 2001, 2002, 2003, 2004, 0xFFFF};
  for (std::uint32_t i = 0, n = dice.Below(8); i < n; ++i)
    m.subfields.push_back(Sub{ids[dice.Below(16)], dice.Percent(30) ? dice.Random(dice.Below(400)) : "2:280/5.1"});
  m.text = dice.Percent(20) ? dice.Random(dice.Below(9000)) : "Line one\rLine two\r";
  m.attribute = dice.Percent(30) ? dice.Wild() : 0;
  m.dateWritten = dice.Wild();
  m.signature = !dice.Percent(10);
  m.emptyIndex = dice.Percent(10);
  // Each of these three overrides hits about 15 messages in 100, so some 61 in 100 (0.85 cubed)
  // keep all three values in order and lead the reader past its first checks.
  if (dice.Percent(15)) m.statedSubfieldLength = dice.Wild();
  if (dice.Percent(15)) m.textOffset = dice.Wild();
  if (dice.Percent(15)) m.textLength = dice.Wild();
  return m;
}

// Makes zero to three changes, each on the result of the one before, so a file can be emptied and
// then grow again. About a quarter of the bases come through unchanged.
void Damage(Dice& dice, jamtest::BaseFiles& f) {
  std::string* files[] = {&f.jhr, &f.jdt, &f.jdx, &f.jlr};
  for (std::uint32_t i = 0, n = dice.Below(4); i < n; ++i) {
    std::string& file = *files[dice.Below(4)];
    switch (dice.Below(4)) {
      // Below(size) is at most size - 1, so a file that is not empty loses at least one byte and
      // may lose all of them.
      case 0: file.resize(file.empty() ? 0 : dice.Below(static_cast<std::uint32_t>(file.size()))); break;
      case 1:
        for (int k = 0; k < 8 && !file.empty(); ++k)
          file[dice.Below(static_cast<std::uint32_t>(file.size()))] = static_cast<char>(dice.Below(256));
        break;
      case 2: file += dice.Random(dice.Below(40)); break;
      default:
        // Index records past the headers.
        const std::uint32_t past = static_cast<std::uint32_t>(f.jhr.size()) + dice.Below(100);
        // Appends one whole index record, a CRC and then an offset, whichever file was drawn
        // above. The offset is in half the cases 0 to 99 bytes past the present end of the
        // headers.
        f.jdx += jamtest::U32(dice.Wild()) + jamtest::U32(dice.Percent(50) ? past : dice.Wild());
        break;
    }
  }
}

std::set<std::string> Names(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

TEST(JamFuzz, DamagedBasesAreReadAndChangedSafely) {
  for (int seed = 1; seed <= kRounds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Dice dice(static_cast<std::uint32_t>(seed));
    ScratchDir dir;
    std::vector<MessageSpec> messages;
    for (std::uint32_t i = 0, n = 1 + dice.Below(8); i < n; ++i) messages.push_back(RandomMessage(dice));
    jamtest::BaseFiles files = BuildBase(messages, dice.Percent(20) ? dice.Wild() : 1);
    Damage(dice, files);
    jamtest::WriteBase(dir.path() / "b", files);
    const std::set<std::string> before = Names(dir.path());

    // The second pass opens what the first one left behind, so the area also has to cope with its
    // own changes to a damaged base.
    for (int pass = 0; pass < 2; ++pass) {
      JamArea area(ossmek::testing::TestBases());
      area.SetPath(Text(dir / "b"));
      if (area.OpenArea() != 0) break;
      int visited = 0;
      // The cap turns an endless walk into a failed check. At most 8 built records, 117 appended
      // bytes and one save give 23 index records, far below 100.
      for (area.SeekFrom(1); area.Found() && visited < 100; area.SeekNext(), ++visited) {
        area.ReadMessage();
        EXPECT_LE(area.GetFrom().size(), 65u);
        EXPECT_LE(area.GetTo().size(), 65u);
        EXPECT_LE(area.GetSubject().size(), 100u);
        area.RewindText();
        int lines = 0;
        for (area.ReadLine(250); !area.TextEnd() && lines < 100000; area.ReadLine(250)) ++lines;
        EXPECT_LT(lines, 100000);
        // The changes are made in the middle of the walk, so SeekNext has to go on from a message
        // just rewritten or deleted.
        if (dice.Percent(40)) {
          area.Set(Flag::Crash, !area.Has(Flag::Crash));
          (void)area.UpdateMessage();  // damaged bases may refuse
        }
        if (dice.Percent(30)) (void)area.DeleteMessage();
      }
      EXPECT_LT(visited, 100);
      for (area.PersonalFirst("Sysop", "2:280/5.1"); area.PersonalFound(); area.PersonalNext()) area.ReadMessage();
      area.GetLastRead(1);
      area.SetLastRead(static_cast<std::int32_t>(dice.Below(5)), 7);
      area.SetAreaKind(MailKind::Echomail);
      area.NewMessage();
      area.SetFrom("Fuzz");
      area.SetTo("Sysop");
      area.WriteKludge("\x01MSGID: 2:280/5 1");
      area.WriteLine(Text(dice.Random(200)));
      (void)area.SaveNew();
      (void)area.CloseArea();
    }
    // Stands after the passes, so a base that refused to open and left the loop by the break is
    // compared too.
    EXPECT_EQ(Names(dir.path()), before);
  }
}

// What found a scan that never ended: rules that FORWARD into the scanned base itself.
TEST(JamFuzz, AWalkCopyingIntoTheDamagedBaseItselfEnds) {
  for (int seed = 1; seed <= kRounds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Dice dice(static_cast<std::uint32_t>(seed) + 1000);
    ScratchDir dir;
    std::vector<MessageSpec> messages;
    for (std::uint32_t i = 0, n = 1 + dice.Below(8); i < n; ++i) messages.push_back(RandomMessage(dice));
    jamtest::BaseFiles files = BuildBase(messages, dice.Percent(20) ? dice.Wild() : 1);
    Damage(dice, files);
    jamtest::WriteBase(dir.path() / "b", files);
    // Two objects on the same files: one walks while the other appends, so the end of the index
    // can move away from the walk.
    JamArea area(ossmek::testing::TestBases()), writer(ossmek::testing::TestBases());
    area.SetPath(Text(dir / "b"));
    writer.SetPath(Text(dir / "b"));
    if (area.OpenArea() == 0 && writer.OpenArea() == 0) testing::WalkCopyingIntoItself(area, writer);
    (void)writer.CloseArea();
    (void)area.CloseArea();
  }
}

}  // namespace
}  // namespace ossmek
