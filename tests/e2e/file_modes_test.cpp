// The modes of the files a run makes: never writable by others under a
// careless parent (umask 000), as the operator's UMASK says, and a UMASK that
// is wrong or comes too late is a configuration error at its line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "e2e_support.h"

namespace ossmek::e2e {
namespace {

namespace fs = std::filesystem;

// Runs the program under a chosen umask and compares the permission bits of what it makes with the
// bits the expected mask leaves. WriteWork lays out the inputs, Modes is taken before and after
// the run, and the difference between the two is what gets judged. parentMask is set through the
// beforeStart_ hook, so it must be assigned before Run. The UmaskLine tests cover the
// configuration line itself: bad values, lines that come too late, and a mask set in an included
// file.
struct ModeCase {
  const char* name;
  mode_t parentMask;
  const char* umaskLine;  // first line of the configuration, or ""
  mode_t effectiveMask;
};

class FileModes : public E2eTest, public ::testing::WithParamInterface<ModeCase> {
 protected:
  // Every kind of file a run makes: the log, a list and a flag file, a copy
  // in an existing *.MSG directory and one in a directory it makes, and new
  // Squish, JAM and Hudson bases.
  void WriteWork(const std::string& umaskLine) {
    // The mask line goes in front of LOG because a UMASK after the first LOG, SCAN or EXEC line is
    // refused.
    Write("ossmek.cfg", umaskLine +
                            "LOG FD x.log\r\nADDRESS 2:280/5\r\nNETAREA IN in\r\nNETAREA OUT out\r\n"
                            "NETAREA NEW new/msgs\r\nECHOAREA SQ sq -$\r\nECHOAREA JA ja -J\r\n"
                            "ECHOAREA HU 001hud -H\r\nRULES r.rul\r\nSCAN IN\r\n");
    Write("r.rul",
          "APPEND \"seen.lst\" \"@FROM@\"\r\nTOUCH \"t.flg\"\r\nFORWARD (AREA=OUT)\r\nFORWARD (AREA=NEW)\r\n"
          "FORWARD (AREA=SQ)\r\nFORWARD (AREA=JA)\r\nFORWARD (AREA=HU)\r\nSTOP\r\n");
    // One message is enough: no rule has a condition, so it passes through every action down to
    // STOP.
    WriteMsg("in", 1, MsgFixture{.subject = "hello"});
    // out and hud exist before the run and so are not judged themselves, only what appears in
    // them; new/msgs is left for the run to make.
    fs::create_directories(Path("out"));
    fs::create_directories(Path("hud"));
  }

