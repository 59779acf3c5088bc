// A warning or failure says why on the line after it (and after its
// place): the path and the system's words, or what is wrong with the base.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "e2e_support.h"

namespace ossmek::e2e {
namespace {

namespace fs = std::filesystem;

// The two helpers are made public because the functions in AreaCase get a plain Reasons&, through
// which the test's own class may not use protected members.
class Reasons : public E2eTest {
 public:
  using E2eTest::Path;
  using E2eTest::Write;
};

struct AreaCase {
  const char* name;
  const char* areaLine;
  // Puts the files of the case on disk. It is called after the scratch directory was cleared and
  // the configuration written.
  std::function<void(Reasons&)> disk;
  const char* reason;
};

TEST_F(Reasons, AnAreaThatCannotBeOpenedSaysWhy) {
  // The length 4 is given because a string built from the literal alone would end before its zero
  // byte. With the 1020 zeros this makes the 1024 bytes of a JAM header.
  const std::string jamHeader = std::string("JAM\0", 4) + std::string(1020, '\0');
  // The area line and the files on disk disagree in most cases, and the reason then names the base
  // that was found and the switch it needs. Where the kind is right but a file is missing, the
  // reason names that file.
  const AreaCase cases[] = {
      {"missing directory", "NETAREA FT ft", [](Reasons&) {}, "ft: No such file or directory"},
      {"a file where a directory belongs", "NETAREA FT ft", [](Reasons& t) { t.Write("ft", "x"); },
       "ft: Not a directory"},
      {"a JAM base on a *.MSG line", "ECHOAREA FT echo/ft",
       [](Reasons& t) { t.Write("echo/ft.jhr", ""); }, "echo/ft.jhr is there: a JAM base; the area line needs -J"},
      {"a Squish base on a JAM line", "ECHOAREA FT ft -J", [](Reasons& t) { t.Write("ft.sqd", ""); },
       "ft.sqd is there: a Squish base; the area line needs -$"},
      {"a *.MSG directory on a Squish line", "ECHOAREA FT ft -$",
       [](Reasons& t) { fs::create_directories(t.Path("ft")); },
       "ft is a directory: a *.MSG area; the area line needs no switch"},
      {"a JAM base without its index", "ECHOAREA FT ft -J",
       [&](Reasons& t) {
         // A full header, so that the missing index is the one thing wrong with this base.
         t.Write("ft.jhr", jamHeader);
         t.Write("ft.jdt", "");
       },
       "missing file of the base: ft.jdx"},
      {"a Squish base without its index", "ECHOAREA FT ft -$", [](Reasons& t) { t.Write("ft.sqd", ""); },
       "missing file of the base: ft.sqi"},
      {"a Hudson base with four of its five files", "ECHOAREA FT 001hud -H",
       [](Reasons& t) {
         // The area line says 001hud, but the files are looked for in the directory hud. The fifth
         // file is left out.
         for (const char* file : {"msginfo.bbs", "msghdr.bbs", "msgidx.bbs", "msgtxt.bbs"})
           t.Write(std::string("hud/") + file, "");
       },
       "missing file of the base: hud/msgtoidx.bbs"},
  };
  for (const AreaCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases use the name ft both as a file and as a directory, so leftovers would get in each
    // other's way. Clearing also gives each case a new x.log.
    for (const auto& entry : fs::directory_iterator(Path(""))) fs::remove_all(entry.path());
    Write("ossmek.cfg", std::string("LOG FD x.log\r\n") + c.areaLine + "\r\nRULES r.rul\r\nSCAN FT\r\n");
    Write("r.rul", "STOP\r\n");
    c.disk(*this);
    const std::string expected = std::string("WARNING: Unable to open area FT\n  reason: ") + c.reason + "\n";
    RunResult run = Run();
    // An area that cannot be opened is only a warning, and the run ends normally.
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errors, expected);
    EXPECT_NE(Read("x.log").find(std::string("    reason: ") + c.reason + "\r\n"), std::string::npos)
        << Read("x.log");
    RunResult check = Run({"--check"});
    EXPECT_EQ(check.errors, std::string("WARNING: Unable to open area FT\n  at ossmek.cfg line 4\n  reason: ") +
                                c.reason + "\n");
  }
}

// The configuration's own files: the rules and the log.
TEST_F(Reasons, FilesOfTheConfigurationThatCannotBeOpenedSayWhy) {
  // A directory where a file is expected exists but cannot be read, which gives "Unable to open";
  // a name that is not there gives "Unable to find".
  std::filesystem::create_directories(Path("adir"));
  Write("ossmek.cfg", "RULES adir\r\n");
  RunResult run = Run();
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.errors, "FATAL ERROR: Unable to open rules file: adir in Config file\n  at ossmek.cfg line 1\n"
                        "  reason: adir: Is a directory\n");
  Write("ossmek.cfg", "RULES gone.rul\r\n");
  EXPECT_EQ(Run().errors, "FATAL ERROR: Unable to find rules file: gone.rul in Config file\n  at ossmek.cfg line 1\n"
                          "  reason: gone.rul: No such file or directory\n");
  Write("ossmek.cfg", "LOG FD nodir/x.log\r\n");
  EXPECT_EQ(Run().errors, "FATAL ERROR: Unable to create logfile - nodir/x.log in Config file\n"
                          "  at ossmek.cfg line 1\n  reason: nodir/x.log: No such file or directory\n");
  // In a check, each problem has its own reason and no other.
  Write("ossmek.cfg", "LOG FD nodir/x.log\r\nRULES adir\r\nTEARLINE x\r\nADDTEAR maybe\r\n");
  EXPECT_EQ(Run({"--check"}).errors,
            "ERROR: Unable to create logfile - nodir/x.log\n  at ossmek.cfg line 1\n"
            "  reason: nodir/x.log: No such file or directory\n"
            "ERROR: Unable to open rules file: adir\n  at ossmek.cfg line 2\n  reason: adir: Is a directory\n"
            "ERROR: Unknown bool for AddTear\n  at ossmek.cfg line 4\n");
}

TEST_F(Reasons, ControlCharactersOfAReasonAreBlanks) {
  // The area's path holds an escape character, which would start a control sequence if it reached
  // a terminal as it is. It is replaced by a single blank, and the characters after it stay
  // readable as "[2Jt".
  Write("ossmek.cfg", "NETAREA FT f\x1b[2Jt\r\nRULES r.rul\r\nSCAN FT\r\n");
  Write("r.rul", "STOP\r\n");
  RunResult run = Run();
  EXPECT_EQ(run.errors, "WARNING: Unable to open area FT\n  reason: f [2Jt: No such file or directory\n");
}

}  // namespace
}  // namespace ossmek::e2e
