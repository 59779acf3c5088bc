// The nodelist: what the St. Louis reader takes from a list, and the index
// built from it, probed in place and kept as bytes.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "area/nodelist_index.h"
#include "area/nodelist_reader.h"
#include "support/nodelist_generator.h"

namespace ossmek {
namespace {

// The enum's number is the index into the words, so they must stand in the order of NodeStatus. A
// status added there needs its word at the same position here, or the expected texts go wrong.
std::string StatusWord(NodeStatus status) {
  constexpr const char* kWords[] = {"node", "zone", "region", "host", "hub", "pvt", "hold", "down", "point"};
  return kWords[static_cast<int>(status)];
}

// Writes one line per entry in reading order, so a single string comparison covers address,
// status, name and order. The count of bad lines is added only when there are some, which means
// that a case without it also demands that no line was refused.
std::string Describe(const NodelistReading& reading) {
  std::string text;
  for (const NodelistEntry& e : reading.entries)
    text += FormatAddress(e.address).str() + " " + StatusWord(e.status) + " [" + e.sysop.str() + "]\n";
  if (reading.badLines > 0)
    text += "bad " + std::to_string(reading.badLines) + " from " + std::to_string(reading.firstBadLine) + "\n";
  return text;
}

struct ReaderCase {
  const char* name;
  const char* list;
  const char* expected;
};

TEST(NodelistReader, StLouisLines) {
  // Addresses depend on the lines before them. Zone,2 starts net 2, so node 1 is 2:2/1; Region,20
  // and then Host,201 replace the net; Hub,100 does not, so the node after it is 2:201/128. A Boss
  // line does the same for points and yields no entry itself.
  const ReaderCase cases[] = {
      {"zone, region, host, hub and nodes",
       ";A header\r\nZone,2,Europe,Here,Zone_Two,-Unpublished-,300\r\n,1,Z2_Node,Here,Ann_Smith,1,300,CM\r\n"
       "Region,20,Sweden,Here,Reg_Coord,1,300\r\n,5,R20_Node,Here,Bo_X,1,300\r\n"
       "Host,201,Lund,Here,Host_Lund,1,300\r\nHub,100,Hub,Here,Hub_Sysop,1,300\r\n,128,Node,Here,Nils_Olsson,1,300\r\n",
       "2:2/0 zone [Zone Two]\n2:2/1 node [Ann Smith]\n2:20/0 region [Reg Coord]\n2:20/5 node [Bo X]\n"
       "2:201/0 host [Host Lund]\n2:201/100 hub [Hub Sysop]\n2:201/128 node [Nils Olsson]\n"},
      {"Pvt, Hold and Down, keywords in any case",
       "Zone,1,NA,Here,Z,1,300\nPvt,2,P,Here,P_Sysop,-Unpublished-,300\nhold,3,H,Here,H_Sysop,1,300\n"
       "DOWN,4,D,Here,D_Sysop,1,300\n",
       "1:1/0 zone [Z]\n1:1/2 pvt [P Sysop]\n1:1/3 hold [H Sysop]\n1:1/4 down [D Sysop]\n"},
      {"comments, blank lines, LF and CR line ends, ^Z ends the list",
       ";S comment\n\nZone,3,Z3,Here,Z3_Sysop,1,300\r,7,N,Here,Seven,1,300\r\n\x1A,8,After,Here,Nobody,1,300\r\n",
       "3:3/0 zone [Z3 Sysop]\n3:3/7 node [Seven]\n"},
      {"a point list in the Boss format",
       "Boss,2:5020/960\r\n,1,Point_One,Here,Pat_One,1,300\r\nPoint,2,Point_Two,Here,Pat_Two,1,300\r\n"
       "Boss,2:5020/1042\r\nDown,3,P,Here,Down_Point,1,300\r\n",
       "2:5020/960.1 point [Pat One]\n2:5020/960.2 point [Pat Two]\n2:5020/1042.3 down [Down Point]\n"},
      {"Point lines after their node",
       "Zone,2,Z,Here,Z,1,300\r\nHost,5020,Moscow,Here,H,1,300\r\n,960,N,Here,Boss_Sysop,1,300\r\nPoint,1,P,Here,Pt,1,300\r\n",
       "2:2/0 zone [Z]\n2:5020/0 host [H]\n2:5020/960 node [Boss Sysop]\n2:5020/960.1 point [Pt]\n"},
      {"lines that are no entry",
       ",1,Before_Zone,Here,X,1,300\r\nZone,2,Z,Here,Z,1,300\r\nNode,3,Unknown_Keyword,Here,X,1,300\r\n"
       ",x4,Bad_Number,Here,X,1,300\r\n,70000,Too_Big,Here,X,1,300\r\nBoss,5020/960\r\n,5,Short\r\nnothing\r\n",
       "2:2/0 zone [Z]\n2:2/5 node []\nbad 6 from 1\n"},
      {"control characters in the sysop field become blanks",
       "Zone,2,Z,Here,Evil\x1b[2J_Name\x07,1,300\r\n", "2:2/0 zone [Evil [2J Name ]\n"},
  };
  // In the case with bad lines, the 1st, 3rd, 4th, 5th, 6th and 8th line of the list are refused,
  // hence "bad 6 from 1". The refused Boss line leaves the zone in force, so the short line after
  // it still becomes 2:2/5, with an empty sysop.
  for (const ReaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Describe(ReadStLouisNodelist(c.list)), c.expected);
  }
}

TEST(NodelistReader, ReadsAGeneratedListAsItWasMeant) {
  const testing::GeneratedNodelist list = testing::GenerateNodelist(5000);
  const NodelistReading reading = ReadStLouisNodelist(list.bytes);
  EXPECT_EQ(reading.badLines, 0u);
  // The loop uses one index for both lists, so unequal sizes must end the test before it reads
  // past the shorter one.
  ASSERT_EQ(reading.entries.size(), list.entries.size());
  for (std::size_t i = 0; i < list.entries.size(); ++i) {
    EXPECT_EQ(reading.entries[i].address, list.entries[i].address) << i;
    EXPECT_EQ(reading.entries[i].status, list.entries[i].status) << i;
    EXPECT_EQ(reading.entries[i].sysop, list.entries[i].sysop) << i;
  }
}

const NodelistSource kSource{"/fido/nodelist.001", 1234, 5678};

TEST(NodelistIndex, FindsEveryEntryOfALargeListAndNothingElse) {
  const testing::GeneratedNodelist list = testing::GenerateNodelist(40000);
  const NodelistIndex index = NodelistIndex::Build(list.entries, kSource);
  // The counts agree only while the generator gives no address twice, because the index keeps one
  // entry per address.
  EXPECT_EQ(index.EntryCount(), list.entries.size());
  for (const NodelistEntry& entry : list.entries) {
    const auto found = index.Find(entry.address);
    ASSERT_TRUE(found) << FormatAddress(entry.address).str();
    EXPECT_EQ(found->status, entry.status);
    EXPECT_EQ(found->sysop, entry.sysop.view());
  }
  // These addresses must be missing from the generated list, so a change to the generator has to
  // keep them free. The all-zero address counts as absent like the others.
  for (const FtnAddress absent : {FtnAddress{1, 1000, 41, 0}, FtnAddress{1, 1000, 1, 1}, FtnAddress{99, 1, 1, 0},
                                  FtnAddress{0, 0, 0, 0}})
    EXPECT_FALSE(index.Find(absent)) << FormatAddress(absent).str();
}

TEST(NodelistIndex, TheFirstEntryOfAnAddressCounts) {
  // The later entry is dropped whole, not merged, so the order in which entries are handed to
  // Build decides the result.
  const NodelistIndex index = NodelistIndex::Build(
      {{{2, 5020, 960, 0}, NodeStatus::Node, "First"}, {{2, 5020, 960, 0}, NodeStatus::Down, "Second"}}, kSource);
  EXPECT_EQ(index.EntryCount(), 1u);
  EXPECT_EQ(index.Find({2, 5020, 960, 0})->sysop, "First");
}

TEST(NodelistIndex, KeptBytesGiveTheSameIndexAndAnyDamageGivesNone) {
  const testing::GeneratedNodelist list = testing::GenerateNodelist(300);
  const NodelistIndex index = NodelistIndex::Build(list.entries, kSource);
  // FromBytes gives an empty result for bytes it refuses, so the assertion has to come before the
  // uses of kept.
  auto kept = NodelistIndex::FromBytes(index.Bytes());
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->Source(), kSource);
  EXPECT_EQ(kept->EntryCount(), index.EntryCount());
  EXPECT_EQ(kept->Find(list.entries[17].address)->sysop, list.entries[17].sysop.view());

