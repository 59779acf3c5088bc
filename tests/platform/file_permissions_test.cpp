// The creation mask a run works under, and who besides a file's owner and
// root could change a file: through its own mode, or a directory on the way.
#include "platform/file_permissions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/scratch_dir.h"

namespace ossmek {
namespace {

namespace fs = std::filesystem;

// Setting a mask returns the one before it, so reading it means swapping in 0 and putting the old
// one back. Between the two calls the mask is 0, and a file created there would keep every
// permission bit it asked for.
unsigned CurrentMask() {
  const unsigned mask = SetCreationMask(0);
  SetCreationMask(mask);
  return mask;
}

// In each row the result is the inherited mask with the bits of 0022 added: 0002 becomes 0022,
// while 0027 already holds them and stays 0027.
TEST(CreationMask, DefaultTakesGroupAndOthersWriteAwayKeepsAStricterOneAndIsUndone) {
  struct Case {
    unsigned inherited, during;
  };
  for (const Case c : {Case{0000, 0022}, Case{0002, 0022}, Case{0022, 0022}, Case{0077, 0077}, Case{0027, 0027}}) {
    // The mask belongs to the whole process, so the one found here is put back at the end of each
    // round for the tests that follow.
    const unsigned before = SetCreationMask(c.inherited);
    {
      DefaultCreationMaskScope scope;
      EXPECT_EQ(CurrentMask(), c.during) << std::oct << c.inherited;
    }
    // The scope has ended by now, so this must be the inherited mask again and not the default
    // one.
    EXPECT_EQ(CurrentMask(), c.inherited) << std::oct << c.inherited;
    SetCreationMask(before);
  }
}

class ForeignWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    // The scratch directory's own parents are the machine's; tests look below it.
    fs::permissions(dir_.path(), fs::perms(0755));
    // If the scratch directory itself already yields a finding, every lookup below it would too,
    // and the rows that expect none could not hold. Skipping in SetUp keeps the test body from
    // running.
    if (FindForeignWriteAccess(dir_.str())) GTEST_SKIP() << "the temporary directory is open to others here";
  }
  // The mode is set after the file is made because the creation mask would cut it: 0664 asked for
  // under a mask of 0022 would end as 0644.
  std::string Make(const std::string& name, unsigned mode) const {
    const std::string path = dir_.Put(name, "x\n");
    fs::permissions(path, fs::perms(mode));
    return path;
  }
  std::string MakeDir(const std::string& name, unsigned mode) const {
    dir_.MakeDir(name);
    fs::permissions(dir_ / name, fs::perms(mode));
    return dir_ / name;
  }
  testing::ScratchDir dir_;
};

TEST_F(ForeignWrite, FilesModeAndEveryDirectoryOnTheWayCount) {
  struct Case {
    const char* what;
    unsigned fileMode, directoryMode;
    bool found, throughDirectory;
  };
  // Whoever may write to a directory can replace the files in it, so its mode counts like the
  // file's own. The sticky bit takes that away, since only the owner of the entry or of the
  // directory, or root, may then rename or delete an entry; 01777 is therefore no finding.
  const Case cases[] = {
      {"private file", 0644, 0755, false, false},
      {"read-only file", 0444, 0700, false, false},
      {"file everyone may write", 0646, 0755, true, false},
      {"file in a directory everyone may write", 0644, 0777, true, true},
      {"file in a sticky directory everyone may write", 0644, 01777, false, false},
  };
  int serial = 0;
  for (const Case& c : cases) {
    // Each row gets its own directory, d1, d2 and so on, so an open mode set for one row cannot
    // cause a finding in another.
    const std::string directory = MakeDir("d" + std::to_string(++serial), c.directoryMode);
    const std::string file = Make("d" + std::to_string(serial) + "/rules.rul", c.fileMode);
    const auto access = FindForeignWriteAccess(file);
    ASSERT_EQ(access.has_value(), c.found) << c.what;
    if (!access) continue;
    EXPECT_EQ(access->directory, c.throughDirectory) << c.what;
    // The path names the place that is open, not the file asked about: the row with mode 0777
    // reports its directory and the row with 0646 the file itself.
    EXPECT_EQ(access->path, c.throughDirectory ? directory : file) << c.what;
    // The group stays empty when the permission is everyone's; the last test of this file covers
    // the other case.
    EXPECT_EQ(access->group, "") << c.what;
    EXPECT_EQ(access->mode, c.throughDirectory ? c.directoryMode : c.fileMode) << c.what;
  }
}

