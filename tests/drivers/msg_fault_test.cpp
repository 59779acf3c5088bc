// Storing and rewriting *.MSG files when any one file operation fails as a
// full disk would, or when the run is killed just before it: every message
// reads back whole or is not there at all, and the area takes the next change.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <map>
#include <string>

#include "drivers/msg/msg_dir_area.h"
#include "msg_fixture.h"
#include "support/fault_sweep.h"

namespace ossmek {
namespace {

using msgtest::AreaAt;
using msgtest::CallerLines;
using msgtest::HeaderSpec;
using msgtest::WriteMessage;
using testing::Ended;
using testing::ScratchDir;

using Files = std::map<std::string, std::string>;

// Keys are bare file names, so a listing taken before a run can be compared entry by entry with
// one taken after it.
Files FilesIn(const ScratchDir& dir) {
  Files files;
  for (const auto& entry : msgtest::fs::directory_iterator(dir.path()))
    files[entry.path().filename()] = testing::ReadBytes(entry.path());
  return files;
}

// Numbers 1 and 2 are taken, so the next save must become 3.msg. 2.msg is also the message that
// MarkSent rewrites.
void PutBase(const ScratchDir& dir) {
  HeaderSpec first;
  first.from = "Old One";
  first.subject = "first";
  WriteMessage(dir.path() / "1.msg", first, "first text\r");
  HeaderSpec second;
  second.from = "Old Two";
  second.subject = "second";
  WriteMessage(dir.path() / "2.msg", second, "second text\r");
}

// Opens an area object of its own on each call. The sweeps number the file changes of one such
// call, so each run has to go through the same steps as the counted one.
std::int16_t SaveOne(const ScratchDir& dir, const std::string& subject) {
  auto area = AreaAt(dir.str());
  area->NewMessage();
  area->SetFrom("Alice");
  area->SetTo("Bob");
  area->SetSubject(Text(subject));
  area->SetDate("01-02-03");
  area->SetTime("04:05");
  area->WriteLine("a line of the new message");
  area->WriteLine("and its last line");
  return area->SaveNew();
}

std::int16_t MarkSent(const ScratchDir& dir) {
  auto area = AreaAt(dir.str());
  area->SeekFrom(2);
  // The stored fields are read first, so the rewrite starts from the old header and alters just
  // the flag and the subject.
  area->ReadMessage();
  area->Set(Flag::Sent, true);
  area->SetSubject("changed");
  return area->UpdateMessage();
}

// Checks that the message `number` reads back whole as SaveOne stored it.
void ExpectSavedWhole(const ScratchDir& dir, std::int32_t number, const std::string& subject) {
  auto area = AreaAt(dir.str());
  area->SeekFrom(number);
  // SeekFrom stops at the next higher number when the wanted one is missing, so the number is
  // checked before the content.
  ASSERT_EQ(area->GetMsgNum(), number);
  area->ReadMessage();
  ASSERT_EQ(area->ReadError(), 0);
  EXPECT_EQ(area->GetSubject().str(), subject);
  EXPECT_EQ(area->GetFrom().str(), "Alice");
  EXPECT_EQ(CallerLines(*area), (std::vector<std::string>{"a line of the new message", "and its last line"}));
}

// The area after a failed or killed SaveNew: the old messages as they were,
// and 3.msg whole or missing; anything else left over is no message file.
// Gives whether 3.msg is there.
bool ExpectOldKeptAndNewWholeOrAbsent(const ScratchDir& dir, const Files& before) {
  Files after = FilesIn(dir);
  // A lost file gets an empty entry from after[name] and then fails the comparison. Such an entry
  // has a name from `before`, so the loop below skips it.
  for (const auto& [name, bytes] : before) EXPECT_EQ(after[name], bytes) << name;
  bool saved = after.count("3.msg") != 0;
  for (const auto& [name, bytes] : after) {
    if (before.count(name) != 0 || name == "3.msg") continue;
    // A killed run may leave a temporary file, but under a name that no message search would take
    // for a message.
    EXPECT_FALSE(name.ends_with(".msg") || name.ends_with(".MSG")) << "stray message file " << name;
  }
  if (saved) ExpectSavedWhole(dir, 3, "new");
  return saved;
}

class MsgFaultSweep : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { MsgDirArea::SetUnnamedFilesForTesting(GetParam()); }
  // The switch is set on the class and outlives the test, so it goes back to true for the tests
  // that follow.
  void TearDown() override { MsgDirArea::SetUnnamedFilesForTesting(true); }
};

TEST_P(MsgFaultSweep, SaveNewFailingAtEveryChangeLosesNothing) {
  // A run without faults tells how many changes one save makes. The loop then lets each of them
  // fail in turn, in a fresh directory.
  const std::uint64_t changes = testing::CountChanges([] {
    ScratchDir dir;
    PutBase(dir);
    EXPECT_EQ(SaveOne(dir, "new"), 0);
  });
  ASSERT_GE(changes, 2u) << "the file is written and then named";
  for (std::uint64_t n = 1; n <= changes; ++n) {
    SCOPED_TRACE("change " + std::to_string(n));
    ScratchDir dir;
    PutBase(dir);
    const Files before = FilesIn(dir);
    std::int16_t rc = 0;
    testing::FailingAt(FileOp::AnyChange, n, ENOSPC, [&] { rc = SaveOne(dir, "new"); });
    const bool saved = ExpectOldKeptAndNewWholeOrAbsent(dir, before);
    // A failed change need not fail the save. If the save still reports 0, 3.msg must be there,
    // and with any other code it must be absent.
    EXPECT_EQ(saved, rc == 0) << "a failure is reported, and only a failure (rc " << rc << ")";
    if (rc != 0) {
      EXPECT_EQ(rc, 101) << "the code of a full disk";
    }
    // The base has 2 files, so 3 are expected after a save that succeeded and 2 after one that
    // failed, with no temporary file among them.
    EXPECT_EQ(FilesIn(dir).size(), before.size() + (saved ? 1 : 0)) << "a failed save leaves nothing behind";
    ASSERT_EQ(SaveOne(dir, "next"), 0) << "the area takes the next message";
    // With 3.msg stored the next message gets 4. Without it the number 3 is still free and is used
    // now.
    ExpectSavedWhole(dir, saved ? 4 : 3, "next");
  }
}

TEST_P(MsgFaultSweep, SaveNewKilledBeforeEveryChangeLosesNothing) {
  const std::uint64_t changes = testing::CountChanges([] {
    ScratchDir dir;
    PutBase(dir);
    EXPECT_EQ(SaveOne(dir, "new"), 0);
  });
  for (std::uint64_t n = 1; n <= changes; ++n) {
    SCOPED_TRACE("change " + std::to_string(n));
    ScratchDir dir;
    PutBase(dir);
    const Files before = FilesIn(dir);
    // Ended::Killed also shows that the run got as far as change n. The return code is lost with
    // the run, so only the directory can be judged.
    ASSERT_EQ(testing::KilledAt(FileOp::AnyChange, n, [&] { (void)SaveOne(dir, "new"); }), Ended::Killed);
    const bool saved = ExpectOldKeptAndNewWholeOrAbsent(dir, before);
    // Leftovers of the killed run are still in the directory here, and they must not stop the next
    // save.
    ASSERT_EQ(SaveOne(dir, "next"), 0) << "the area takes the next message";
    ExpectSavedWhole(dir, saved ? 4 : 3, "next");
  }
}

INSTANTIATE_TEST_SUITE_P(BothWaysOfStoring, MsgFaultSweep, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "UnnamedFile" : "TemporaryName"; });

