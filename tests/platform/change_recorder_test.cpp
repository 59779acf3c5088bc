// The change recorder keeps every change under its root, in order, with what
// replays it; a replay of the recording rebuilds the tree the changes left,
// and the crash states follow the journaling rules.
#include "platform/change_recorder.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/directory.h"
#include "platform/file.h"
#include "support/power_failure.h"
#include "support/scratch_dir.h"

namespace ossmek {
namespace {

using testing::DiskModel;
using testing::FileTree;

// The recorder is process-wide state reached through free functions, so the fixture's part is to
// switch it off again and to give each test a directory of its own to use as root.
class ChangeRecorderTest : public ::testing::Test {
 protected:
  // Runs also when a failed ASSERT leaves a test early; without it an armed recorder would go on
  // recording into the next test.
  void TearDown() override { DisarmChangeRecorder(); }

  std::string At(const std::string& name) const { return (dir_.path() / name).string(); }

  testing::ScratchDir dir_;
};

std::vector<ChangeKind> KindsOf(const std::vector<RecordedChange>& changes) {
  std::vector<ChangeKind> kinds;
  for (const RecordedChange& c : changes) kinds.push_back(c.kind);
  return kinds;
}

TEST_F(ChangeRecorderTest, RecordsNothingUntilArmed) {
  ArmChangeRecorder(dir_.path().string());
  DisarmChangeRecorder();
  File file;
  ASSERT_EQ(file.Create(At("a")), 0);
  ASSERT_EQ(file.Write("abc", 3), 0);
  EXPECT_TRUE(RecordedChanges().empty());
}

TEST_F(ChangeRecorderTest, KeepsEveryChangeInOrderWithPathsUnderTheRoot) {
  ASSERT_EQ(MakeDirectories(At("d")), 0);
  // Written before arming, so these ten bytes are in no recorded change and show up only as the
  // offset of the append below.
  testing::WriteBytes(dir_.path() / "d/old", "0123456789");
  ArmChangeRecorder(dir_.path().string());
  {
    File file;
    ASSERT_EQ(file.OpenOrCreate(At("d/new")), 0);
    // A positioned write leaves the file offset alone, so the plain write that follows lands at 0:
    // "xy" fills 0 to 1, "hello" 2 to 6, and the truncation cuts the seven bytes to four.
    ASSERT_EQ(file.WriteAt("hello", 5, 2), 0);
    ASSERT_EQ(file.Write("xy", 2), 0);
    ASSERT_EQ(file.Sync(), 0);
    ASSERT_EQ(file.Truncate(4), 0);
  }
  {
    File file;
    ASSERT_EQ(file.OpenAppend(At("d/old")), 0);
    ASSERT_EQ(file.Write("ab", 2), 0);
  }
  ASSERT_EQ(LinkFile(At("d/new"), At("d/link")), 0);
  ASSERT_EQ(RenameFile(At("d/link"), At("d/moved")), 0);
  ASSERT_EQ(UnlinkFile(At("d/new")), 0);
  // Neither directory exists yet, so one call gives two recorded changes, the parent "e" before
  // "e/f".
  ASSERT_EQ(MakeDirectories(At("e/f")), 0);
  Directory d;
  ASSERT_EQ(d.Open(At("d")), 0);
  ASSERT_EQ(d.Sync(), 0);
  ASSERT_EQ(d.SyncFileSystem(), 0);
  DisarmChangeRecorder();

  const std::vector<RecordedChange>& changes = RecordedChanges();
  using K = ChangeKind;
  // Asserted before the indexed checks below, which rely on this exact order and length. Closing a
  // file adds no entry.
  ASSERT_EQ(KindsOf(changes), (std::vector<ChangeKind>{K::Open, K::Write, K::Write, K::SyncFile, K::Truncate, K::Open,
                                                       K::Write, K::Link, K::Rename, K::Unlink, K::MakeDirectory,
                                                       K::MakeDirectory, K::SyncDirectory, K::SyncFileSystem}));
  EXPECT_EQ(changes[0].path, "d/new");
  EXPECT_TRUE(changes[0].created);
  EXPECT_NE(changes[0].permissions & 0600, 0u);
  EXPECT_EQ(changes[1].offset, 2);
  EXPECT_EQ(changes[1].bytes, "hello");
  EXPECT_EQ(changes[2].offset, 0);  // a plain write goes where the file offset is
  EXPECT_EQ(changes[4].offset, 4);
  EXPECT_EQ(changes[5].path, "d/old");
  EXPECT_FALSE(changes[5].created);
  // Writes and file syncs are tied to their open by this number, so two files must not share one.
  EXPECT_NE(changes[5].file, changes[0].file);
  EXPECT_EQ(changes[6].offset, 10);  // an append goes to the end
  EXPECT_EQ(changes[7].path, "d/new");
  EXPECT_EQ(changes[7].target, "d/link");
  EXPECT_EQ(changes[8].target, "d/moved");
  EXPECT_EQ(changes[10].path, "e");
  EXPECT_EQ(changes[11].path, "e/f");
  EXPECT_EQ(changes[12].path, "d");
}

TEST_F(ChangeRecorderTest, FollowsAFileMadeWithoutANameToTheNameItIsGiven) {
  ASSERT_EQ(MakeDirectories(At("m")), 0);
  ArmChangeRecorder(dir_.path().string());
  Directory d;
  ASSERT_EQ(d.Open(At("m")), 0);
  File file;
  // The file has no path at this point, so its open is recorded with an empty one, and only the
  // file number can connect it with the later link.
  ASSERT_EQ(file.CreateUnnamedAt(d), 0);
  ASSERT_EQ(file.Write("text", 4), 0);
  ASSERT_EQ(d.LinkNoReplace(file, "1.msg"), 0);
  ASSERT_EQ(file.Close(), 0);
  File other;
  ASSERT_EQ(other.CreateAt(d, "tmp"), 0);
  ASSERT_EQ(d.RenameNoReplace("tmp", "2.msg"), 0);
  ASSERT_EQ(d.Remove("2.msg"), 0);
  DisarmChangeRecorder();

  const std::vector<RecordedChange>& changes = RecordedChanges();
  // Six entries: open, write and link for the unnamed file, then open, rename and unlink for the
  // other. An ASSERT, because the lines below index up to 5.
  ASSERT_EQ(changes.size(), 6u);
  EXPECT_EQ(changes[0].path, "");
  EXPECT_TRUE(changes[0].created);
  EXPECT_EQ(changes[2].kind, ChangeKind::Link);
  // The link has no source name to give, so a replay finds the bytes to link through the number of
  // the open.
  EXPECT_EQ(changes[2].file, changes[0].file);
  EXPECT_EQ(changes[2].target, "m/1.msg");
  EXPECT_EQ(changes[3].path, "m/tmp");
  EXPECT_EQ(changes[4].kind, ChangeKind::Rename);
  EXPECT_EQ(changes[5].path, "m/2.msg");
}

TEST_F(ChangeRecorderTest, LeavesOutChangesOutsideTheRoot) {
  ASSERT_EQ(MakeDirectories(At("root")), 0);
  // The root is a subdirectory here, which makes "outside" its sibling. The write and the sync go
  // through the handle without naming a path, so they must be left out because of where their file
  // was opened.
  ArmChangeRecorder(At("root"));
  File file;
  ASSERT_EQ(file.Create(At("outside")), 0);
  ASSERT_EQ(file.Write("x", 1), 0);
  ASSERT_EQ(file.Sync(), 0);
  DisarmChangeRecorder();
  EXPECT_TRUE(RecordedChanges().empty());
}

TEST_F(ChangeRecorderTest, AReplayOfTheRecordingRebuildsTheTree) {
  ASSERT_EQ(MakeDirectories(At("d")), 0);
  testing::WriteBytes(dir_.path() / "d/kept", "kept bytes");
  // Taken after the setup and before arming: a replay starts from this tree, and "d/kept" is in
  // the recording only as a one-byte overwrite of contents it must already have.
  const FileTree start = testing::SnapshotTree(dir_.path());
  ArmChangeRecorder(dir_.path().string());
  {
    File file;
    ASSERT_EQ(file.Create(At("d/a")), 0);
    ASSERT_EQ(file.Write(std::string(1500, 'a').data(), 1500), 0);
    ASSERT_EQ(file.WriteAt("B", 1, 700), 0);
    File kept;
    ASSERT_EQ(kept.Open(At("d/kept"), OpenMode::ReadWrite), 0);
    ASSERT_EQ(kept.WriteAt("K", 1, 0), 0);
  }
  ASSERT_EQ(RenameFile(At("d/a"), At("d/b")), 0);
  DisarmChangeRecorder();
  // The recording goes through its encoded form and back first, so the replay below also depends
  // on nothing being lost in encoding.
  const std::vector<RecordedChange> changes =
      testing::DecodeChanges(testing::EncodeChanges(RecordedChanges()));
  ASSERT_EQ(changes.size(), RecordedChanges().size());
  for (std::size_t i = 0; i < changes.size(); ++i) {
    EXPECT_EQ(changes[i].kind, RecordedChanges()[i].kind);
    EXPECT_EQ(changes[i].bytes, RecordedChanges()[i].bytes);
    EXPECT_EQ(changes[i].permissions, RecordedChanges()[i].permissions);
  }
  // With the full length for both counts and whole data, no change is held back, so the result
  // must equal what is on disk now.
  const FileTree replayed = testing::power_failure_detail::Replayed(start, changes, changes.size(), changes.size(),
                                                                    DiskModel::Data::Whole);
  // Only file names and contents are compared, not the directories of the two trees.
  EXPECT_EQ(replayed.files, testing::SnapshotTree(dir_.path()).files);
}

// A model run: a file written and synced, a second written and not, then
// both renamed (a journaled change that persists without their data).
std::vector<RecordedChange> ModelRun() {
  // Fills in just the fields a kind needs. Renames go by path and pass file number 0, while writes
  // and syncs pass a number and no path.
  auto change = [](ChangeKind kind, std::uint64_t file, std::string path = {}, std::string target = {},
                   std::int64_t offset = 0, std::string bytes = {}) {
    RecordedChange c;
    c.kind = kind;
    c.file = file;
    c.path = std::move(path);
    c.target = std::move(target);
    c.offset = offset;
    c.bytes = std::move(bytes);
    c.created = kind == ChangeKind::Open;
    return c;
  };
  // The 600 bytes of `a` cross one 512-byte boundary and the three of `b` cross none, so only the
  // first write can be torn. The crash tests count on these positions: the write of `a` is change
  // 1 and its sync change 2.
  return {change(ChangeKind::Open, 1, "a"),
          change(ChangeKind::Write, 1, "", "", 0, std::string(600, 'a')),
          change(ChangeKind::SyncFile, 1),
          change(ChangeKind::Open, 2, "b"),
          change(ChangeKind::Write, 2, "", "", 0, "bbb"),
          change(ChangeKind::Rename, 0, "a", "a2"),
          change(ChangeKind::Rename, 0, "b", "b2")};
}

TEST(CrashStates, KeepNamesInOrderAndOnlySyncedDataWhenTheyKeepOnlyWhatWasSynced) {
  const std::vector<RecordedChange> changes = ModelRun();
  DiskModel disk{FileTree{}};
  for (const RecordedChange& c : changes) disk.Apply(c);
  // Asking for synced data only keeps both renames and the length of `b2`, but its three bytes
  // read as zeros because no sync of file 2 came before.
  const FileTree synced = disk.Image(true);
  EXPECT_EQ(synced.files, (std::map<std::string, std::string>{{"a2", std::string(600, 'a')}, {"b2", std::string(3, '\0')}}));
  EXPECT_EQ(disk.Image(false).files.at("b2"), "bbb");
}

TEST(CrashStates, LoseOneUnsyncedWriteOrTearTheLastAt512Bytes) {
  const std::vector<RecordedChange> changes = ModelRun();
  const std::vector<testing::CrashState> states = testing::BuildCrashStates(FileTree{}, changes, 100);
  bool lostB = false, tornA = false;
  for (const testing::CrashState& state : states) {
    // The state with the write of `b` lost (each state is kept once, in whichever family comes first).
    if (state.tree.files.contains("b2") && state.tree.files.at("b2") == std::string(3, '\0')) {
      lostB = true;
      EXPECT_EQ(state.tree.files.at("a2"), std::string(600, 'a'));
    }
    // A cut of 2 means the open and the write of `a` had happened and its sync had not. The tear
    // keeps the first 512 bytes and leaves the other 600 - 512 = 88 as zeros, still under the old
    // name.
    if (state.family == testing::CrashFamily::TornWrite) {
      tornA = true;
      EXPECT_EQ(state.cut, 2u);
      EXPECT_EQ(state.tree.files.at("a"), std::string(512, 'a') + std::string(88, '\0'));
    }
    // The write of `a` was synced before the cut of every later state.
    if (state.cut > 2 && state.tree.files.contains("a2")) {
      EXPECT_EQ(state.tree.files.at("a2"), std::string(600, 'a')) << state.Describe(changes);
    }
  }
  // The checks in the loop hold trivially if no such state was built, so the flags prove that both
  // kinds occurred.
  EXPECT_TRUE(lostB);
  EXPECT_TRUE(tornA);
}

// A move of one message: its copy written, synced (when `synced`), then the source deleted.
std::vector<RecordedChange> Move(bool synced) {
  std::vector<RecordedChange> changes(5);
  changes[0].kind = ChangeKind::Open;
  changes[0].file = 1;
  changes[0].path = "dst/1.msg";
  changes[0].created = true;
  changes[1].kind = ChangeKind::Write;
  changes[1].file = 1;
  changes[1].bytes = "MESSAGE";
  changes[2].kind = ChangeKind::SyncFile;
  changes[2].file = 1;
  changes[3].kind = ChangeKind::SyncDirectory;
  changes[3].path = "dst";
  changes[4].kind = ChangeKind::Unlink;
  changes[4].path = "src/1.msg";
  // Takes out changes 2 and 3, the file sync and the directory sync, since the end of the range is
  // exclusive. Open, write and unlink remain.
  if (!synced) changes.erase(changes.begin() + 2, changes.begin() + 4);
  return changes;
}

// True when the source or the copy holds the full message. A name that survives with torn or
// zeroed bytes does not count, as that message is lost all the same.
bool SomewhereWhole(const FileTree& tree) {
  for (const char* name : {"src/1.msg", "dst/1.msg"})
    if (tree.files.contains(name) && tree.files.at(name) == "MESSAGE") return true;
  return false;
}

TEST(CrashStates, KeepAMoveThatSyncsItsCopyFirstAndLoseOneThatDoesNot) {
  FileTree start;
  // The changes only delete the source and never create it, so it has to stand in the starting
  // tree.
  start.files["src/1.msg"] = "MESSAGE";
  start.directories = {"src", "dst"};
  for (const testing::CrashState& state : testing::BuildCrashStates(start, Move(true), 100))
    EXPECT_TRUE(SomewhereWhole(state.tree)) << state.Describe(Move(true));
  // One bad state is enough here, whereas the synced move above must hold in every state. The loss
  // comes when the unlink persists but the unsynced copy has only its length.
  bool lost = false;
  for (const testing::CrashState& state : testing::BuildCrashStates(start, Move(false), 100))
    lost = lost || !SomewhereWhole(state.tree);
  EXPECT_TRUE(lost);
}

TEST(CrashStates, AreBoundedPerFamilyAndNeverTheEndOfTheRun) {
  std::vector<RecordedChange> changes;
  RecordedChange open;
  open.kind = ChangeKind::Open;
  open.file = 1;
  open.path = "f";
  open.created = true;
  changes.push_back(open);
  // Each write adds one byte at the next offset, so every shorter prefix of the run gives a
  // shorter file, and a state equal to the finished tree could only be the end of the run.
  for (int i = 0; i < 200; ++i) {
    RecordedChange write;
    write.kind = ChangeKind::Write;
    write.file = 1;
    write.offset = i;
    write.bytes = "x";
    changes.push_back(write);
  }
  const std::vector<testing::CrashState> states = testing::BuildCrashStates(FileTree{}, changes, 10);
  std::map<testing::CrashFamily, int> perFamily;
  DiskModel whole{FileTree{}};
  for (const RecordedChange& c : changes) whole.Apply(c);
  for (const testing::CrashState& state : states) {
    ++perFamily[state.family];
    EXPECT_NE(state.tree.files, whole.Image(false).files) << state.Describe(changes);
  }
  for (const auto& [family, count] : perFamily) EXPECT_LE(count, 10) << testing::FamilyName(family);
  // With 201 changes there are far more cut points than the limit, so this family must reach
  // exactly 10; the upper bound alone would also pass if too few states were built.
  EXPECT_EQ(perFamily[testing::CrashFamily::Applied], 10);
}

// A file sync names its file by number only: the state's syncs are told from
// a base's by the files the state opened, wherever the state lies.
TEST(SyncsOfRun, TellTheStatesSyncsByItsFilesAndTheirDirectory) {
  auto change = [](ChangeKind kind, std::uint64_t file, const std::string& path) {
    RecordedChange c;
    c.kind = kind;
    c.file = file;
    c.path = path;
    return c;
  };
  using K = ChangeKind;
  const std::vector<RecordedChange> changes = {
      change(K::Open, 1, "ossmek.db"),    change(K::Open, 2, "ossmek.db-wal"), change(K::SyncFile, 2, ""),
      change(K::SyncDirectory, 0, ""),    change(K::Open, 3, "mb/1.MSG"),      change(K::SyncFile, 3, ""),
      change(K::SyncDirectory, 0, "mb"),  change(K::SyncFileSystem, 0, ""),    change(K::Open, 4, "st/ossmek.db"),
      change(K::SyncFile, 4, ""),         change(K::SyncDirectory, 0, "st"),   change(K::SyncFile, 1, "")};
  // Only the bare file name is passed, yet the list opens it both at the root and under "st", and
  // both must be recognised.
  const testing::SyncsOfRun syncs = testing::SyncsOf(changes, "ossmek.db");
  // Positions in the list of changes, counted from 0, of every file, directory and file system
  // sync.
  EXPECT_EQ(syncs.all, (std::vector<std::size_t>{2, 3, 5, 6, 7, 9, 10, 11}));
  // Sync 2 belongs through file 2, the "-wal" file, and 11 through file 1, although other files
  // were opened in between. Left out are 5 and 6, which concern "mb", and 7, the sync of the whole
  // file system.
  EXPECT_EQ(syncs.ofState, (std::set<std::size_t>{2, 3, 9, 10, 11}));
}

}  // namespace
}  // namespace ossmek
