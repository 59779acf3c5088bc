// What an interrupted change leaves in a Hudson base, and how the next change
// puts it right: leftovers of a save cut back, counters recounted, a damaged
// index entry passed over alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "area/deferred_commits.h"
#include "drivers/hudson/hudson_save_mark.h"
#include "support/fault_sweep.h"
#include "hudson_fixture.h"
#include "support/test_bases.h"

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
  area->Set(Flag::Private, true);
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

// The sizes and bytes of the five files.
struct Files {
  std::string info, headers, index, toIndex, text;
  static Files Of(const ScratchDir& dir) {
    return {dir.Get("msginfo.bbs"), dir.Get("msghdr.bbs"), dir.Get("msgidx.bbs"), dir.Get("msgtoidx.bbs"),
            dir.Get("msgtxt.bbs")};
  }
  void Put(const ScratchDir& dir) const {
    dir.Put("msginfo.bbs", info);
    dir.Put("msghdr.bbs", headers);
    dir.Put("msgidx.bbs", index);
    dir.Put("msgtoidx.bbs", toIndex);
    dir.Put("msgtxt.bbs", text);
  }
};

const std::string kLostHeader(187, '\0');
const std::string kLostEntry(3, '\0');
const std::string kLostName(36, '\0');

// What a power failure leaves of the unsynced saves of messages 4 and 5
// after three whole ones: each record's data whole or lost (zeros), the
// files' lengths out of step by one or two records. The shared base opens,
// and the next change keeps each message that is whole, drops each that is
// not, and leaves the files in step with the counters right.
TEST(HudsonRepair, WhatAPowerFailureLeavesOfUnsyncedSavesIsMendedByTheNextChange) {
  const StoredMsg fourth{.number = 4, .to = "Dave", .text = "Fourth\r"};
  const StoredMsg fifth{.number = 5, .to = "Erin", .text = "Fifth\r"};
  const std::string header4 = HeaderBytes(fourth, 3, 1), header5 = HeaderBytes(fifth, 4, 1);
  const std::string entry4 = hudsontest::Word(4) + "\x01", entry5 = hudsontest::Word(5) + "\x01";
  const std::string name4 = Counted("Dave", 36), name5 = Counted("Erin", 36);
  const std::string text45 = TextBlocks(fourth.text) + TextBlocks(fifth.text);
  struct Case {
    const char* name;
    std::string headers, index, toIndex;
    std::vector<std::int32_t> kept;  // of 4 and 5
  };
  const Case cases[] = {
      {"two headers past the index", header4 + header5, "", "", {}},
      {"one header past the index", header4 + header5, entry4, name4, {4}},
      {"two index entries past the headers", "", entry4 + entry5, "", {}},
      {"recipient index two short", header4 + header5, entry4 + entry5, "", {4, 5}},
      {"index entries lost", header4 + header5, kLostEntry + kLostEntry, name4 + name5, {4, 5}},
      {"an index entry torn", header4 + header5, entry4 + entry5.substr(0, 1) + std::string(2, '\0'), name4 + name5, {4, 5}},
      {"the last header lost", header4 + kLostHeader, entry4 + entry5, name4 + name5, {4}},
      {"a header lost before a whole one", kLostHeader + header5, entry4 + entry5, name4 + name5, {5}},
      {"recipient entries lost", header4 + header5, entry4 + entry5, kLostName + kLostName, {4, 5}},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteBase(dir, {StoredMsg{.number = 1}, StoredMsg{.number = 2, .board = 2}, StoredMsg{.number = 3}});
    Files files = Files::Of(dir);
    files.headers += c.headers;
    files.index += c.index;
    files.toIndex += c.toIndex;
    files.text += text45;
    files.Put(dir);

    auto area = BoardAt(1, dir.str());
    ASSERT_EQ(area->OpenArea(), 0) << c.name << ": the whole shared base refused";
    SaveOne(*area);
    ASSERT_EQ(area->SaveNew(), 0) << c.name;
    const std::int32_t saved = area->GetMsgNum();
    EXPECT_GT(saved, 3) << c.name;
    std::vector<std::int32_t> expected{1, 3};
    expected.insert(expected.end(), c.kept.begin(), c.kept.end());
    expected.push_back(saved);
    auto reader = BoardAt(1, dir.str());
    std::vector<std::int32_t> seen;
    for (reader->SeekFrom(1); reader->Found(); reader->SeekNext()) {
      reader->ReadMessage();
      EXPECT_EQ(reader->ReadError(), 0) << c.name << ", message " << reader->GetMsgNum();
      seen.push_back(reader->GetMsgNum());
    }
    EXPECT_EQ(seen, expected) << c.name;
    const Files after = Files::Of(dir);
    const std::size_t records = after.headers.size() / 187;
    EXPECT_EQ(after.headers.size() % 187, 0u) << c.name;
    EXPECT_EQ(after.index.size(), records * 3) << c.name;
    EXPECT_EQ(after.toIndex.size(), records * 36) << c.name;
    const std::uint16_t total = static_cast<std::uint16_t>(expected.size() + 1);  // and message 2 on board 2
    EXPECT_EQ(hudsontest::WordAt(after.info, 4), total) << c.name;
    EXPECT_EQ(hudsontest::WordAt(after.info, 6), total - 1) << c.name;
    // Personal reads go through the recipient index.
    if (std::find(c.kept.begin(), c.kept.end(), 5) != c.kept.end()) {
      reader->PersonalFirst(Text("Erin"), Text(""));
      EXPECT_TRUE(reader->PersonalFound()) << c.name;
    }
  }
}