TEST(MsgFaults, UpdateMessageFailingOrKilledKeepsTheOldHeaderOrTheNewOne) {
  const std::uint64_t changes = testing::CountChanges([] {
    ScratchDir dir;
    PutBase(dir);
    EXPECT_EQ(MarkSent(dir), 0);
  });
  ASSERT_GE(changes, 1u);
  // One undisturbed update gives the bytes to expect. They hold for every directory because
  // PutBase and MarkSent write the same content each time.
  ScratchDir done;
  PutBase(done);
  ASSERT_EQ(MarkSent(done), 0);
  const std::string updated = testing::ReadBytes(done.path() / "2.msg");
  for (std::uint64_t n = 1; n <= changes; ++n) {
    SCOPED_TRACE("change " + std::to_string(n));
    for (bool killed : {false, true}) {
      ScratchDir dir;
      PutBase(dir);
      const std::string original = testing::ReadBytes(dir.path() / "2.msg");
      std::int16_t rc = 0;
      if (killed) {
        ASSERT_EQ(testing::KilledAt(FileOp::AnyChange, n, [&] { (void)MarkSent(dir); }), Ended::Killed);
      } else {
        testing::FailingAt(FileOp::AnyChange, n, ENOSPC, [&] { rc = MarkSent(dir); });
        EXPECT_EQ(rc, 101);
      }
      // Stricter than a choice between old and new: whichever change is hit, even the last one,
      // the old file must still be there byte for byte.
      EXPECT_EQ(testing::ReadBytes(dir.path() / "2.msg"), original) << "nothing of the change was written";
      EXPECT_EQ(MarkSent(dir), 0) << "and the change can be made afterwards";
      // The second attempt must give the same file as an update that was never disturbed.
      EXPECT_EQ(testing::ReadBytes(dir.path() / "2.msg"), updated);
    }
  }
}

