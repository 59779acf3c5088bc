// The *.MSG driver beside other programs: flags written back in place and
// only into the message that was read, new messages that appear whole,
// symlinks and special files left alone, failures reported, and a tosser's
// high-water mark respected.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "area/ftn_address.h"
#include "drivers/msg/msg_dir_area.h"
#include "msg_fixture.h"
#include "support/test_bases.h"

namespace ossmek {
namespace {

namespace fs = std::filesystem;
using msgtest::AreaAt;
using msgtest::HeaderSpec;
using msgtest::MessageBytes;
using msgtest::WalkNumbers;
using msgtest::WriteMessage;
using testing::ReadBytes;
using testing::ScratchDir;
using testing::WriteBytes;
using ::testing::ElementsAre;

constexpr std::uint16_t kSent = 0x0008;
constexpr std::uint16_t kCrash = 0x0002;

HeaderSpec Header(const std::string& from, std::uint16_t attribute = 0) {
  HeaderSpec h;
  h.from = from;
  h.attribute = attribute;
  return h;
}

ino_t InodeOf(const fs::path& file) {
  struct stat st {};
  ::lstat(file.c_str(), &st);
  return st.st_ino;
}

std::vector<std::string> Names(const ScratchDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Reads message `number` and sets its Crash flag, as SETFLAG does.
std::unique_ptr<MsgDirArea> ReadAndSetCrash(const ScratchDir& dir, std::int32_t number) {
  auto area = AreaAt(dir.str());
  area->SeekFrom(number);
  EXPECT_EQ(area->GetMsgNum(), number);
  area->ReadMessage();
  EXPECT_EQ(area->ReadError(), 0);
  area->Set(Flag::Crash, true);
  return area;
}

TEST(MsgSharing, FlagWriteBackChangesOnlyTheFlagBytesOfTheSameFile) {
  ScratchDir dir;
  fs::path file = dir.path() / "1.MSG";
  WriteMessage(file, Header("Alice"), "Body\r");
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ino_t inode = InodeOf(file);
  // Another user's message keeps its owner (only root can give it one here).
  bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(file.c_str(), 4321, 4321), 0);
  }
  auto area = ReadAndSetCrash(dir, 1);
  // Another program is still writing the text meanwhile.
  std::string grown = MessageBytes(Header("Alice"), "Body\rand a much longer rest of the text\r");
  WriteBytes(file, grown);

  ASSERT_EQ(area->UpdateMessage(), 0);
  std::string expected = grown;
  expected[186] = static_cast<char>(kCrash);
  EXPECT_EQ(ReadBytes(file), expected);
  EXPECT_EQ(InodeOf(file), inode);
  EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_THAT(Names(dir), ElementsAre("1.MSG"));
  if (root) {
    struct stat st {};
    ::stat(file.c_str(), &st);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4321u);
  }
  // Written once: a second write-back has nothing to do.
  EXPECT_EQ(area->UpdateMessage(), 0);
}

TEST(MsgSharing, FlagWriteBackRefusesWhenTheMessageIsNoLongerTheOneRead) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> meanwhile;
  };
  const Case cases[] = {
      {"another program set Sent",
       [](const fs::path& f) {
         std::string bytes = ReadBytes(f);
         bytes[186] = static_cast<char>(kSent);
         WriteBytes(f, bytes);
       }},
      {"another program changed the subject",
       [](const fs::path& f) {
         std::string bytes = ReadBytes(f);
         bytes[72] = 'X';
         WriteBytes(f, bytes);
       }},
      {"replaced by another file",
       [](const fs::path& f) {
         fs::path other = f.parent_path() / "other";
         WriteBytes(other, MessageBytes(Header("Alice"), std::string("Body\r\0", 6)));
         fs::rename(other, f);
       }},
      {"cut short",
       [](const fs::path& f) { fs::resize_file(f, 100); }},
      {"replaced by a symlink",
       [](const fs::path& f) {
         fs::path target = f.parent_path() / "target";
         fs::rename(f, target);
         fs::create_symlink(target, f);
       }},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    fs::path file = dir.path() / "1.MSG";
    WriteMessage(file, Header("Alice"), "Body\r");
    auto area = ReadAndSetCrash(dir, 1);
    c.meanwhile(file);
    std::string before = ReadBytes(file);
    std::vector<std::string> namesBefore = Names(dir);
    EXPECT_NE(area->UpdateMessage(), 0) << c.what;
    EXPECT_EQ(ReadBytes(file), before) << c.what;
    EXPECT_EQ(Names(dir), namesBefore) << c.what;
  }
  // And a message deleted meanwhile does not come back.
  ScratchDir dir;
  WriteMessage(dir.path() / "1.MSG", Header("Alice"), "Body\r");
  auto area = ReadAndSetCrash(dir, 1);
  fs::remove(dir.path() / "1.MSG");
  EXPECT_NE(area->UpdateMessage(), 0);
  EXPECT_TRUE(Names(dir).empty());
}