TEST_F(ForeignWrite, SymlinksAreFollowedThroughEveryDirectoryTheyLeadTo) {
  const std::string open = MakeDir("open", 0777);
  Make("open/real.rul", 0644);
  MakeDir("safe", 0755);
  // safe/link.rul -> ../open/real.rul: the link's own directory is safe, its target's is not.
  fs::create_symlink("../open/real.rul", dir_ / "safe/link.rul");
  const auto access = FindForeignWriteAccess(dir_ / "safe/link.rul");
  ASSERT_TRUE(access.has_value());
  EXPECT_EQ(access->path, open);
  EXPECT_TRUE(access->directory);

  // A link held in an open directory can be replaced, wherever it points.
  Make("safe/target.rul", 0644);
  // Target and target directory are both closed to others here, so the finding can come only from
  // the directory that holds the link.
  fs::create_symlink(dir_ / "safe/target.rul", dir_ / "open/link.rul");
  const auto viaLink = FindForeignWriteAccess(dir_ / "open/link.rul");
  ASSERT_TRUE(viaLink.has_value());
  EXPECT_EQ(viaLink->path, open);

  // A loop of links ends the look, it does not hang it.
  fs::create_symlink("loop2", dir_ / "safe/loop1");
  fs::create_symlink("loop1", dir_ / "safe/loop2");
  EXPECT_FALSE(FindForeignWriteAccess(dir_ / "safe/loop1").has_value());
}

TEST_F(ForeignWrite, RelativeAndDosNamesAndMissingFiles) {
  MakeDir("Open", 0777);
  Make("Open/Users.Lst", 0644);
  MakeDir("safe", 0755);
  const fs::path previous = fs::current_path();
  // A relative name needs the current directory, which belongs to the whole process. It is put
  // back before the first ASSERT, since a failing one would return and leave later tests running
  // in the scratch directory.
  fs::current_path(dir_.path());
  const auto access = FindForeignWriteAccess("open\\users.lst");
  const auto missing = FindForeignWriteAccess("safe/none.lst");
  fs::current_path(previous);
  ASSERT_TRUE(access.has_value());
  // The name was given relative, with a backslash and in lower case; the finding holds the full
  // path as spelled on disk.
  EXPECT_EQ(access->path, dir_ / "Open");
  EXPECT_FALSE(missing.has_value());
}

TEST_F(ForeignWrite, GroupWritePermissionCountsForAGroupThatIsNotTheOwnersOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file another group needs root";
  const std::string own = Make("own.rul", 0664);       // root:root, the owner's own group
  const std::string shared = Make("shared.rul", 0664);
  constexpr gid_t kDaemon = 1;
  // Both files have mode 0664 and the same owner, so after this the group is the only difference
  // that can explain the two answers.
  ASSERT_EQ(::chown(shared.c_str(), 0, kDaemon), 0);
  EXPECT_FALSE(FindForeignWriteAccess(own).has_value());
  const auto access = FindForeignWriteAccess(shared);
  ASSERT_TRUE(access.has_value());
  EXPECT_FALSE(access->directory);
  // Only a non-empty text is asked for, because the name of group 1 can differ between systems.
  EXPECT_FALSE(access->group.empty());
  EXPECT_EQ(access->mode, 0664u);
}

}  // namespace
}  // namespace ossmek
