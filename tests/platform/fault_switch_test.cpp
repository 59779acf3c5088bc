// The fault switch inside the platform's file operations: which operation it
// stops, what the failed call answers, and that it is off again afterwards.
#include "platform/fault_switch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/directory.h"
#include "platform/file.h"
#include "support/fault_sweep.h"
#include "support/scratch_dir.h"

namespace ossmek {
namespace {

using testing::ScratchDir;

// The count starts when the fault is armed, so only the second of the three writes is stopped.
// Each write names its own offset, so the third lands at offset 2 whatever became of the second.
TEST(FaultSwitch, OnlyTheNthOperationOfTheKindFailsWithTheCodeOfItsErrno) {
  ScratchDir dir;
  File file;
  ASSERT_EQ(file.Create(dir.str() + "/data"), 0);
  FaultScope scope;
  ArmFault(FileOp::Write, 2, ENOSPC);
  EXPECT_EQ(file.WriteAt("a", 1, 0), 0);
  EXPECT_EQ(file.WriteAt("b", 1, 1), 101) << "a full disk, as a real ENOSPC answers";
  EXPECT_EQ(file.WriteAt("c", 1, 2), 0) << "later ones succeed";
  // The stopped call counts as well: three writes were tried, though only two reached the file.
  EXPECT_EQ(CountedOps(FileOp::Write), 3u);
  ASSERT_EQ(file.Close(), 0);
  // Writing at offset 2 of a one-byte file leaves a gap that reads back as a zero byte. The
  // explicit length 3 keeps that byte in the expected string, which would otherwise end after "a".
  EXPECT_EQ(dir.Get("data"), std::string("a\0c", 3)) << "the failed write wrote nothing";
}

TEST(FaultSwitch, EveryKindMapsItsErrnoAsTheRealFailureWould) {
  ScratchDir dir;
  dir.Put("old", "old");
  const std::string old = dir.str() + "/old";
  struct Case {
    const char* what;
    FileOp op;
    int error;
    int expected;
    std::function<int(File&)> run;
  };
  // The answer depends on the kind of operation as well as on the errno: EIO is 100 from a read
  // but 101 from a write or a sync. Nearly all rows share the file "old", so a stopped operation
  // that still took effect would spoil the rows after it.
  const Case cases[] = {
      {"open", FileOp::Open, ENOENT, 2, [&](File& f) { return f.Open(old, OpenMode::ReadOnly); }},
      {"open", FileOp::Open, EACCES, 5, [&](File& f) { return f.Open(old, OpenMode::ReadWrite); }},
      {"create", FileOp::Open, EMFILE, 4, [&](File& f) { return f.Create(dir.str() + "/new"); }},
      {"read", FileOp::Read, EIO, 100, [&](File& f) {
         char b[3];
         std::size_t got;
         return f.ReadAt(b, 3, 0, got);
       }},
      {"write", FileOp::Write, EIO, 101, [&](File& f) { return f.Write("x", 1); }},
      {"write", FileOp::Write, EROFS, 150, [&](File& f) { return f.WriteAt("x", 1, 0); }},
      {"sync", FileOp::Sync, ENOSPC, 101, [&](File& f) { return f.Sync(); }},
      {"sync data", FileOp::Sync, EIO, 101, [&](File& f) { return f.SyncData(); }},
      {"truncate", FileOp::Truncate, EFBIG, 101, [&](File& f) { return f.Truncate(1); }},
      {"lock", FileOp::Lock, EAGAIN, 33, [&](File& f) { return f.LockRange(0, 1); }},
      {"link", FileOp::Link, ENOSPC, 101, [&](File&) { return LinkFile(old, dir.str() + "/twin"); }},
      {"unlink", FileOp::Unlink, EACCES, 5, [&](File&) { return UnlinkFile(old); }},
      {"rename", FileOp::Rename, EXDEV, 17, [&](File&) { return RenameFile(old, dir.str() + "/moved"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    File file;
    // Open rows start with a closed file because their own call does the opening. The others need
    // a working handle first, opened before any fault is armed.
    if (c.op != FileOp::Open) {
      ASSERT_EQ(file.Open(old, OpenMode::ReadWrite), 0);
    }
    FaultScope scope;
    ArmFault(c.op, 1, c.error);
    EXPECT_EQ(c.run(file), c.expected);
    // A count of 1 shows that the failed call was not repeated and not split into several
    // operations of its kind.
    EXPECT_EQ(CountedOps(c.op), 1u);
  }
  // Write, truncate, unlink and rename were all aimed at this file, so its unchanged content shows
  // that none of them got through.
  EXPECT_EQ(dir.Get("old"), "old");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "twin"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "moved"));
}

TEST(FaultSwitch, AnyChangeCountsEveryChangeButNoReadOpenOrLock) {
  ScratchDir dir;
  // A failed ASSERT leaves only the lambda, not the test, so an early failure in here also shows
  // up below as a count that is too low.
  const std::uint64_t changes = testing::CountChanges([&] {
    File file;
    ASSERT_EQ(file.Create(dir.str() + "/a"), 0);           // open
    ASSERT_EQ(file.Write("12345", 5), 0);                   // 1
    ASSERT_EQ(file.LockRange(0, 1), 0);                     // lock
    char b[5];
    std::size_t got;
    ASSERT_EQ(file.ReadAt(b, 5, 0, got), 0);                // read
    ASSERT_EQ(file.Truncate(2), 0);                         // 2
    ASSERT_EQ(file.Sync(), 0);                              // 3
    ASSERT_EQ(file.Close(), 0);
    ASSERT_EQ(LinkFile(dir.str() + "/a", dir.str() + "/b"), 0);    // 4
    ASSERT_EQ(RenameFile(dir.str() + "/b", dir.str() + "/c"), 0);  // 5
    ASSERT_EQ(UnlinkFile(dir.str() + "/c"), 0);                    // 6
    // Erasing counts once, as a plain unlink does, whatever it looks at before it deletes.
    ASSERT_EQ(EraseFile(dir.str() + "/a"), 0);                     // 7
  });
  EXPECT_EQ(changes, 7u);
}

TEST(FaultSwitch, AHookRunsJustBeforeTheOperationWhichThenRuns) {
  ScratchDir dir;
  File file;
  ASSERT_EQ(file.Create(dir.str() + "/data"), 0);
  FaultScope scope;
  std::string seen = "unset";
  // The Create came before arming, so "a" is change 1 and "b" is change 2. The start value "unset"
  // tells a hook that never ran from one that found an empty file.
  ArmFaultHook(FileOp::AnyChange, 2, [&] { seen = dir.Get("data"); });
  ASSERT_EQ(file.Write("a", 1), 0);
  ASSERT_EQ(file.Write("b", 1), 0);
  EXPECT_EQ(seen, "a") << "the hook saw the file before the second write";
  EXPECT_EQ(dir.Get("data"), "ab");
}

TEST(FaultSwitch, AKilledChildLeavesTheFileAsItWasAtThatPoint) {
  ScratchDir dir;
  const std::string name = dir.str() + "/data";
  auto work = [&] {
    File file;
    // A failed Create just returns; the content checks below then fail in its place.
    if (file.Create(name) != 0) return;
    for (char c : std::string("abc")) (void)file.Write(&c, 1);
  };
  EXPECT_EQ(testing::KilledAt(FileOp::Write, 3, work), testing::Ended::Killed);
  EXPECT_EQ(dir.Get("data"), "ab");
  // The loop makes three writes, so a kill set for the fourth is never reached and the work runs
  // to its end.
  EXPECT_EQ(testing::KilledAt(FileOp::Write, 4, work), testing::Ended::Finished);
  EXPECT_EQ(dir.Get("data"), "abc");
}

TEST(FaultSwitch, DisarmingClearsFaultsAndCounters) {
  ScratchDir dir;
  File file;
  ASSERT_EQ(file.Create(dir.str() + "/data"), 0);
  ArmFault(FileOp::Write, 1, ENOSPC);
  ArmFault(FileOp::Sync, 1, EIO);
  DisarmFaults();
  EXPECT_EQ(CountedOps(FileOp::Write), 0u);
  EXPECT_EQ(file.Write("a", 1), 0);
  EXPECT_EQ(file.Sync(), 0);
  {
    FaultScope scope;
    // No write happens inside the scope. If the fault outlived it, "b" would be the first write
    // and "c" the second, the one to fail.
    ArmFault(FileOp::Write, 2, ENOSPC);
  }
  EXPECT_EQ(file.Write("b", 1), 0);
  EXPECT_EQ(file.Write("c", 1), 0) << "a scope's fault ends with it";
}

TEST(FaultSwitch, DirectoryOperationsAreCountedAndFail) {
  ScratchDir dir;
  dir.Put("from", "x");
  Directory directory;
  ASSERT_EQ(directory.Open(dir.str()), 0);
  FaultScope scope;
  // Faults of different kinds are counted apart, which is why each one below is armed for the
  // first operation of its kind.
  ArmFault(FileOp::Rename, 1, ENOSPC);
  EXPECT_EQ(directory.RenameNoReplace("from", "to"), 101);
  ArmFault(FileOp::Unlink, 1, EACCES);
  EXPECT_EQ(directory.Remove("from"), 5);
  File unnamed;
  // This creation really happens and makes "temp". It counts as an open, not as a change, so it
  // does not add to the total below.
  ASSERT_EQ(unnamed.CreateAt(directory, "temp"), 0);
  ArmFault(FileOp::Link, 1, ENOSPC);
  EXPECT_EQ(directory.LinkNoReplace(unnamed, "linked"), 101);
  // Rename, unlink and link make 3. Arming a further fault within the scope does not reset the
  // running total.
  EXPECT_EQ(CountedOps(FileOp::AnyChange), 3u);
  EXPECT_EQ(dir.Get("from"), "x");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "to"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "linked"));
}

}  // namespace
}  // namespace ossmek
