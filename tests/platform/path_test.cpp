/*
 * Checks how a name written with backslashes or slashes, and in any mix of case, is mapped onto
 * the entries really on disk, and whether the directory part of such a name exists. The fixture
 * builds a small scratch tree in mixed case, and expected results are spelled the way the tree was
 * created. Some tests add or rename entries between look-ups, so a result remembered from an
 * earlier call would show up as a failure. The tree must lie on a file system that tells case
 * apart, because one test keeps two names that differ only in case.
 */
#include "platform/path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/scratch_dir.h"

namespace ossmek {
namespace {

using testing::ScratchDir;

class ResolvePathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.MakeDir("Fido/NetMail");
    dir_.MakeDir("Fido/Echo");
    dir_.Put("Fido/NetMail/1.msg", "x");
    dir_.Put("Fido/Echo/Area.SQD", "y");
  }
  // GoogleTest builds a new fixture object for each test, so files added or renamed by one test do
  // not reach the next.
  ScratchDir dir_;
};

TEST_F(ResolvePathTest, MatchesEveryComponentWithoutRegardToCase) {
  struct Case {
    const char* written;
    const char* expected;
  } cases[] = {
      {"\\FIDO\\NETMAIL\\1.MSG", "/Fido/NetMail/1.msg"},
      {"/fido/netmail/1.msg", "/Fido/NetMail/1.msg"},
      {"\\Fido/echo\\AREA.sqd", "/Fido/Echo/Area.SQD"},
      {"\\FIDO\\NETMAIL\\", "/Fido/NetMail/"},
      // The first missing component and all after it keep the case written.
      {"\\FIDO\\NETMAIL\\2.MSG", "/Fido/NetMail/2.MSG"},
      {"\\FIDO\\NEW\\Sub\\X.Msg", "/Fido/NEW/Sub/X.Msg"},
      {"\\FIDO\\NETMAIL\\1.MSG\\MORE", "/Fido/NetMail/1.msg/MORE"},
  };
  for (const Case& c : cases) {
    // The written part brings its own leading separator, so it is joined to the scratch path as
    // plain text. In the last row 1.msg is a file; MORE cannot exist below it and is treated like
    // any missing component, not as an error.
    EXPECT_EQ(ResolvePath(dir_.str() + c.written), dir_.str() + c.expected) << c.written;
  }
}

TEST_F(ResolvePathTest, ExactCaseWinsOverOtherMatches) {
  dir_.Put("Fido/Twin.txt", "a");
  dir_.Put("Fido/TWIN.TXT", "b");
  EXPECT_EQ(ResolvePath(dir_ / "FIDO/Twin.txt"), dir_ / "Fido/Twin.txt");
  EXPECT_EQ(ResolvePath(dir_ / "FIDO/TWIN.TXT"), dir_ / "Fido/TWIN.TXT");
  // Neither file has exactly this case, and the order in which a directory lists its entries is
  // not fixed, so either one is a right answer.
  std::string other = ResolvePath(dir_ / "FIDO/twin.txt");
  EXPECT_TRUE(other == dir_ / "Fido/Twin.txt" || other == dir_ / "Fido/TWIN.TXT") << other;
}

TEST_F(ResolvePathTest, DotComponentsNameTheSameFile) {
  // The result may keep the dots or fold them away; comparing inode numbers accepts both, as long
  // as the path leads to the same file.
  std::string resolved = ResolvePath(dir_.str() + "\\FIDO\\.\\ECHO\\..\\NETMAIL\\1.MSG");
  struct stat viaDots, direct;
  ASSERT_EQ(::stat(resolved.c_str(), &viaDots), 0) << resolved;
  ASSERT_EQ(::stat((dir_ / "Fido/NetMail/1.msg").c_str(), &direct), 0);
  EXPECT_EQ(viaDots.st_ino, direct.st_ino);
}

TEST_F(ResolvePathTest, RelativeNamesResolveFromTheCurrentDirectory) {
  std::string saved = std::filesystem::current_path().string();
  ASSERT_EQ(::chdir(dir_.str().c_str()), 0);
  std::string file = ResolvePath("FIDO\\NETMAIL\\1.MSG");
  std::string missing = ResolvePath("fido\\Nope.txt");
  // The current directory belongs to the whole process, so it is put back before the results are
  // compared. Both look-ups had to happen while it still pointed at the scratch tree.
  ASSERT_EQ(::chdir(saved.c_str()), 0);
  EXPECT_EQ(file, "Fido/NetMail/1.msg");
  EXPECT_EQ(missing, "Fido/Nope.txt");
}

TEST_F(ResolvePathTest, SeesFilesAndDirectoriesChangedAfterAnEarlierLookUp) {
  // Nothing matches 7.MSG yet, so the name comes back as written. If that miss were remembered,
  // the look-up after Put would still give 7.MSG.
  EXPECT_EQ(ResolvePath(dir_ / "FIDO/NETMAIL/7.MSG"), dir_ / "Fido/NetMail/7.MSG");
  dir_.Put("Fido/NetMail/7.msg", "new");
  EXPECT_EQ(ResolvePath(dir_ / "FIDO/NETMAIL/7.MSG"), dir_ / "Fido/NetMail/7.msg");

  std::filesystem::rename(dir_ / "Fido/NetMail/7.msg", dir_ / "Fido/NetMail/7.Msg");
  EXPECT_EQ(ResolvePath(dir_ / "FIDO/NETMAIL/7.MSG"), dir_ / "Fido/NetMail/7.Msg");

  // Here the directory changes its case, not the file. Earlier look-ups went through Fido/NetMail,
  // so a remembered listing of Fido would give a path that no longer exists.
  std::filesystem::rename(dir_ / "Fido/NetMail", dir_ / "Fido/netMAIL");
  EXPECT_EQ(ResolvePath(dir_ / "FIDO/NETMAIL/1.MSG"), dir_ / "Fido/netMAIL/1.msg");
}

TEST_F(ResolvePathTest, TellsWhetherTheParentDirectoryExists) {
  struct Case {
    const char* written;
    bool exists;
  } cases[] = {
      {"\\FIDO\\NETMAIL\\9.MSG", true},
      {"\\FIDO\\NETMAIL\\1.MSG", true},
      {"\\FIDO\\NETMAIL\\", true},
      {"\\FIDO\\MISSING\\9.MSG", false},
      {"\\FIDO\\NETMAIL\\1.MSG\\9.MSG", false},  // a file is no directory
  };
  for (const Case& c : cases) EXPECT_EQ(ParentDirectoryExists(dir_.str() + c.written), c.exists) << c.written;
  // A name without a separator has the current directory as its parent, which exists.
  EXPECT_TRUE(ParentDirectoryExists("plain-name-in-cwd"));
}

}  // namespace
}  // namespace ossmek
