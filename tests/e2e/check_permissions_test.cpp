// --check names every file that steers a run and that someone besides its
// owner and root could change: configurations, scripts, list files, RUN
// programs and the texts that are expanded; a run says nothing about them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e_support.h"

namespace ossmek::e2e {
namespace {

namespace fs = std::filesystem;

// Builds one configuration in which each kind of steering file is reached once, with modes that
// --check accepts. Each test then loosens a mode or moves a file, runs the program with --check
// and compares the warning text, so the line positions inside the files written by SetUp are part
// of what is tested.
class CheckPermissions : public E2eTest {
 protected:
  void SetUp() override {
    Write("ossmek.cfg",
          "ADDRESS 2:280/5\r\nINCLUDE inc.cfg\r\nNETAREA NET net\r\nRULES r.rul\r\nSCAN NET\r\nEXEC e.scr\r\n");
    Write("inc.cfg", "; nothing but a comment\r\n");
    Write("r.rul", "IF FROM IN \"users.lst\" THEN RUN \"./prog.sh\" END\r\nIF ISECHOMAIL THEN FORWARD (AREA=NET HEADER=h.txt) END\r\nSTOP\r\n");
    Write("e.scr", "POST (FILE=p.txt AREA=NET)\r\nSTOP\r\n");
    Write("users.lst", "Alice Sender\r\n");
    Write("h.txt", "Forwarded\r\n");
    Write("p.txt", "Hello\r\n");
    Write("prog.sh", "#!/bin/sh\nexit 0\n");
    fs::permissions(Path("prog.sh"), fs::perms(0755));
    WriteMsg("net", 1, MsgFixture{});
    // Directories are judged too, so the scratch directory gets a fixed mode; if others could
    // write it, files inside would be reported before any test changed anything.
    fs::permissions(Path(""), fs::perms(0755));
  }
  // Warnings give the resolved path, so symlinks in the scratch path must be resolved here as
  // well. canonical throws if the file does not exist.
  std::string Real(const std::string& name) const { return fs::canonical(Path(name)).string(); }
};

TEST_F(CheckPermissions, EveryKindOfFileOthersCanWriteIsNamedWithItsPlaceAndWhy) {
  struct Case {
    const char* file;
    const char* warning;
    const char* place;
  };
  const Case cases[] = {
      {"ossmek.cfg", "Configuration file ossmek.cfg", "ossmek.cfg"},
      {"inc.cfg", "Included file inc.cfg", "ossmek.cfg line 2"},
      {"r.rul", "Rules file r.rul", "ossmek.cfg line 4"},
      {"e.scr", "EXEC file e.scr", "ossmek.cfg line 6"},
      {"users.lst", "List file users.lst", "r.rul line 1"},
      {"prog.sh", "Program ./prog.sh", "r.rul line 1"},
      {"h.txt", "HEADER file h.txt", "r.rul line 2"},
      {"p.txt", "POST file p.txt", "e.scr line 1"},
  };
  // Baseline: with no warning here, a warning in the loop can only come from the one file whose
  // mode was changed.
  RunResult clean = Run({"--check", "-q"});
  ASSERT_EQ(clean.status, 0) << clean.errors;
  ASSERT_EQ(clean.errors, "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::perms mode = fs::status(Path(c.file)).permissions();
    fs::permissions(Path(c.file), fs::perms::others_write, fs::perm_options::add);
    // Adding others_write (0002) turns 0755 into 0757 for the program and 0644 into 0646 for the
    // rest, so the test counts on Write leaving files at 0644.
    const std::string octal = c.file == std::string("prog.sh") ? "0757" : "0646";
    RunResult check = Run({"--check", "-q"});
    EXPECT_EQ(check.status, 1);
    // Comparing the whole text also fails on an extra warning for a second file.
    EXPECT_EQ(check.errors, "WARNING: " + std::string(c.warning) + " can be changed by others\n  at " + c.place +
                                "\n  reason: everyone may write " + Real(c.file) + " (mode " + octal + ")\n");
    // A run reads the same files and says nothing of them.
    RunResult run = Run({"-q"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errors, "");
    // Without restoring the mode, the next case would get this file's warning as well.
    fs::permissions(Path(c.file), mode);
  }
}

TEST_F(CheckPermissions, ADirectoryOthersCanWriteCountsUnlessItIsSticky) {
  fs::create_directories(Path("rules"));
  fs::rename(Path("r.rul"), Path("rules/r.rul"));
  Write("ossmek.cfg", "ADDRESS 2:280/5\r\nNETAREA NET net\r\nRULES rules/r.rul\r\nSCAN NET\r\n");
  // Only the directory is opened; r.rul keeps its own mode, so the warning must come from the
  // directory.
  fs::permissions(Path("rules"), fs::perms(0777));
  RunResult open = Run({"--check", "-q"});
  EXPECT_EQ(open.status, 1);
  EXPECT_EQ(open.errors, "WARNING: Rules file rules/r.rul can be changed by others\n  at ossmek.cfg line 3\n"
                         "  reason: everyone may rename and replace the files in " +
                             Real("rules") + " (mode 0777, no sticky bit)\n");

  // Like /tmp: only an entry's owner may rename it.
  fs::permissions(Path("rules"), fs::perms(01777));
  RunResult sticky = Run({"--check", "-q"});
  EXPECT_EQ(sticky.status, 0) << sticky.errors;
  EXPECT_EQ(sticky.errors, "");
}

TEST_F(CheckPermissions, ASymlinkIsJudgedByWhereItLeads) {
  fs::create_directories(Path("open"));
  fs::rename(Path("r.rul"), Path("open/r.rul"));
  // The relative target is resolved from the link's directory, so it leads to open/r.rul while the
  // configuration still names r.rul.
  fs::create_symlink("open/r.rul", Path("r.rul"));
  fs::permissions(Path("open"), fs::perms(0777));
  RunResult check = Run({"--check", "-q"});
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.errors.find("WARNING: Rules file r.rul can be changed by others\n  at ossmek.cfg line 4\n"
                              "  reason: everyone may rename and replace the files in " + Real("open")),
            std::string::npos)
      << check.errors;
}

TEST_F(CheckPermissions, AGroupThatIsNotTheOwnersOwnIsNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file another group needs root";
  // The test gets here only as root, whose own group is 0, so group 1 is a foreign one.
  constexpr gid_t kDaemon = 1;
  ASSERT_EQ(::chown(Path("users.lst").c_str(), ::geteuid(), kDaemon), 0);
  fs::permissions(Path("users.lst"), fs::perms(0664));
  RunResult check = Run({"--check", "-q"});
  EXPECT_EQ(check.status, 1);
  // The group's name depends on the system, so the text before and after it is searched for
  // separately.
  EXPECT_NE(check.errors.find("WARNING: List file users.lst can be changed by others\n  at r.rul line 1\n"
                              "  reason: group "),
            std::string::npos)
      << check.errors;
  EXPECT_NE(check.errors.find(" may write " + Real("users.lst") + " (mode 0664)\n"), std::string::npos)
      << check.errors;
}

}  // namespace
}  // namespace ossmek::e2e