// A header whose text never reached MSGTXT.BBS, and two headers that point
// at the same text records (the later message's text is what they hold):
// the next change marks the message whose text is gone deleted, and a new
// message's text never lands under another header.
TEST(HudsonRepair, AMessageWhoseTextIsGoneOrSharedIsMarkedDeletedNotShownAnothersText) {
  struct Case {
    const char* name;
    std::vector<StoredMsg> messages;
    std::int32_t gone;
  };
  const Case cases[] = {
      {"text past the end", {StoredMsg{.number = 1}, StoredMsg{.number = 2, .text = "", .startBlock = 1, .numBlocks = 1}},
       2},
      {"text past the end by two", {StoredMsg{.number = 1}, StoredMsg{.number = 2, .text = "", .startBlock = 1, .numBlocks = 3}},
       2},
      {"text shared with a later message",
       {StoredMsg{.number = 1, .text = "Lost\r", .startBlock = 1, .numBlocks = 1}, StoredMsg{.number = 2, .text = "Mine\r"},
        StoredMsg{.number = 3, .text = "Third\r"}},
       1},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    std::vector<StoredMsg> messages = c.messages;
    WriteBase(dir, messages);
    if (std::string(c.name).starts_with("text past")) {
      // The builder wrote an empty record for the message: its text was lost.
      std::string text = dir.Get("msgtxt.bbs");
      dir.Put("msgtxt.bbs", text.substr(0, 256));
    }
    auto area = BoardAt(1, dir.str());
    SaveOne(*area);
    ASSERT_EQ(area->SaveNew(), 0) << c.name;
    const std::int32_t saved = area->GetMsgNum();
    auto reader = BoardAt(1, dir.str());
    std::vector<std::int32_t> seen;
    for (reader->SeekFrom(1); reader->Found(); reader->SeekNext()) {
      reader->ReadMessage();
      EXPECT_EQ(reader->ReadError(), 0) << c.name << ", message " << reader->GetMsgNum();
      if (reader->GetMsgNum() == saved) {
        EXPECT_EQ(hudsontest::WholeText(*reader), "Fresh text\r") << c.name;
      }
      seen.push_back(reader->GetMsgNum());
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), c.gone), 0) << c.name;
    EXPECT_EQ(seen.size(), messages.size()) << c.name;
    // Its header says deleted, and the counters know.
    const std::string headers = dir.Get("msghdr.bbs");
    EXPECT_EQ(headers[(c.gone - 1) * 187 + 24] & 0x01, 1) << c.name;
    EXPECT_EQ(hudsontest::WordAt(dir.Get("msginfo.bbs"), 4), messages.size()) << c.name;
  }
}