// A last-read mark is one word in place: a failed or killed change leaves
// the old value or the new one, and every other user's mark as it was.
TEST(MsgFaults, LastReadMarksFailingOrKilledKeepEveryOtherMark) {
  auto change = [](const ScratchDir& dir) {
    auto area = AreaAt(dir.str());
    // User 1 already has a mark from `prepare`, so this overwrites a value, while user 40 has none
    // yet.
    area->SetLastRead(1, 7);
    area->SetLastRead(40, 9);  // past the end of the file: it grows
  };
  auto prepare = [](const ScratchDir& dir) {
    PutBase(dir);
    auto area = AreaAt(dir.str());
    area->SetLastRead(0, 3);
    area->SetLastRead(1, 2);
  };
  ScratchDir counted;
  prepare(counted);
  // Only `change` is counted. The writes of `prepare` would shift the numbering, so they are done
  // beforehand.
  const std::uint64_t changes = testing::CountChanges([&] { change(counted); });
  ASSERT_GE(changes, 3u) << "a write in place, a growth and a write";
  for (std::uint64_t n = 1; n <= changes; ++n) {
    SCOPED_TRACE("change " + std::to_string(n));
    for (bool killed : {false, true}) {
      ScratchDir dir;
      prepare(dir);
      if (killed) {
        ASSERT_EQ(testing::KilledAt(FileOp::AnyChange, n, [&] { change(dir); }), Ended::Killed);
      } else {
        testing::FailingAt(FileOp::AnyChange, n, ENOSPC, [&] { change(dir); });
      }
      auto area = AreaAt(dir.str());
      EXPECT_EQ(area->GetLastRead(0), 3);
      // Either value may stand, depending on n: stopped before the first write it is still 2,
      // later it is 7.
      EXPECT_THAT(area->GetLastRead(1), ::testing::AnyOf(2, 7));
      // A mark that was never written reads as 0, also when the file ends before it.
      EXPECT_THAT(area->GetLastRead(40), ::testing::AnyOf(0, 9));
      // `change` works through another area object, so the one opened above must see marks that it
      // did not write itself.
      change(dir);
      EXPECT_EQ(area->GetLastRead(1), 7);
      EXPECT_EQ(area->GetLastRead(40), 9);
    }
  }
}

}  // namespace
}  // namespace ossmek