  const std::string& bytes = index.Bytes();
  EXPECT_FALSE(NodelistIndex::FromBytes(""));
  // One byte too few and one too many are both refused: the length has to fit exactly.
  EXPECT_FALSE(NodelistIndex::FromBytes(bytes.substr(0, bytes.size() - 1)));
  EXPECT_FALSE(NodelistIndex::FromBytes(bytes + "x"));
  // The offsets run from the first byte to the last, and the index must be longer than 60 bytes
  // for the fixed ones to exist.
  for (std::size_t at : {std::size_t{0}, std::size_t{8}, std::size_t{16}, std::size_t{45}, std::size_t{60},
                         bytes.size() / 2, bytes.size() - 1}) {
    std::string damaged = bytes;
    // Flipping a bit changes the byte whatever it held; writing a fixed value could leave it as it
    // was and damage nothing.
    damaged[at] = static_cast<char>(damaged[at] ^ 0x40);
    EXPECT_FALSE(NodelistIndex::FromBytes(damaged)) << "byte " << at;
  }
}

TEST(NodelistSet, ListedAndNotDownAPointByItsBossAndTheSysopOfExactlyTheAddress) {
  // The order of Add matters: 2:5020/961 is Down in the first list and a plain node in the second,
  // and the first answer stands. The second list only adds what the first lacks, such as
  // 2:5020/999.
  NodelistSet lists;
  lists.Add(std::make_shared<const NodelistIndex>(NodelistIndex::Build(
      {{{2, 5020, 960, 0}, NodeStatus::Node, "Boss Sysop"},
       {{2, 5020, 961, 0}, NodeStatus::Down, "Gone Sysop"},
       {{2, 5020, 962, 0}, NodeStatus::Hold, "Held Sysop"},
       {{2, 5020, 963, 0}, NodeStatus::Pvt, "Private Sysop"}},
      kSource)));
  lists.Add(std::make_shared<const NodelistIndex>(NodelistIndex::Build(
      {{{2, 5020, 960, 1}, NodeStatus::Point, "Point Sysop"}, {{2, 5020, 961, 0}, NodeStatus::Node, "Other List"},
       {{2, 5020, 999, 0}, NodeStatus::Node, "Second List"}},
      kSource)));
  // An unlisted point follows its boss: 960.7 is up because 960 is, and 961.3 is not because 961
  // is down. Neither gets a sysop, since a boss's name is not lent to its points. Hold and Pvt
  // count as up.
  const struct {
    FtnAddress address;
    bool listedUp;
    const char* sysop;  // null: none
  } cases[] = {
      {{2, 5020, 960, 0}, true, "Boss Sysop"},   {{2, 5020, 960, 1}, true, "Point Sysop"},
      {{2, 5020, 960, 7}, true, nullptr},        {{2, 5020, 961, 0}, false, "Gone Sysop"},
      {{2, 5020, 961, 3}, false, nullptr},       {{2, 5020, 962, 0}, true, "Held Sysop"},
      {{2, 5020, 963, 0}, true, "Private Sysop"}, {{2, 5020, 999, 0}, true, "Second List"},
      {{2, 5020, 964, 0}, false, nullptr},       {{1, 5020, 960, 0}, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(FormatAddress(c.address).str());
    EXPECT_EQ(lists.IsListedUp(c.address), c.listedUp);
    const auto sysop = lists.SysopOf(c.address);
    EXPECT_EQ(sysop.has_value(), c.sysop != nullptr);
    // A mismatch in the check above does not stop the test, so both sides are tested before either
    // is dereferenced.
    if (sysop && c.sysop) EXPECT_EQ(*sysop, c.sysop);
  }
}

}  // namespace
}  // namespace ossmek