// A delete whose index entry reached the disk and whose header did not: the
// next change finishes it, as it does one that wrote only the header.
TEST(HudsonRepair, ADeleteWhoseIndexEntryAloneReachedTheDiskIsFinished) {
  ScratchDir dir;
  WriteBase(dir, {StoredMsg{.number = 1}, StoredMsg{.number = 2, .indexNumber = 65535}, StoredMsg{.number = 3}});
  dir.Put("msginfo.bbs", InfoBytes(1, 3, 3, {{1, 3}}));
  auto area = BoardAt(1, dir.str());
  SaveOne(*area);
  ASSERT_EQ(area->SaveNew(), 0);
  EXPECT_EQ(dir.Get("msghdr.bbs")[187 + 24] & 0x01, 1);
  EXPECT_EQ(dir.Get("msgtoidx.bbs").substr(36, 36), Counted("* Deleted *", 36));
  EXPECT_EQ(dir.Get("msginfo.bbs"), InfoBytes(1, 4, 3, {{1, 3}}));
  EXPECT_EQ(WalkNumbers(*BoardAt(1, dir.str())), (std::vector<std::int32_t>{1, 3, 4}));
}

hudson::HeaderRecord HeaderAt(const std::string& headers, std::size_t record) {
  hudson::HeaderRecord header;
  std::copy_n(headers.data() + record * 187, 187, header.data());
  return header;
}

// What a power failure leaves of a save made since the last commit: its
// header and index entry on the disk, its text lost (zeros, another's old
// records, a part of it). The next change takes that message out and keeps
// the one whose text is whole; a message another program wrote carries no
// mark and is never touched, even with its text gone.
TEST(HudsonRepair, ASaveWhoseTextWasLostBeforeTheCommitIsTakenOutByTheNextChange) {
  struct Case {
    const char* name;
    std::size_t record;  // 0: the other program's message, 1: our save
    std::string text;    // what MSGTXT.BBS holds there
    bool kept;
  };
  const std::string fresh = TextBlocks("Fresh text\r");
  const Case cases[] = {
      {"our text whole", 1, fresh, true},
      {"our text whole, its record's unused bytes filled", 1, fresh.substr(0, 12) + std::string(244, 'x'), true},
      {"our text lost (zeros)", 1, std::string(256, '\0'), false},
      {"another's old text under our header", 1, TextBlocks("Old text of another\r"), false},
      {"our text's length byte lost", 1, std::string(1, '\0') + fresh.substr(1), false},
      {"our text's last bytes lost", 1, fresh.substr(0, 8) + std::string(248, '\0'), false},
      {"another program's text lost (zeros)", 0, std::string(256, '\0'), true},
  };
  for (const Case& c : cases) {
    (void)ossmek::testing::TestBases().commits.CommitDeferred();  // what other tests left
    ScratchDir dir;
    WriteBase(dir, {StoredMsg{.number = 1}});
    {
      auto saver = BoardAt(1, dir.str());
      SaveOne(*saver);
      ASSERT_EQ(saver->SaveNew(), 0) << c.name;
      ASSERT_EQ(saver->GetMsgNum(), 2) << c.name;
    }
    const std::string before = dir.Get("msghdr.bbs");
    ASSERT_FALSE(hudson::HasSaveMark(HeaderAt(before, 0))) << c.name;
    ASSERT_TRUE(hudson::HasSaveMark(HeaderAt(before, 1))) << c.name;
    std::string text = dir.Get("msgtxt.bbs");
    text.replace(c.record * 256, 256, c.text);
    dir.Put("msgtxt.bbs", text);
    {
      // Before that change a scan passes the lost one over with a warning
      // rather than run the rules on what is left of it.
      auto early = BoardAt(1, dir.str());
      early->SeekFrom(static_cast<std::int32_t>(c.record + 1));
      ASSERT_TRUE(early->Found()) << c.name;
      early->ReadMessage();
      EXPECT_EQ(early->ReadError() == 0, c.kept) << c.name;
    }

    auto area = BoardAt(1, dir.str());
    SaveOne(*area);
    ASSERT_EQ(area->SaveNew(), 0) << c.name;
    const std::int32_t saved = area->GetMsgNum();
    std::vector<std::int32_t> expected{1};
    if (c.record == 0 || c.kept) expected.push_back(2);
    expected.push_back(saved);
    auto reader = BoardAt(1, dir.str());
    std::vector<std::int32_t> seen;
    for (reader->SeekFrom(1); reader->Found(); reader->SeekNext()) {
      reader->ReadMessage();
      EXPECT_EQ(reader->ReadError(), 0) << c.name << ", message " << reader->GetMsgNum();
      if (reader->GetMsgNum() == saved) {
        EXPECT_EQ(hudsontest::WholeText(*reader), "Fresh text\r") << c.name;
      }
      seen.push_back(reader->GetMsgNum());
    }
    EXPECT_EQ(seen, expected) << c.name;
    const std::string after = dir.Get("msghdr.bbs");
    const std::string touched = after.substr(c.record * 187, 187);
    if (c.kept) {
      EXPECT_EQ(touched, before.substr(c.record * 187, 187)) << c.name;
    } else {
      EXPECT_EQ(touched[24] & 0x01, 1) << c.name << ": not marked deleted";
      EXPECT_EQ(after.substr(0, 187), before.substr(0, 187)) << c.name;
    }
    EXPECT_EQ(hudsontest::WordAt(dir.Get("msginfo.bbs"), 4), expected.size()) << c.name;
    (void)ossmek::testing::TestBases().commits.CommitDeferred();
  }
}

