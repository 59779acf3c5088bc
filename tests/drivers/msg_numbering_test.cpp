// Message numbering by directory search: seeks, counts, odd names, changes
// made by other programs between seeks, deleting during a walk.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "drivers/msg/msg_dir_area.h"
#include "drivers/msg/msg_listing.h"
#include "msg_fixture.h"
#include "support/test_bases.h"

namespace ossmek {
namespace {

using msgtest::AreaAt;
using msgtest::HeaderSpec;
using msgtest::WalkNumbers;
using msgtest::WriteMessage;
using testing::ScratchDir;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The sender alone is filled in. It tells the tests which file a message was read from.
HeaderSpec From(const std::string& name) {
  HeaderSpec h;
  h.from = name;
  return h;
}

// A listing holds an entry for every file of the directory: it must stay
// small, and still give back each name exactly as the directory has it.
TEST(MsgNumbering, ListedEntriesAreSmallAndKeepTheirNames) {
  EXPECT_LE(sizeof(MsgFileEntry), 16u);
  const struct {
    const char* name;
    bool canonical;
  } cases[] = {
      {"12.msg", true}, {"12.MSG", true}, {"7.mSg", true}, {"123456789.msg", true},
      {"0012.msg", false}, {"12.msg.msg", false}, {" 12.msg", false}, {"1234567890.msg", true},
  };
  for (const auto& c : cases) {
    const MsgFileEntry entry(MessageNumberOfName(c.name), c.name);
    // Must hold for the names that are not canonical too: 0012.msg has the number 12, but 12.msg
    // would be another file.
    EXPECT_EQ(entry.Name(), c.name);
    EXPECT_EQ(entry.canonical, c.canonical) << c.name;
  }
}

TEST(MsgNumbering, EmptyDirectoryHasNoMessagesAndSavesNumberTwo) {
  ScratchDir dir;
  auto area = AreaAt(dir.str());
  area->SeekFrom(1);
  EXPECT_FALSE(area->Found());
  // An empty area reports 1 and not 0, which is why the first message saved becomes number 2.
  // MessageCount tells the two cases apart.
  EXPECT_EQ(area->HighestMsgNum(), 1);
  EXPECT_EQ(area->MessageCount(), 0);

  area->NewMessage();
  area->WriteLine("x");
  ASSERT_EQ(area->SaveNew(), 0);
  EXPECT_EQ(area->GetMsgNum(), 2);
  EXPECT_TRUE(msgtest::fs::exists(dir.path() / "2.msg"));
}

TEST(MsgNumbering, SeeksSkipNamesThatAreNoNumbers) {
  ScratchDir dir;
  WriteMessage(dir.path() / "1.MSG", From("one"), "");
  WriteMessage(dir.path() / "5.MSG", From("five"), "");
  WriteMessage(dir.path() / "ABC.MSG", From("abc"), "");
  auto area = AreaAt(dir.str());

  area->SeekFrom(1);
  ASSERT_TRUE(area->Found());
  EXPECT_EQ(area->GetMsgNum(), 1);
  area->SeekNext();
  ASSERT_TRUE(area->Found());
  EXPECT_EQ(area->GetMsgNum(), 5);
  area->SeekPrev();
  ASSERT_TRUE(area->Found());
  EXPECT_EQ(area->GetMsgNum(), 1);
  area->SeekPrev();
  // A step back from the first message finds nothing; it does not stay on 1.
  EXPECT_FALSE(area->Found());

  area->SeekFrom(5);
  area->SeekNext();
  EXPECT_FALSE(area->Found());
  area->SeekFrom(2);
  // There is no message 2, so the seek goes up to the next number there is.
  EXPECT_EQ(area->GetMsgNum(), 5);
  EXPECT_EQ(area->MessageCount(), 2);
  EXPECT_EQ(area->HighestMsgNum(), 5);
}

TEST(MsgNumbering, NameBeforeFirstDotMustConvertAsAWhole) {
  struct Case {
    const char* name;
    // 0 can stand for "not a message" because 0.MSG itself is not taken as one.
    std::int32_t number;  // 0: not a message
  };
  // The number is what stands before the first dot, so 3.x.MSG is 3, and a leading $ makes it
  // hexadecimal: $1F is 31. 12a fails as a whole and does not become 12, and 99999999999 does not
  // fit into 32 bits.
  const Case cases[] = {
      {"007.MSG", 7},  {"$1F.msg", 31},  {"+4.Msg", 4},      {" 12.MSG", 12},  {"3.x.MSG", 3},
      {"-3.MSG", 0},   {"0.MSG", 0},     {"12a.MSG", 0},     {"x.msg", 0},     {"99999999999.MSG", 0},
      {".MSG", 0},     {"6.MSGX", 0},    {"8.txt", 0},
  };
  ScratchDir dir;
  std::vector<std::int32_t> expected;
  for (const Case& c : cases) {
    WriteMessage(dir.path() / c.name, From(c.name), "");
    if (c.number != 0) expected.push_back(c.number);
  }
  // The walk goes by rising number, while the cases are listed in no order.
  std::sort(expected.begin(), expected.end());
  auto area = AreaAt(dir.str());
  EXPECT_THAT(WalkNumbers(*area), ElementsAreArray(expected));
  EXPECT_EQ(area->MessageCount(), static_cast<std::int32_t>(expected.size()));

  // The message is read from the file the number was found in.
  for (const Case& c : cases) {
    if (c.number == 0) continue;
    area->SeekFrom(c.number);
    area->ReadMessage();
    EXPECT_EQ(area->ReadError(), 0) << c.name;
    // Each file has its own name as sender, so opening a name rebuilt from the number, such as
    // 7.MSG for 007.MSG, would be noticed.
    EXPECT_EQ(area->GetFrom(), c.name);
  }
}

TEST(MsgNumbering, DirectoriesAreNoMessages) {
  ScratchDir dir;
  // The name alone would pass as message 4; only the kind of entry rules it out.
  msgtest::fs::create_directory(dir.path() / "4.MSG");
  WriteMessage(dir.path() / "2.MSG", From("two"), "");
  auto area = AreaAt(dir.str());
  EXPECT_THAT(WalkNumbers(*area), ElementsAre(2));
}

TEST(MsgNumbering, NumbersAboveSixteenBitsAreKeptWhole) {
  ScratchDir dir;
  WriteMessage(dir.path() / "65535.MSG", From("a"), "");
  WriteMessage(dir.path() / "70000.MSG", From("b"), "");
  auto area = AreaAt(dir.str());
  // Cut to 16 bits, 70000 would turn up as 4464 and come before 65535.
  EXPECT_THAT(WalkNumbers(*area), ElementsAre(65535, 70000));
  EXPECT_EQ(area->HighestMsgNum(), 70000);
  area->NewMessage();
  ASSERT_EQ(area->SaveNew(), 0);
  EXPECT_EQ(area->GetMsgNum(), 70001);
  // The extension is in capitals like those of the files already there. In an empty directory it
  // is .msg.
  EXPECT_TRUE(msgtest::fs::exists(dir.path() / "70001.MSG"));
}

TEST(MsgNumbering, SaveNewRefusesWhenNoNumberIsLeft) {
  ScratchDir dir;
  // The largest 32-bit signed number, so adding 1 for the next message would overflow.
  WriteMessage(dir.path() / "2147483647.msg", From("last"), "");
  auto area = AreaAt(dir.str());
  area->NewMessage();
  EXPECT_NE(area->SaveNew(), 0);
  // Counts the directory entries: the refused save must not leave a file under any name.
  EXPECT_EQ(std::distance(msgtest::fs::directory_iterator(dir.path()), msgtest::fs::directory_iterator()), 1);
}

TEST(MsgNumbering, DeletingDuringAWalkVisitsEveryMessageOnce) {
  ScratchDir dir;
  for (int n = 1; n <= 6; ++n) WriteMessage(dir.path() / (std::to_string(n) + ".MSG"), From("x"), "");
  auto area = AreaAt(dir.str());
  std::vector<std::int32_t> visited;
  for (area->SeekFrom(1); area->Found(); area->SeekNext()) {
    visited.push_back(area->GetMsgNum());
    area->ReadMessage();
    if (area->GetMsgNum() % 2 == 0) {
      // The position stays on the deleted number, so after 2 is gone SeekNext still goes on to 3.
      EXPECT_EQ(area->DeleteMessage(), 0);
      EXPECT_TRUE(area->Has(Flag::Deleted));
    } else {
      // The flag set by the delete of the message before must not carry over to this one.
      EXPECT_FALSE(area->Has(Flag::Deleted));
    }
  }
  EXPECT_THAT(visited, ElementsAre(1, 2, 3, 4, 5, 6));
  // A new object has to read the directory itself, so this shows what is really left on disk.
  EXPECT_THAT(WalkNumbers(*AreaAt(dir.str())), ElementsAre(1, 3, 5));
  EXPECT_EQ(area->MessageCount(), 3);
}

TEST(MsgNumbering, DeleteOfAVanishedFileFails) {
  ScratchDir dir;
  WriteMessage(dir.path() / "3.MSG", From("x"), "");
  auto area = AreaAt(dir.str());
  area->SeekFrom(1);
  // Removed behind the back of the area, which still has 3 as its current message.
  msgtest::fs::remove(dir.path() / "3.MSG");
  EXPECT_NE(area->DeleteMessage(), 0);
  // The flag is set even though the delete failed, so callers have to go by the return code to
  // know whether it worked.
  EXPECT_TRUE(area->Has(Flag::Deleted));
}

// A walk goes by the list taken when it started, without a look at the
// directory per message: files written meanwhile above the last message are
// still seen before the walk ends, one in the middle by the next walk.
TEST(MsgNumbering, FilesOfOtherProgramsAreSeenByTheWalk) {
  ScratchDir dir;
  WriteMessage(dir.path() / "1.MSG", From("x"), "");
  WriteMessage(dir.path() / "5.MSG", From("x"), "");
  auto area = AreaAt(dir.str());
  area->SeekFrom(1);
  ASSERT_EQ(area->GetMsgNum(), 1);

  WriteMessage(dir.path() / "9.msg", From("late"), "");
  WriteMessage(dir.path() / "3.MSG", From("middle"), "");
  // Set after both writes, so the directory carries a time from before the walk began, although
  // files have been added since.
  msgtest::fs::last_write_time(dir.path(), msgtest::fs::file_time_type::clock::now() - std::chrono::hours(1));

  area->SeekNext();
  // 3.MSG exists by now, but the list of this walk goes from 1 straight to 5.
  EXPECT_EQ(area->GetMsgNum(), 5);
  area->SeekNext();
  // Past the last listed message the directory is looked at again, and that finds 9.
  EXPECT_EQ(area->GetMsgNum(), 9);
  area->SeekNext();
  EXPECT_FALSE(area->Found());
  // A new walk takes a new list, so 3 is now in its place.
  EXPECT_THAT(WalkNumbers(*area), ElementsAre(1, 3, 5, 9));
  EXPECT_EQ(area->MessageCount(), 4);
}

TEST(MsgNumbering, SaveNewNeverReplacesAnExistingName) {
  ScratchDir dir;
  WriteMessage(dir.path() / "1.MSG", From("x"), "");
  // "2.MSG" is taken by something the message search does not count.
  msgtest::fs::create_directory(dir.path() / "2.MSG");
  auto area = AreaAt(dir.str());
  EXPECT_EQ(area->HighestMsgNum(), 1);
  area->NewMessage();
  area->SetFrom("new");
  ASSERT_EQ(area->SaveNew(), 0);
  // The highest message is 1, so 2 is tried first. That name is taken by the directory, and the
  // save goes on to 3.
  EXPECT_EQ(area->GetMsgNum(), 3);
  EXPECT_TRUE(msgtest::fs::is_directory(dir.path() / "2.MSG"));
  EXPECT_TRUE(msgtest::fs::exists(dir.path() / "3.MSG"));
  EXPECT_THAT(WalkNumbers(*area), ElementsAre(1, 3));
}

TEST(MsgNumbering, SecondObjectSavesAfterTheFirstOnesMessage) {
  ScratchDir dir;
  auto first = AreaAt(dir.str());
  auto second = AreaAt(dir.str());
  EXPECT_EQ(first->HighestMsgNum(), 1);
  // Both objects have now seen 1 as the highest number before either of them saves.
  EXPECT_EQ(second->HighestMsgNum(), 1);
  first->NewMessage();
  ASSERT_EQ(first->SaveNew(), 0);
  second->NewMessage();
  ASSERT_EQ(second->SaveNew(), 0);
  EXPECT_EQ(first->GetMsgNum(), 2);
  // The second object would also have come to 2 from what it saw. It has to notice the file of the
  // first one and take the next number.
  EXPECT_EQ(second->GetMsgNum(), 3);
}

TEST(MsgNumbering, MissingDirectoryCannotBeOpenedButCanBeCreated) {
  ScratchDir dir;
  // Built by hand because AreaAt expects the area to open, which must fail here.
  MsgDirArea area(ossmek::testing::TestBases());
  area.SetPath(Text((dir.path() / "nosuch").string()));
  EXPECT_FALSE(area.AreaExists());
  EXPECT_NE(area.OpenArea(), 0);
  area.SeekFrom(1);
  EXPECT_FALSE(area.Found());
  EXPECT_EQ(area.MessageCount(), 0);
  area.NewMessage();
  // Saving does not create a missing directory by itself; that is left to CreateArea.
  EXPECT_NE(area.SaveNew(), 0);
  EXPECT_FALSE(msgtest::fs::exists(dir.path() / "nosuch"));

  // A message written into it creates the directory first.
  MsgDirArea writer(ossmek::testing::TestBases());
  writer.SetPath(Text((dir.path() / "nosuch" / "deeper").string()));
  // Neither "nosuch" nor "deeper" exists yet, so both levels have to be made in one call.
  ASSERT_EQ(writer.CreateArea(200, 10), 0);
  EXPECT_TRUE(writer.AreaExists());
  ASSERT_EQ(writer.OpenArea(), 0);
  writer.NewMessage();
  ASSERT_EQ(writer.SaveNew(), 0);
  EXPECT_TRUE(msgtest::fs::exists(dir.path() / "nosuch" / "deeper" / "2.msg"));
}

}  // namespace
}  // namespace ossmek
