// What an interrupted change leaves in a Hudson base, and how the next change
// puts it right: leftovers of a save cut back, counters recounted, a damaged
// index entry passed over alone.
#include <gtest/gtest.h>

#include <filesystem>

#include "hudson_fixture.h"

namespace ossmek {
namespace {

namespace fs = std::filesystem;
using hudsontest::BoardAt;
using hudsontest::Counted;
using hudsontest::HeaderBytes;
using hudsontest::InfoBytes;
using hudsontest::StoredMsg;
using hudsontest::TextBlocks;
using hudsontest::WalkNumbers;
using hudsontest::WriteBase;
using testing::ScratchDir;

void SaveOne(HudsonArea& area) {
  area.SetAreaKind(MailKind::Local);
  area.NewMessage();
  area.SetFrom(Text("Alice"));
  area.SetTo(Text("Carol"));
  area.SetSubject(Text("New"));
  area.WriteLine(Text("Fresh text"));
}

// A third message whose save stopped part way, in the order a save writes:
// text, header, recipient entry, index entry.
TEST(HudsonRepair, TheLeftoversOfASaveThatStoppedAreCutBackByTheNextChange) {
  const StoredMsg third{.number = 3, .to = "Dave", .text = std::string(300, 'z') + "\r"};
  const std::string thirdText = TextBlocks(third.text);
  const std::string thirdHeader = HeaderBytes(third, 2, 2);
  struct Case {
    const char* name;
    std::string text, header, toIndex;
  };
  const Case cases[] = {
      {"text and header", thirdText, thirdHeader, ""},
      {"text, header and recipient", thirdText, thirdHeader, Counted("Dave", 36)},
      {"a torn header", thirdText, thirdHeader.substr(0, 100), ""},
      {"a torn text record", thirdText.substr(0, 300), "", ""},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteBase(dir, {StoredMsg{.number = 1}, StoredMsg{.number = 2, .board = 2}});
    const std::string info = dir.Get("msginfo.bbs");
    const std::string text = dir.Get("msgtxt.bbs"), headers = dir.Get("msghdr.bbs");
    const std::string index = dir.Get("msgidx.bbs"), toIndex = dir.Get("msgtoidx.bbs");
    dir.Put("msgtxt.bbs", text + c.text);
    dir.Put("msghdr.bbs", headers + c.header);
    dir.Put("msgtoidx.bbs", toIndex + c.toIndex);

    // Readers see the two whole messages; reading changes nothing.
    auto reader = BoardAt(2, dir.str());
    EXPECT_EQ(WalkNumbers(*reader), std::vector<std::int32_t>{2}) << c.name;
    EXPECT_EQ(dir.Get("msghdr.bbs"), headers + c.header) << c.name;

    auto area = BoardAt(1, dir.str());
    SaveOne(*area);
    ASSERT_EQ(area->SaveNew(), 0) << c.name;
    EXPECT_EQ(area->GetMsgNum(), 3) << c.name;
    EXPECT_EQ(fs::file_size(dir / "msghdr.bbs"), 3u * 187) << c.name;
    EXPECT_EQ(dir.Get("msgidx.bbs"), index + hudsontest::Word(3) + "\x01") << c.name;
    EXPECT_EQ(dir.Get("msgtoidx.bbs"), toIndex + Counted("Carol", 36)) << c.name;
    EXPECT_EQ(dir.Get("msgtxt.bbs"), text + TextBlocks("Fresh text\r")) << c.name;
    EXPECT_EQ(dir.Get("msginfo.bbs"), InfoBytes(1, 3, 3, {{1, 2}, {2, 1}})) << c.name;
    EXPECT_EQ(WalkNumbers(*BoardAt(1, dir.str())), (std::vector<std::int32_t>{1, 3})) << c.name;
  }
}

// A save that stopped after its index entry but before MSGINFO.BBS: the
// message is whole, the counters one short. The next change counts again.
TEST(HudsonRepair, CountersASaveOrDeleteLeftShortAreRecountedFromTheHeaders) {
  struct Case {
    const char* name;
    std::string info;
  };
  const Case cases[] = {
      {"save stopped before the counters", InfoBytes(1, 2, 2, {{1, 2}})},
      {"total above the records", InfoBytes(1, 3, 9, {{1, 9}})},
      {"boards that do not add up", InfoBytes(1, 3, 3, {{1, 2}, {7, 4}})},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteBase(dir, {StoredMsg{.number = 1}, StoredMsg{.number = 2}, StoredMsg{.number = 3}});
    dir.Put("msginfo.bbs", c.info);
    auto area = BoardAt(1, dir.str());
    SaveOne(*area);
    ASSERT_EQ(area->SaveNew(), 0) << c.name;
    EXPECT_EQ(area->GetMsgNum(), 4) << c.name;
    EXPECT_EQ(dir.Get("msginfo.bbs"), InfoBytes(1, 4, 4, {{1, 4}})) << c.name;
  }
}

// A delete that wrote the header and stopped: the message is deleted, so the
// scan passes over it (its rules must not run again), and the next change
// finishes the delete and counts again.
TEST(HudsonRepair, ADeleteStoppedAfterTheHeaderIsFinishedByTheNextChange) {
  ScratchDir dir;
  WriteBase(dir, {StoredMsg{.number = 1}, StoredMsg{.number = 2}, StoredMsg{.number = 3}});
  std::string headers = dir.Get("msghdr.bbs");
  headers[187 + 24] = 0x01;
  dir.Put("msghdr.bbs", headers);
  auto area = BoardAt(1, dir.str());
  EXPECT_EQ(WalkNumbers(*area), (std::vector<std::int32_t>{1, 3}));
  area->SeekFrom(3);
  area->ReadMessage();
  area->SetPrivate(true);
  ASSERT_EQ(area->UpdateMessage(), 0);
  EXPECT_EQ(dir.Get("msginfo.bbs"), InfoBytes(1, 3, 2, {{1, 2}}));
  EXPECT_EQ(dir.Get("msgidx.bbs").substr(3, 3), hudsontest::Word(65535) + "\x01");
  EXPECT_EQ(dir.Get("msgtoidx.bbs").substr(36, 36), Counted("* Deleted *", 36));
  EXPECT_EQ(WalkNumbers(*BoardAt(1, dir.str())), (std::vector<std::int32_t>{1, 3}));
}

// One index entry whose number was damaged, to a high one or to a low one:
// only its message is passed over, with a read error for the scan to warn about.
TEST(HudsonRepair, ADamagedIndexEntryHidesOnlyItsOwnMessage) {
  for (int damaged : {60000, 0, 1}) {
    ScratchDir dir;
    WriteBase(dir, {StoredMsg{.number = 1}, StoredMsg{.number = 2, .indexNumber = damaged}, StoredMsg{.number = 3},
                    StoredMsg{.number = 4, .board = 2}, StoredMsg{.number = 5}});
    auto area = BoardAt(1, dir.str());
    std::vector<std::pair<std::int32_t, bool>> seen;
    for (area->SeekFrom(1); area->Found(); area->SeekNext()) {
      area->ReadMessage();
      seen.emplace_back(area->GetMsgNum(), area->ReadError() != 0);
    }
    const std::vector<std::pair<std::int32_t, bool>> expected{{1, false}, {2, true}, {3, false}, {5, false}};
    EXPECT_EQ(seen, expected) << "entry damaged to " << damaged;
  }
}

// Files that are not one interrupted save away from agreeing stay refused,
// also for a change: nothing is cut.
TEST(HudsonRepair, ABaseWhoseLastRecordsDisagreeIsNotCut) {
  ScratchDir dir;
  WriteBase(dir, {StoredMsg{.number = 1}, StoredMsg{.number = 2, .indexNumber = 7}});
  dir.Put("msghdr.bbs", dir.Get("msghdr.bbs") + HeaderBytes(StoredMsg{.number = 3}, 2, 1));
  const std::string headers = dir.Get("msghdr.bbs");
  auto area = BoardAt(1, dir.str());
  SaveOne(*area);
  EXPECT_EQ(area->SaveNew(), HudsonArea::kSizesDisagree);
  EXPECT_EQ(dir.Get("msghdr.bbs"), headers);
}

}  // namespace
}  // namespace ossmek
