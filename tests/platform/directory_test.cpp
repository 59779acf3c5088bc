/*
 * Tests how names are found on a file system that minds case by code that must not. WildcardMatch
 * decides whether a name fits a DOS pattern, FindFiles applies such patterns to the last part of a
 * path and resolves the directories before it in either case, and DirectoryStamp gives a number
 * that tells whether a directory's entries changed.
 */
#include "platform/directory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/scratch_dir.h"

namespace ossmek {
namespace {

using testing::ScratchDir;

// A pattern ending in ".*" also takes a name without a dot, so "AREA.*" finds "area", while "*."
// takes only names that have none.
TEST(WildcardMatchTest, FollowsDosRulesWithoutRegardToCase) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      {"*.*", "README", true},
      {"*.*", "1.msg", true},
      {"*.*", "archive.tar.gz", true},
      {"*", "anything.at.all", true},
      {"*.MSG", "12.msg", true},
      {"*.MSG", "12.msgx", false},
      {"*.MSG", "MSG", false},
      {"?.MSG", "1.MSG", true},
      {"?.MSG", "12.MSG", false},
      {"1?.msg", "1A.MSG", true},
      {"LASTREAD", "lastread", true},
      {"LASTREAD", "lastread.bak", false},
      {"AREA.*", "area", true},
      {"AREA.*", "Area.SQD", true},
      {"AREA.*", "areas", false},
      {"*.", "README", true},
      {"*.", "read.me", false},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXbYYcd", false},
      {"\xFE*", "\xFEx", true},
  };
  for (const Case& c : cases) EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.matches) << c.pattern << " vs " << c.name;
}

TEST(FindFilesTest, ListsMatchingEntriesWithSizes) {
  ScratchDir dir;
  dir.MakeDir("Mail/Sub.MSG");
  dir.Put("Mail/1.msg", "abc");
  dir.Put("Mail/2.MSG", "");
  dir.Put("Mail/notes.txt", "zz");

  // The order of the entries is not relied on, so they are sorted; a directory is marked by a
  // trailing slash.
  auto names = [](std::vector<DirEntry> entries) {
    std::vector<std::string> out;
    for (const DirEntry& e : entries) out.push_back(e.name + ":" + std::to_string(e.size) + (e.isDirectory ? "/" : ""));
    std::sort(out.begin(), out.end());
    return out;
  };
  using Names = std::vector<std::string>;
  EXPECT_EQ(names(FindFiles(dir.str() + "\\MAIL\\*.MSG", false)), (Names{"1.msg:3", "2.MSG:0"}));
  EXPECT_EQ(names(FindFiles(dir.str() + "\\MAIL\\*.MSG", true)), (Names{"1.msg:3", "2.MSG:0", "Sub.MSG:0/"}));
  EXPECT_EQ(names(FindFiles(dir.str() + "/mail/NOTES.TXT", false)), (Names{"notes.txt:2"}));
  EXPECT_TRUE(FindFiles(dir.str() + "/missing/*.*", true).empty());
  // A file standing where a directory is expected gives an empty list, as a missing directory
  // does.
  EXPECT_TRUE(FindFiles(dir.str() + "/Mail/1.msg/*.*", true).empty());
}

TEST(DirectoryStampTest, ChangesWhenAnEntryIsCreatedOrRemoved) {
  ScratchDir dir;
  dir.MakeDir("Area");
  std::uint64_t empty = DirectoryStamp(dir / "AREA");
  // Zero is the answer for a missing directory, so an existing empty one must give something else.
  ASSERT_NE(empty, 0u);
  EXPECT_EQ(DirectoryStamp(dir / "area"), empty);
  dir.Put("Area/1.msg", "x");
  std::uint64_t oneFile = DirectoryStamp(dir / "AREA");
  EXPECT_NE(oneFile, empty);
  std::filesystem::remove(dir / "Area/1.msg");
  EXPECT_NE(DirectoryStamp(dir / "AREA"), oneFile);
  EXPECT_EQ(DirectoryStamp(dir / "missing"), 0u);
}

}  // namespace
}  // namespace ossmek