TEST(MsgSharing, SymlinksAndSpecialFilesAreNoMessages) {
  ScratchDir dir;
  dir.Put("outside.txt", MessageBytes(Header("Outsider"), std::string("Secret\r\0", 8)));
  dir.MakeDir("area");
  WriteMessage(dir.path() / "area" / "1.MSG", Header("Real"), "Text\r");
  fs::create_symlink(dir.path() / "outside.txt", dir.path() / "area" / "5.msg");
  ASSERT_EQ(::mkfifo((dir.path() / "area" / "6.msg").c_str(), 0644), 0);
  std::string outside = ReadBytes(dir.path() / "outside.txt");

  auto area = AreaAt(dir / "area");
  EXPECT_THAT(WalkNumbers(*area), ElementsAre(1));
  EXPECT_EQ(area->MessageCount(), 1);
  for (std::int32_t number : {5, 6}) {
    area->SetPosition(number);
    area->ReadMessage();  // neither follows the link nor waits on the FIFO
    EXPECT_NE(area->ReadError(), 0) << number;
    EXPECT_EQ(area->GetFrom(), "") << number;
    area->Set(Flag::Crash, true);
    EXPECT_NE(area->UpdateMessage(), 0) << number;
    EXPECT_NE(area->DeleteMessage(), 0) << number;
  }
  EXPECT_TRUE(fs::is_symlink(dir.path() / "area" / "5.msg"));
  EXPECT_EQ(ReadBytes(dir.path() / "outside.txt"), outside);
}

TEST(MsgSharing, UnreadableMessageReportsItsReadError) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  ScratchDir dir;
  WriteMessage(dir.path() / "1.MSG", Header("Hidden"), "Text\r");
  fs::permissions(dir.path() / "1.MSG", fs::perms::none);
  auto area = AreaAt(dir.str());
  area->SeekFrom(1);
  area->ReadMessage();
  EXPECT_EQ(area->ReadError(), 5);
  EXPECT_EQ(area->GetFrom(), "");
}

TEST(MsgSharing, DeleteFailuresAreReported) {
  ScratchDir dir;
  WriteMessage(dir.path() / "1.MSG", Header("ReadOnly"), "Text\r");
  WriteMessage(dir.path() / "2.MSG", Header("Replaced"), "Text\r");
  fs::permissions(dir.path() / "1.MSG", fs::perms::owner_read);
  auto area = AreaAt(dir.str());
  area->SeekFrom(1);
  area->ReadMessage();
  EXPECT_EQ(area->DeleteMessage(), 5);
  area->SeekNext();
  area->ReadMessage();
  // Another program put a new message under the number after it was read.
  fs::path other = dir.path() / "other";
  WriteBytes(other, MessageBytes(Header("Newcomer"), std::string("New\r\0", 5)));
  fs::rename(other, dir.path() / "2.MSG");
  EXPECT_NE(area->DeleteMessage(), 0);
  EXPECT_THAT(Names(dir), ElementsAre("1.MSG", "2.MSG"));
  // Deleting the message that was read works, and the walk goes on past it.
  area->ReadMessage();
  EXPECT_EQ(area->DeleteMessage(), 0);
  EXPECT_THAT(Names(dir), ElementsAre("1.MSG"));
  area->SeekNext();
  EXPECT_FALSE(area->Found());
}

void NewMessageNeverReplacesANameAndAppearsWhole();

// The next number's name is taken by something that is no message (a
// dangling symlink here, as a file another program creates in that instant
// would be): the new message takes the next number and nothing is written
// through the link.
TEST(MsgSharing, NewMessageNeverReplacesANameAndAppearsWhole) {
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed file, then linked" : "temporary name, then renamed");
    MsgDirArea::SetUnnamedFilesForTesting(unnamed);
    NewMessageNeverReplacesANameAndAppearsWhole();
  }
  MsgDirArea::SetUnnamedFilesForTesting(true);
}

void NewMessageNeverReplacesANameAndAppearsWhole() {
  ScratchDir dir;
  dir.MakeDir("area");
  WriteMessage(dir.path() / "area" / "1.msg", Header("First"), "");
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "area" / "2.msg");
  auto area = AreaAt(dir / "area");
  area->NewMessage();
  area->SetFrom("Ours");
  area->WriteLine("Our text");
  ASSERT_EQ(area->SaveNew(), 0);
  EXPECT_EQ(area->GetMsgNum(), 3);
  EXPECT_TRUE(fs::is_symlink(dir.path() / "area" / "2.msg"));
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
  EXPECT_EQ(ReadBytes(dir.path() / "area" / "3.msg").substr(190), std::string("Our text\r\0", 10));
  // Written under a temporary name first: nothing but the messages is left.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path() / "area")) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ElementsAre("1.msg", "2.msg", "3.msg"));
}

