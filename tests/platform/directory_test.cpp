/*
 * Checks wildcard matching as a pure string function, and listing, stamping, opening and creating
 * directories against real scratch trees. Many lookups use another letter case than the disk, and
 * some use backslashes, so they also exercise the path resolution. Calls that can fail return DOS
 * error codes, while a listing of a missing path is just empty and its stamp is 0.
 */
#include "platform/directory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "platform/dos_error.h"
#include "platform/system_error.h"
#include "support/scratch_dir.h"

namespace ossmek {
namespace {

using testing::ScratchDir;

// A final ".*" also accepts a name without a dot, so "AREA.*" takes "area", and "*." takes only
// names without one. In "*.MSG" the dot is required, which is why "MSG" alone fails, and "?"
// stands for exactly one character.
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

  // Turns entries into text such as "1.msg:3", with a slash after directories, and sorts them so
  // that the checks do not depend on the order of the listing.
  auto names = [](std::vector<DirEntry> entries) {
    std::vector<std::string> out;
    for (const DirEntry& e : entries) out.push_back(e.name + ":" + std::to_string(e.size) + (e.isDirectory ? "/" : ""));
    std::sort(out.begin(), out.end());
    return out;
  };
  using Names = std::vector<std::string>;
  // "Sub.MSG" fits the pattern too, but it is a directory and is listed only when the flag asks
  // for them, as in the next check.
  EXPECT_EQ(names(FindFiles(dir.str() + "\\MAIL\\*.MSG", false)), (Names{"1.msg:3", "2.MSG:0"}));
  EXPECT_EQ(names(FindFiles(dir.str() + "\\MAIL\\*.MSG", true)), (Names{"1.msg:3", "2.MSG:0", "Sub.MSG:0/"}));
  EXPECT_EQ(names(FindFiles(dir.str() + "/mail/NOTES.TXT", false)), (Names{"notes.txt:2"}));
  EXPECT_TRUE(FindFiles(dir.str() + "/missing/*.*", true).empty());
  // A file used as a directory gives an empty list, just like a missing one.
  EXPECT_TRUE(FindFiles(dir.str() + "/Mail/1.msg/*.*", true).empty());
}

TEST(DirectoryStampTest, ChangesWhenAnEntryIsCreatedOrRemoved) {
  ScratchDir dir;
  dir.MakeDir("Area");
  std::uint64_t empty = DirectoryStamp(dir / "AREA");
  ASSERT_NE(empty, 0u);
  EXPECT_EQ(DirectoryStamp(dir / "area"), empty);
  dir.Put("Area/1.msg", "x");
  std::uint64_t oneFile = DirectoryStamp(dir / "AREA");
  EXPECT_NE(oneFile, empty);
  std::filesystem::remove(dir / "Area/1.msg");
  // Compared with the stamp before the removal, not with the first one: the directory is empty
  // again, but its stamp need not return to the old value.
  EXPECT_NE(DirectoryStamp(dir / "AREA"), oneFile);
  EXPECT_EQ(DirectoryStamp(dir / "missing"), 0u);
}

// An area directory may be a symlink the operator made (root's or the run
// user's own); one another local user made, in a directory that user may
// write, would point the files written there anywhere, and is refused.
TEST(DirectoryOpenTest, FollowsOnlyALinkTheOperatorMade) {
  ScratchDir dir;
  dir.MakeDir("real");
  dir.Put("real/1.msg", "x");
  std::filesystem::create_symlink(dir / "real", dir / "mine");
  Directory directory;
  ASSERT_EQ(directory.Open(dir / "mine"), kDosOk);
  FileStatus status;
  EXPECT_EQ(directory.StatusOf("1.msg", status), kDosOk);
  directory.Close();
  // The operator's own link is followed, but it ends at a file, so the error is path not found and
  // not a refusal.
  std::filesystem::create_symlink(dir / "real/1.msg", dir / "to-file");
  EXPECT_EQ(directory.Open(dir / "to-file"), kDosPathNotFound);

  if (::geteuid() != 0) GTEST_SKIP() << "a link of another user needs root to make";
  std::filesystem::create_symlink(dir / "real", dir / "theirs");
  // Changes the owner of the link itself; a plain chown would follow it and change "real" instead.
  ASSERT_EQ(::lchown((dir / "theirs").c_str(), 65534, 65534), 0);
  EXPECT_EQ(directory.Open(dir / "theirs"), kDosAccessDenied);
  EXPECT_FALSE(directory.IsOpen());
  EXPECT_EQ(FileFailureReason("theirs", kDosAccessDenied), "theirs: Symbolic link not followed");
}

TEST(MakeDirectoriesTest, TheProgramsOwnDirectoryIsForItsOwnerAlone) {
  ScratchDir dir;
  const mode_t old = ::umask(0);  // the mode must not depend on the umask
  const int owner = MakeDirectories(dir / "parent/state", DirectoryAccess::OwnerOnly);
  const int shared = MakeDirectories(dir / "shared");
  ::umask(old);
  // Checked only after the umask is restored, because a failed ASSERT returns at once and would
  // leave the whole process with a umask of 0.
  ASSERT_EQ(owner, kDosOk);
  ASSERT_EQ(shared, kDosOk);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "parent/state").c_str(), &st), 0);
  // With the umask at 0, the missing group and other bits can only come from the mode the call
  // asked for.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir / "shared").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0777u);
  EXPECT_EQ(MakeDirectories(dir / "parent/state", DirectoryAccess::OwnerOnly), kDosOk);  // already there
}

}  // namespace
}  // namespace ossmek