  // The mode of everything below the scratch directory, by relative name.
  std::map<std::string, mode_t> Modes() const {
    std::map<std::string, mode_t> modes;
    for (const auto& entry : fs::recursive_directory_iterator(Path(""))) {
      struct stat status;
      // lstat reports a symbolic link itself, not its target. The whole st_mode is kept, as the
      // type bits later tell directories from files.
      if (::lstat(entry.path().c_str(), &status) == 0)
        modes[fs::relative(entry.path(), Path("")).string()] = status.st_mode;
    }
    return modes;
  }
};

TEST_P(FileModes, EveryFileAndDirectoryARunMakesHasTheMasksMode) {
  const ModeCase& c = GetParam();
  WriteWork(c.umaskLine);
  const std::map<std::string, mode_t> before = Modes();
  const mode_t parentMask = c.parentMask;
  beforeStart_ = [parentMask] {
    ::umask(parentMask);
    return true;
  };
  RunResult result = Run({"-q"});
  ASSERT_EQ(result.status, 0) << result.errors;

  std::set<std::string> made;
  for (const auto& [name, mode] : Modes()) {
    // What the test wrote carries the test's own mask, so any name present before the run is
    // skipped, even if the run rewrote it.
    if (before.contains(name) || name.starts_with(".")) continue;
    made.insert(name);
    // The state is the run's user's alone, whatever the mask.
    if (name.starts_with("ossmek.db")) {
      // Every mask in the table leaves the owner's bits alone, so this comes to 0600 in each case.
      EXPECT_EQ(mode & 07777, 0600u & ~c.effectiveMask) << name << " has mode " << std::oct << (mode & 07777);
      continue;
    }
    // With mask 0022 a directory must be 0755 and a file 0644; with 0002, 0775 and 0664. Comparing
    // under 07777 also requires the set-id and sticky bits to be clear.
    const mode_t expected = (S_ISDIR(mode) ? 0777 : 0666) & ~c.effectiveMask;
    EXPECT_EQ(mode & 07777, expected) << name << " has mode " << std::oct << (mode & 07777);
  }
  // The loop above passes when nothing was made, so the expected files are asked for by name.
  for (const char* name : {"x.log", "seen.lst", "t.flg", "new/msgs", "sq.sqd", "ja.jhr", "hud/msghdr.bbs"})
    EXPECT_TRUE(made.contains(name)) << name << " was not made; the run did not do its work";
  EXPECT_EQ(std::count_if(made.begin(), made.end(), [](const std::string& n) { return n.starts_with("out/"); }), 1);
  EXPECT_TRUE(made.contains("ossmek.db")) << "the run kept no state";
}

// Without a UMASK line the expected mask is the parent's with 0022 added: 0002 gives 0022, and
// 0077 stays 0077. With one, its octal value replaces the parent's mask, even a stricter one.
INSTANTIATE_TEST_SUITE_P(
    Masks, FileModes,
    ::testing::Values(ModeCase{"CarelessParent", 0000, "", 0022},
                      ModeCase{"GroupSharingParent", 0002, "", 0022},
                      ModeCase{"StricterParentKept", 0077, "", 0077},
                      ModeCase{"SharedGroupByUmask", 0000, "UMASK 002\r\n", 0002},
                      ModeCase{"UmaskOverridesAStrictParent", 0077, "UMASK 0022\r\n", 0022},
                      ModeCase{"PrivateByUmask", 0000, "; the mask first\r\nUMASK 77\r\n", 0077}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

class UmaskLine : public E2eTest {};

TEST_F(UmaskLine, WrongOrLateIsAConfigurationErrorAtItsLine) {
  struct Case {
    const char* config;
    const char* error;
  };
  const std::string late = "UMASK must come before the first LOG, SCAN and EXEC line";
  // UMASK is the last line of each case, which the line count below relies on. 00022 is refused
  // for its length, not its value, since 0022 is accepted above.
  const Case cases[] = {
      {"ADDRESS 2:280/5\r\nUMASK 8\r\n", "Bad octal mask for UMASK - \"8\" (for example UMASK 022)"},
      {"ADDRESS 2:280/5\r\nUMASK 0x2\r\n", "Bad octal mask for UMASK - \"0x2\" (for example UMASK 022)"},
      {"ADDRESS 2:280/5\r\nUMASK 1777\r\n", "Bad octal mask for UMASK - \"1777\" (for example UMASK 022)"},
      {"ADDRESS 2:280/5\r\nUMASK 00022\r\n", "Bad octal mask for UMASK - \"00022\" (for example UMASK 022)"},
      {"ADDRESS 2:280/5\r\nUMASK 022 \r\n", "Bad octal mask for UMASK - \"022 \" (for example UMASK 022)"},
      {"ADDRESS 2:280/5\r\nUMASK -22\r\n", "Bad octal mask for UMASK - \"-22\" (for example UMASK 022)"},
      {"ADDRESS 2:280/5\r\nUMASK  \r\n", "Bad octal mask for UMASK - \" \" (for example UMASK 022)"},
      {"LOG FD x.log\r\nUMASK 002\r\n", late.c_str()},
      {"EXEC e.scr\r\nUMASK 002\r\n", late.c_str()},
      {"RULES r.rul\r\nSCAN NET\r\nUMASK 002\r\n", late.c_str()},
  };
  Write("r.rul", "STOP\r\n");
  Write("e.scr", "STOP\r\n");
  Write("common.cfg", "ADDRESS 2:280/5\r\nNETAREA NET net\r\n");
  fs::create_directories(Path("net"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    Write("ossmek.cfg", std::string("INCLUDE common.cfg\r\n") + c.config);
    const auto line = std::count(c.config, c.config + std::strlen(c.config), '\n') + 1;
    const std::string place = "  at ossmek.cfg line " + std::to_string(line) + "\n";
    RunResult run = Run({"-q"});
    // A run stops with 255 and names the Config file in its message; --check reports the same
    // error and place with status 1 and without that phrase.
    EXPECT_EQ(run.status, 255);
    EXPECT_NE(run.errors.find("FATAL ERROR: " + std::string(c.error) + " in Config file\n" + place), std::string::npos)
        << run.errors;
    RunResult check = Run({"--check", "-q"});
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(check.errors.find("ERROR: " + std::string(c.error) + "\n" + place), std::string::npos) << check.errors;
  }
}

TEST_F(UmaskLine, AnIncludedUmaskAboveTheWorkCountsAndTheLogIsMadeWithIt) {
  Write("mask.cfg", "UMASK 002\r\n");
  Write("ossmek.cfg", "INCLUDE mask.cfg\r\nLOG FD x.log\r\n");
  beforeStart_ = [] {
    ::umask(0);
    return true;
  };
  RunResult result = Run({"-q"});
  ASSERT_EQ(result.status, 0) << result.errors;
  struct stat status;
  ASSERT_EQ(::stat(Path("x.log").c_str(), &status), 0);
  // 0666 without 0002 is 0664; the default mask would give 0644, and the parent's mask of 0 would
  // give 0666.
  EXPECT_EQ(status.st_mode & 07777, 0664u);
}

}  // namespace
}  // namespace ossmek::e2e
