// Symlinks planted where the run creates or writes a file: a local user who
// may write a shared flags, list or spool directory must not be able to point
// the run's writes (sender text in them, the run often root) at another file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "e2e_support.h"

namespace ossmek::e2e {
namespace {

namespace fs = std::filesystem;

class SymlinkRun : public E2eTest {};

TEST_F(SymlinkRun, ALinkWhereAFileIsWrittenIsRefusedAndItsTargetKept) {
  struct Case {
    const char* what;
    std::string config;
    std::string script;
    std::string link;       // the name planted as a symlink
    int status;
    std::string errors;     // a part of standard error
    bool toAFile = true;    // also tried with a link to an existing file
  } cases[] = {
      {"LOG", "LOG FD x.log\r\nEXEC a.scr\r\n", "STOP\r\n", "x.log", 255,
       "FATAL ERROR: Unable to open logfile \"x.log\" for append in Config file\n  at ossmek.cfg line 1\n"
       "  reason: x.log: Symbolic link not followed\n"},
      {"APPEND", "EXEC a.scr\r\n", "APPEND seen.lst \"line\"\r\nSTOP\r\n", "seen.lst", 255,
       "FATAL ERROR: Unable to open seen.lst for append on line 1\n  at a.scr line 1\n"
       "  reason: seen.lst: Symbolic link not followed\n"},
      // A link to an existing file is a flag that is there: TOUCH writes nothing.
      {"TOUCH", "EXEC a.scr\r\n", "TOUCH flag.flg\r\nSTOP\r\n", "flag.flg", 5,
       "  at a.scr line 1, file flag.flg\n  reason: flag.flg: Symbolic link not followed\n", false},
      // Without its state the SCAN ... NEW runs no rules, and the run says so in its status.
      {"STATEDIR", "STATEDIR state\r\nNETAREA NET net\r\nRULES a.scr\r\nSCAN NET NEW\r\n", "STOP\r\n",
       "state/ossmek.db", 74,
       "Unable to use state file "},
  };
  for (const Case& c : cases) {
    for (bool dangling : {false, true}) {
      if (!dangling && !c.toAFile) continue;
      SCOPED_TRACE(std::string(c.what) + (dangling ? ", dangling" : ", to a file"));
      for (const auto& entry : fs::directory_iterator(Path(""))) fs::remove_all(entry.path());
      Write("ossmek.cfg", c.config);
      Write("a.scr", c.script);
      WriteMsg("net", 1, MsgFixture{});
      Write("target", "kept");
      fs::create_directories(Path(c.link).parent_path());
      fs::create_symlink(Path(dangling ? "missing" : "target"), Path(c.link));
      RunResult result = Run();
      EXPECT_EQ(result.status, c.status) << result.errors;
      EXPECT_NE(result.errors.find(c.errors), std::string::npos) << result.errors;
      EXPECT_EQ(Read("target"), "kept");
      EXPECT_FALSE(fs::exists(Path("missing"))) << "the target of a dangling link was made";
      EXPECT_TRUE(fs::is_symlink(Path(c.link)));
    }
  }
}

TEST_F(SymlinkRun, TheStateWarningSaysWhyTheStateFileIsRefused) {
  Write("ossmek.cfg", "STATEDIR state\r\nNETAREA NET net\r\nRULES a.scr\r\nSCAN NET NEW\r\n");
  Write("a.scr", "STOP\r\n");
  WriteMsg("net", 1, MsgFixture{});
  Write("target", "kept");
  fs::create_directories(Path("state"));
  fs::create_symlink(Path("target"), Path("state/ossmek.db"));
  RunResult result = Run();
  EXPECT_EQ(result.status, 74);
  EXPECT_EQ(result.errors, "WARNING: Unable to use state file " + Path("state/ossmek.db").string() +
                               " (Symbolic link not followed); SCAN ... NEW skips its areas and ISDUPE is false\n"
                               "WARNING: SCAN NET NEW skipped: its mark can be neither read nor kept (state file " +
                               Path("state/ossmek.db").string() + ": Symbolic link not followed)\n");
}

TEST_F(SymlinkRun, DeleteFileRemovesTheLinkAndLeavesItsTarget) {
  Write("ossmek.cfg", "EXEC a.scr\r\n");
  Write("a.scr", "DELETEFILE flag.flg\r\nSTOP\r\n");
  Write("target", "kept");
  fs::create_symlink(Path("target"), Path("flag.flg"));
  RunResult result = Run();
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_FALSE(fs::is_symlink(Path("flag.flg")));
  EXPECT_EQ(Read("target"), "kept");
}

TEST_F(SymlinkRun, ADirectoryOnTheWayMayBeALink) {
  // The operator's own layout: the flags directory lives elsewhere.
  fs::create_directories(Path("real"));
  fs::create_symlink(Path("real"), Path("flags"));
  Write("ossmek.cfg", "LOG FD flags/x.log\r\nEXEC a.scr\r\n");
  Write("a.scr", "APPEND flags/seen.lst \"line\"\r\nTOUCH flags/new.flg\r\nSTOP\r\n");
  RunResult result = Run();
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(Read("real/seen.lst"), "line\r\n");
  EXPECT_TRUE(fs::exists(Path("real/new.flg")));
  EXPECT_TRUE(fs::exists(Path("real/x.log")));
}

// An area directory the operator linked elsewhere is used; one another local
// user replaced by a link (in a spool that user may write) is not.
TEST_F(SymlinkRun, AnAreaDirectoryLinkIsFollowedOnlyWhenTheOperatorMadeIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "a link of another user needs root to make";
  fs::create_directories(Path("real"));
  fs::create_symlink(Path("real"), Path("net"));
  Write("ossmek.cfg", "ADDRESS 2:280/5\r\nNETAREA NET net\r\nEXEC a.scr\r\n");
  Write("a.scr", "POST (AREA=NET FILE=p.txt)\r\nSTOP\r\n");
  Write("p.txt", "Hi\r\n");
  RunResult mine = Run();
  EXPECT_EQ(mine.status, 0) << mine.errors;
  EXPECT_EQ(MsgNumbers("real").size(), 1u);

  ASSERT_EQ(::lchown(Path("net").c_str(), 65534, 65534), 0);
  RunResult theirs = Run();
  EXPECT_EQ(theirs.status, 255);
  EXPECT_NE(theirs.errors.find("FATAL ERROR: Cannot open area for Post"), std::string::npos) << theirs.errors;
  EXPECT_EQ(MsgNumbers("real").size(), 1u);
}

// A FIFO where a list or log is written opens at once or fails: no one
// opening its other end, it must not hold this run and every run after it.
TEST_F(SymlinkRun, AFifoInPlaceOfAFileDoesNotHoldTheRun) {
  for (const char* name : {"seen.lst", "x.log"}) {
    SCOPED_TRACE(name);
    for (const auto& entry : fs::directory_iterator(Path(""))) fs::remove_all(entry.path());
    Write("ossmek.cfg", "LOG FD x.log\r\nEXEC a.scr\r\n");
    Write("a.scr", "APPEND seen.lst \"line\"\r\nSTOP\r\n");
    ASSERT_EQ(::mkfifo(Path(name).c_str(), 0600), 0);
    // A run that hangs is ended by the alarm (which outlives exec).
    beforeStart_ = [] {
      ::alarm(10);
      return true;
    };
    RunResult result = Run();
    beforeStart_ = nullptr;
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.errors.find("reason: " + std::string(name) + ": No such device or address\n"),
              std::string::npos)
        << "the run hung on the FIFO: " << result.status << " " << result.errors;
  }
}

// A run lock file that is a link is not the run's own: the run does not start.
TEST_F(SymlinkRun, ALinkAsTheRunLockFileStopsTheRun) {
  // The name the run gives its lock file, found from a run that made it.
  std::string lockName;
  {
    Write("ossmek.cfg", "EXEC a.scr\r\n");
    Write("a.scr", "RUN \"/bin/sh\" \"-c\" \"ls *.lock > lockname\"\r\nSTOP\r\n");
    ASSERT_EQ(Run().status, 0);
    lockName = Read("lockname");
    while (!lockName.empty() && lockName.back() == '\n') lockName.pop_back();
    ASSERT_TRUE(lockName.ends_with(".lock")) << lockName;
    EXPECT_FALSE(fs::exists(Path(lockName)));  // the run's lock goes with it
  }
  Write("ossmek.cfg", "LOG FD x.log\r\n");
  Write("target", "kept");
  fs::create_symlink(Path("target"), Path(lockName));
  RunResult result = Run();
  EXPECT_EQ(result.status, 255);
  EXPECT_NE(result.errors.find("FATAL ERROR: Unable to create run lock file " + Path(lockName).string()),
            std::string::npos)
      << result.errors;
  EXPECT_NE(result.errors.find("reason: " + Path(lockName).string() + ": Symbolic link not followed"),
            std::string::npos)
      << result.errors;
  EXPECT_FALSE(fs::exists(Path("x.log")));
  EXPECT_EQ(Read("target"), "kept");
}

}  // namespace
}  // namespace ossmek::e2e
