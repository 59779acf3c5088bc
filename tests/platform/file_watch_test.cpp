#include "platform/file_watch.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "support/scratch_dir.h"

namespace ossmek {
namespace {

namespace fs = std::filesystem;

// Every change that can make the file read differently is noted by the next
// look, whether or not a signal told of it; a look with nothing new notes none.
TEST(FileChangeWatchTest, NextLookNotesEveryChangeThatMatters) {
  // The last case leaves the file alone but makes USERS.LST beside users.lst, a name that a lookup
  // without regard to case could find instead.
  const struct {
    const char* name;
    std::function<void(const std::string& file, const std::string& dir)> change;
  } cases[] = {
      {"appended", [](const std::string& f, const std::string&) { std::ofstream(f, std::ios::app) << "x"; }},
      {"truncated", [](const std::string& f, const std::string&) { fs::resize_file(f, 0); }},
      {"time set back", [](const std::string& f, const std::string&) {
         // An older time counts as well, so looking only for a newer one would miss this.
         fs::last_write_time(f, fs::last_write_time(f) - std::chrono::hours(2));
       }},
      {"permissions", [](const std::string& f, const std::string&) { ::chmod(f.c_str(), 0); }},
      {"replaced", [](const std::string& f, const std::string& d) {
         std::ofstream(d + "/new") << "other";
         fs::rename(d + "/new", f);
       }},
      {"removed", [](const std::string& f, const std::string&) { fs::remove(f); }},
      {"a name made beside it", [](const std::string&, const std::string& d) { std::ofstream(d + "/USERS.LST"); }},
  };
  for (const auto& c : cases) {
    testing::ScratchDir dir;
    const std::string file = dir.Put("users.lst", "Alice\r\n");
    FileChangeWatch watch;
    ASSERT_TRUE(watch.Watch(file)) << c.name;
    // The first look settles the starting state before the count is taken.
    watch.Look();
    const std::uint64_t before = watch.Changes();
    watch.Look();
    EXPECT_EQ(watch.Changes(), before) << c.name;
    c.change(file, dir.str());
    watch.Look();
    // Only growth is asked for, since one change may be noted more than once.
    EXPECT_GT(watch.Changes(), before) << c.name;
    const std::uint64_t after = watch.Changes();
    watch.Look();
    EXPECT_EQ(watch.Changes(), after) << c.name;
  }
}

// The file's own directory renamed away: the name now finds another file or
// none, and the next look notes it.
TEST(FileChangeWatchTest, ItsDirectoryRenamedIsNoted) {
  testing::ScratchDir dir;
  fs::create_directory(dir.path() / "lists");
  const std::string file = dir.Put("lists/users.lst", "Alice\r\n");
  FileChangeWatch watch;
  ASSERT_TRUE(watch.Watch(file));
  watch.Look();
  const std::uint64_t before = watch.Changes();
  fs::rename(dir.path() / "lists", dir.path() / "old");
  watch.Look();
  EXPECT_GT(watch.Changes(), before);
}

// A file with another name elsewhere can be written through it unseen: it
// is not watched, the caller asks the file.
TEST(FileChangeWatchTest, AFileWithOtherNamesIsNotWatched) {
  testing::ScratchDir dir;
  const std::string file = dir.Put("users.lst", "Alice\r\n");
  fs::create_hard_link(file, dir.path() / "other.lst");
  FileChangeWatch watch;
  EXPECT_FALSE(watch.Watch(file));
}

}  // namespace
}  // namespace ossmek