namespace ossmek {
namespace {

// A list made by strangers may hold anything: every byte string reads to
// entries that the index finds again, with no control character in a name.
TEST(NodelistReader, AnyBytesReadToEntriesTheIndexFinds) {
  // The fixed seed gives the same byte strings on each run, so a failing round can be repeated.
  std::mt19937 random(7);
  // About three bytes in four come from this set of keyword letters, digits, separators and
  // control characters, and the rest may have any value. Characters are drawn singly, not as whole
  // words.
  const std::string alphabet = "Zone,Region,Host,Hub,Pvt,Hold,Down,Boss,Point,:/.0123456789_;\r\n\x1A\x1b\x07\xff ";
  for (int round = 0; round < 300; ++round) {
    std::string bytes;
    // Sizes run from 0 to 399, so an empty list may occur too.
    const std::size_t size = random() % 400;
    for (std::size_t i = 0; i < size; ++i)
      bytes += random() % 4 == 0 ? static_cast<char>(random() % 256) : alphabet[random() % alphabet.size()];
    const NodelistReading reading = ReadStLouisNodelist(bytes);
    const NodelistIndex index = NodelistIndex::Build(reading.entries, NodelistSource{});
    for (const NodelistEntry& entry : reading.entries) {
      // Only presence is asked for. An address may come up twice in random input, and Find then
      // answers with the first entry, whose name and status can differ from this one's.
      ASSERT_TRUE(index.Find(entry.address));
      // Where char is signed, a byte such as 0xFF is negative and would pass for a control
      // character without the cast.
      for (char c : entry.sysop.view()) ASSERT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F);
    }
    // This has to hold for an index without entries as well, which a round of useless bytes
    // produces.
    ASSERT_TRUE(NodelistIndex::FromBytes(index.Bytes()));
  }
}

}  // namespace
}  // namespace ossmek
