// Which file a NODELIST line reads, and the index kept for it in the state
// directory: reused while the list is unchanged, built again after any change.
#include "state/nodelist_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/errors.h"
#include "platform/file.h"
#include "support/nodelist_generator.h"
#include "support/scratch_dir.h"

namespace ossmek {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;

// Checks which list file is chosen and when its kept index is reused, with real files in a scratch
// directory. The first test asks NodelistFileOf alone. The others load a generated list through
// LoadNodelist, whose result tells by built whether the index was made anew and by keptFile where
// it was kept. SetTime gives a file its age; a negative one lies in the future.
void SetTime(const std::string& file, int secondsAgo) {
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::seconds(secondsAgo));
}

TEST(NodelistFile, TheNamedFileElseTheNewestDayNumber) {
  ScratchDir dir;
  const std::string base = (dir / "NODELIST");
  EXPECT_EQ(NodelistFileOf(base), "");
  // The last three names have no extension of exactly three digits. Their times are never set
  // back, so they stay newer than the others and would win if they were considered.
  for (const char* name : {"NODELIST.358", "NODELIST.365", "NODELIST.003", "NODELIST.ZIP", "NODELIST.Z03", "NODELIST.0031"})
    dir.Put(name, "Zone,1,Z,Here,Z,1,300\r\n");
  // The year turned: .003 is the newest though its number is the lowest.
  SetTime(dir / "NODELIST.358", 3000);
  SetTime(dir / "NODELIST.365", 2000);
  SetTime(dir / "NODELIST.003", 1000);
  EXPECT_EQ(NodelistFileOf(base), (dir / "NODELIST.003"));
  // Two of one time: the higher number.
  SetTime(dir / "NODELIST.365", 1000);
  EXPECT_EQ(NodelistFileOf(base), (dir / "NODELIST.365"));
  // A name that is a file is that file.
  EXPECT_EQ(NodelistFileOf((dir / "NODELIST.358")), (dir / "NODELIST.358"));
  // Names are found in any case.
  EXPECT_EQ(NodelistFileOf((dir / "nodelist")), (dir / "NODELIST.365"));
}

class NodelistStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.MakeDir("state");
    state_.StateDir = (dir_ / "state");
    state_.Options.ConfigFileName = (dir_ / "ossmek.cfg");
    list_ = testing::GenerateNodelist(2000);
    dir_.Put("NODELIST.001", list_.bytes);
  }
  std::string ListName() const { return dir_ / "NODELIST"; }
  // Lists whatever lies in the state directory, so a count of one also shows that no older index
  // or temporary file was left.
  std::vector<fs::path> KeptFiles() const {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir_ / "state")) files.push_back(entry.path());
    return files;
  }

  ScratchDir dir_;
  RunState state_;
  testing::GeneratedNodelist list_;
};

TEST_F(NodelistStoreTest, TheIndexIsBuiltOnceAndReusedWhileTheListIsUnchanged) {
  const NodelistLoad first = LoadNodelist(state_, ListName());
  EXPECT_TRUE(first.built);
  EXPECT_EQ(first.index->EntryCount(), list_.entries.size());
  // An ASSERT, because the next line takes element 0.
  ASSERT_EQ(KeptFiles().size(), 1u);
  EXPECT_EQ(first.keptFile, KeptFiles()[0].string());

  const NodelistLoad second = LoadNodelist(state_, ListName());
  EXPECT_FALSE(second.built);
  EXPECT_EQ(second.keptFile, first.keptFile);
  // Equal bytes show that the reused index is the one that was built.
  EXPECT_EQ(second.index->Bytes(), first.index->Bytes());
}

TEST_F(NodelistStoreTest, AChangedListIsIndexedAgain) {
  (void)LoadNodelist(state_, ListName());
  // The same size and a new time, then a new size.
  std::string changed = list_.bytes;
  // Both strings have 16 characters, so the size stays the same and only the time can give the
  // change away. The comma keeps the search from stopping at a longer number such as 100.
  changed.replace(changed.find("Sysop_Number_10,"), 16, "Other_Number_10,");
  dir_.Put("NODELIST.001", changed);
  // Five seconds ahead, so the time differs from the first list's even when both were written
  // within one clock tick.
  SetTime(dir_ / "NODELIST.001", -5);
  NodelistLoad load = LoadNodelist(state_, ListName());
  EXPECT_TRUE(load.built);
  EXPECT_EQ(load.index->Find(list_.entries[10].address)->sysop, "Other Number 10");

  // The new line takes the place of the last byte, which gives one entry more.
  dir_.Put("NODELIST.001", changed.substr(0, changed.size() - 1) + ",9999,Late,Here,Late_Sysop,1,300\r\n");
  load = LoadNodelist(state_, ListName());
  EXPECT_TRUE(load.built);
  EXPECT_EQ(load.index->EntryCount(), list_.entries.size() + 1);
  EXPECT_EQ(KeptFiles().size(), 1u);

  // Next week's list takes the place of this week's index.
  dir_.Put("NODELIST.008", list_.bytes);
  // Ahead of the time of NODELIST.001, which was just written, so the new list is the newest.
  SetTime(dir_ / "NODELIST.008", -10);
  load = LoadNodelist(state_, ListName());
  EXPECT_TRUE(load.built);
  EXPECT_EQ(load.file, dir_ / "NODELIST.008");
  EXPECT_EQ(load.index->EntryCount(), list_.entries.size());
  EXPECT_EQ(KeptFiles().size(), 1u);
  EXPECT_FALSE(LoadNodelist(state_, ListName()).built);
}

TEST_F(NodelistStoreTest, ADamagedIndexIsBuiltAgain) {
  const NodelistLoad first = LoadNodelist(state_, ListName());
  std::string bytes = testing::ReadBytes(first.keptFile);
  // Flipping one bit always changes the byte but leaves the file's size alone, so the damage shows
  // only in the content.
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 1);
  testing::WriteBytes(first.keptFile, bytes);
  const NodelistLoad again = LoadNodelist(state_, ListName());
  EXPECT_TRUE(again.built);
  // The rebuilt index was written over the damaged one, under the same name.
  EXPECT_EQ(testing::ReadBytes(first.keptFile), first.index->Bytes());
}

TEST_F(NodelistStoreTest, ATrialRunOrAMissingStateDirectoryBuildsWithoutKeeping) {
  ForbidChanges(true);
  const NodelistLoad trial = LoadNodelist(state_, ListName());
  ForbidChanges(false);
  EXPECT_TRUE(trial.built);
  // An empty name means that the index exists in memory only.
  EXPECT_EQ(trial.keptFile, "");
  EXPECT_TRUE(KeptFiles().empty());

  dir_.Put("afile", "");
  // A path below a regular file can be neither opened nor created as a directory, whatever rights
  // the test runs with.
  state_.StateDir = (dir_ / "afile/state");
  const NodelistLoad none = LoadNodelist(state_, ListName());
  EXPECT_TRUE(none.built);
  EXPECT_EQ(none.keptFile, "");
  EXPECT_EQ(none.index->EntryCount(), list_.entries.size());
}

// The directory does hold a NODELIST.001, so a list under another base name must not be taken
// instead. The error names the path that was asked for.
TEST_F(NodelistStoreTest, NoListIsFatal) {
  try {
    (void)LoadNodelist(state_, (dir_ / "POINTS"));
    ADD_FAILURE() << "no error";
  } catch (const FatalError& error) {
    EXPECT_EQ(error.text(), "Unable to find nodelist: " + (dir_ / "POINTS"));
  }
}

}  // namespace
}  // namespace ossmek