// After a save the new message is current: a flag written back goes into
// it, never into the message read before.
TEST(MsgSharing, WriteBackAfterASaveGoesToTheNewMessage) {
  ScratchDir dir;
  WriteMessage(dir.path() / "1.msg", Header("Read"), "Text\r");
  std::string readBefore = ReadBytes(dir.path() / "1.msg");
  auto area = AreaAt(dir.str());
  area->SeekFrom(1);
  area->ReadMessage();
  area->NewMessage();
  area->SetFrom("New");
  ASSERT_EQ(area->SaveNew(), 0);
  ASSERT_EQ(area->GetMsgNum(), 2);
  area->Set(Flag::Crash, true);
  ASSERT_EQ(area->UpdateMessage(), 0);
  EXPECT_EQ(ReadBytes(dir.path() / "1.msg"), readBefore);
  EXPECT_EQ(ReadBytes(dir.path() / "2.msg")[186], static_cast<char>(kCrash));
}

std::string HighWaterMarkBytes(std::uint16_t mark, const std::string& text = "") {
  HeaderSpec h;
  h.from = "CrashMail II";
  h.to = "All";
  h.subject = "HighWater mark";
  h.replyTo = mark;
  h.attribute = 0x0009;
  return MessageBytes(h, text + std::string(1, '\0'));
}

TEST(MsgSharing, HighWaterMarkIsNoMessageAndNewNumbersStandAboveIt) {
  struct Case {
    const char* what;
    std::string first;
    std::vector<std::int32_t> walk;
    std::int32_t saved;
  };
  const Case cases[] = {
      {"mark above the highest file", HighWaterMarkBytes(9), {3}, 10},
      {"mark below the highest file", HighWaterMarkBytes(2), {3}, 4},
      {"a first message with text is mail", HighWaterMarkBytes(9, "Hello\r"), {1, 3}, 4},
      {"another sender is mail", MessageBytes(Header("CrashMail"), std::string("\0", 1)), {1, 3}, 4},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteBytes(dir.path() / "1.msg", c.first);
    WriteMessage(dir.path() / "3.msg", Header("Alice"), "Text\r");
    auto area = AreaAt(dir.str());
    EXPECT_EQ(WalkNumbers(*area), c.walk) << c.what;
    EXPECT_EQ(area->MessageCount(), static_cast<std::int32_t>(c.walk.size())) << c.what;
    area->NewMessage();
    ASSERT_EQ(area->SaveNew(), 0) << c.what;
    EXPECT_EQ(area->GetMsgNum(), c.saved) << c.what;
    EXPECT_EQ(ReadBytes(dir.path() / "1.msg"), c.first) << c.what;
  }
}

TEST(MsgSharing, MarkRaisedByTheTosserDuringTheRunIsRespected) {
  ScratchDir dir;
  WriteBytes(dir.path() / "1.msg", HighWaterMarkBytes(3));
  WriteMessage(dir.path() / "3.msg", Header("Alice"), "Text\r");
  auto area = AreaAt(dir.str());
  EXPECT_THAT(WalkNumbers(*area), ElementsAre(3));
  // The tosser exports more and rewrites its mark in place.
  WriteBytes(dir.path() / "1.msg", HighWaterMarkBytes(7));
  area->NewMessage();
  ASSERT_EQ(area->SaveNew(), 0);
  EXPECT_EQ(area->GetMsgNum(), 8);
}

TEST(MsgSharing, MessagesWithoutIntlTakeThePrimaryZone) {
  ScratchDir dir;
  HeaderSpec h = Header("Alice");
  h.origNet = 280;
  h.origNode = 5;
  h.destNet = 281;
  h.destNode = 6;
  WriteMessage(dir.path() / "1.MSG", h, "Plain\r");
  // A control line longer than any buffer still gives its zones.
  WriteMessage(dir.path() / "2.MSG", h, "\x01INTL" + std::string(300, ' ') + "3:281/6 4:280/5\x01\rText\r");
  // Each run's own primary zone, even while another run reads the same base.
  RunBases zone2, zone5;
  zone2.primaryZone = 2;
  zone5.primaryZone = 5;
  auto area = AreaAt(dir.str(), zone2);
  auto other = AreaAt(dir.str(), zone5);
  other->SeekFrom(1);
  other->ReadMessage();
  area->SeekFrom(1);
  area->ReadMessage();
  EXPECT_EQ(area->GetOrig(), (FtnAddress{2, 280, 5, 0}));
  EXPECT_EQ(area->GetDest(), (FtnAddress{2, 281, 6, 0}));
  EXPECT_EQ(other->GetOrig(), (FtnAddress{5, 280, 5, 0}));
  area->SeekNext();
  area->ReadMessage();
  EXPECT_EQ(area->GetDest(), (FtnAddress{3, 281, 6, 0}));
  EXPECT_EQ(area->GetOrig(), (FtnAddress{4, 280, 5, 0}));
}

}  // namespace
}  // namespace ossmek