// The batch's commit, after its syncs, clears the marks of the saves it
// covers (those of every object that saved into the base) and touches no
// other header. A save whose header has no room for the mark (every string
// full) has its text synced before the header is written instead.
TEST(HudsonRepair, TheCommitClearsTheMarksOfItsSavesAndASaveWithNoRoomSyncsItsTextFirst) {
  (void)ossmek::testing::TestBases().commits.CommitDeferred();  // what other tests left
  ScratchDir dir;
  WriteBase(dir, {StoredMsg{.number = 1}});
  const std::string other = dir.Get("msghdr.bbs");
  for (int board : {1, 2}) {
    auto area = BoardAt(board, dir.str());
    SaveOne(*area);
    ASSERT_EQ(area->SaveNew(), 0);
  }
  std::string headers = dir.Get("msghdr.bbs");
  ASSERT_EQ(headers.size(), 3u * 187);
  EXPECT_TRUE(hudson::HasSaveMark(HeaderAt(headers, 1)));
  EXPECT_TRUE(hudson::HasSaveMark(HeaderAt(headers, 2)));
  EXPECT_TRUE(ossmek::testing::TestBases().commits.CommitDeferred().empty());
  headers = dir.Get("msghdr.bbs");
  EXPECT_EQ(headers.substr(0, 187), other);
  for (std::size_t record : {1u, 2u}) {
    EXPECT_FALSE(hudson::HasSaveMark(HeaderAt(headers, record))) << record;
    // Nothing is left of the mark: the strings' unused bytes are zeros again.
    EXPECT_EQ(headers.substr(record * 187 + 114 + 4, 69), std::string(69, '\0')) << record;
  }

  const std::string full35(35, 'N'), full72(72, 'S');
  auto area = BoardAt(1, dir.str());
  area->SetAreaKind(MailKind::Local);
  area->NewMessage();
  area->SetFrom(Text(full35));
  area->SetTo(Text(full35));
  area->SetSubject(Text(full72));
  area->WriteLine(Text("Full strings"));
  std::uint64_t syncs = 0;
  std::int16_t rc = -1;
  syncs = testing::CountOps(FileOp::Sync, [&] { rc = area->SaveNew(); });
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(syncs, 1u) << "the text is synced before the header that points at it";
  headers = dir.Get("msghdr.bbs");
  EXPECT_FALSE(hudson::HasSaveMark(HeaderAt(headers, 3)));
  (void)ossmek::testing::TestBases().commits.CommitDeferred();
}

}  // namespace
}  // namespace ossmek
