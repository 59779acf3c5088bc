// What the operator sees and can rely on: where an error is, warnings, the
// Linux switches, the check, the trial run, the summary and one run at a time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "area/run_state.h"
#include "e2e_support.h"
#include "state/state_directory.h"

namespace ossmek::e2e {
namespace {

namespace fs = std::filesystem;

// Runs the built program in a scratch directory and compares its exit status, console, standard
// error, log and files with what is expected. Tests of switches that may change nothing take a
// Snapshot once all input is written and compare it after the run. The lock tests use Start, which
// does not wait for the end, to have a run beside a held lock or beside another run. Statuses met
// here are 1 for a check with problems, 2 and 101 for run-time failures, 75 for a run refused its
// turn and 255 for fatal errors.
std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  // The search goes on one character after each hit, so overlapping hits count too: "aa" is in
  // "aaa" twice.
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class Operator : public E2eTest {
 protected:
  // Every file below the scratch directory with its bytes (the run's own
  // console captures excepted).
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(Path(""))) {
      const std::string name = fs::relative(entry.path(), Path("")).string();
      if (name == ".console" || name == ".errors") continue;
      // Directories are kept as entries, so that a new empty one makes two snapshots differ. Times
      // and modes are not recorded; a file written again with the same bytes looks unchanged.
      files[name] = entry.is_regular_file() ? Read(name) : std::string("<directory>");
    }
    return files;
  }

  // A netmail area with three messages and rules that would change all of it.
  void WriteBusyConfig() {
    Write("ossmek.cfg",
          "LOG FD x.log\r\nADDRESS 2:280/5\r\nNETAREA NETMAIL net\r\nBADAREA BAD bad\r\nRULES r.rul\r\n"
          "SCAN NETMAIL\r\nEXEC post.scr\r\n");
    // Each message takes another way through these rules: 2 is forwarded and deleted as spam, 3 is
    // bounced and deleted because Troll is in twits.lst, and 1 passes both tests and reaches
    // SETFLAG, APPEND and TOUCH.
    Write("r.rul",
          "IF SUBJECT CONTAINS \"spam\" THEN\r\n"
          "  FORWARD (AREA=BAD)\r\n"
          "  DELETEMSG\r\n"
          "  STOP\r\n"
          "END\r\n"
          "IF FROM IN \"twits.lst\" THEN BOUNCE () DELETEMSG STOP END\r\n"
          "SETFLAG RCVD\r\n"
          "APPEND seen.lst \"@FROM@\"\r\n"
          "TOUCH seen.flg\r\n"
          "STOP\r\n");
    Write("post.scr", "POST (FILE=notice.txt AREA=NETMAIL) DELETEFILE old.flg STOP\r\n");
    Write("notice.txt", "Notice\r\n");
    Write("old.flg", "");
    Write("twits.lst", "Troll\r\n");
    // The log has text beforehand, so a trial run that wrote to it would show in the snapshot as
    // changed bytes.
    Write("x.log", "earlier lines\r\n");
    // BAD gets no message from this setup, so its directory is made here for FORWARD to write
    // into.
    std::filesystem::create_directories(Path("bad"));
    WriteMsg("net", 1, MsgFixture{.subject = "hello"});
    WriteMsg("net", 2, MsgFixture{.subject = "spam offer"});
    WriteMsg("net", 3, MsgFixture{.from = "Troll", .subject = "nonsense"});
  }
};

TEST_F(Operator, FatalErrorInAnIncludedFileNamesThatFileAndLine) {
  // LOG comes before INCLUDE so that the log is open when the error is met; the last assertion
  // needs the error in it.
  Write("ossmek.cfg", "LOG FD x.log\r\nINCLUDE areas.cfg\r\nTEARLINE never\r\n");
  Write("areas.cfg", "NETAREA NETMAIL net\r\n; a comment\r\nADRESS 2:280/5\r\n");
  RunResult result = Run();
  EXPECT_EQ(result.status, 255);
  const std::string fatal =
      "FATAL ERROR: Unknown configuration option in file - ADRESS Line was: \"ADRESS 2:280/5\" in Config file";
  EXPECT_EQ(result.errors, fatal + "\n  at areas.cfg line 3\n  reason: did you mean ADDRESS?\n");
  // The log holds the same three lines as standard error, but with a time in front of each, which
  // MaskLog replaces, and with CRLF ends.
  EXPECT_TRUE(MaskLog(Read("x.log")).ends_with(" ! hh:mm:ss  " + fatal +
                                               "\r\n ! hh:mm:ss    at areas.cfg line 3\r\n"
                                               " ! hh:mm:ss    reason: did you mean ADDRESS?\r\n"))
      << Read("x.log");
}

TEST_F(Operator, FailuresInHeaderFilesNameTheFile) {
  struct Case {
    std::string header;  // empty: no header file
    int status;
    std::string errorsEnd;
  };
  const Case cases[] = {
      {"", 2, "  at r.rul line 3, file b.hdr\n  reason: b.hdr: No such file or directory\n"},
      {"Line one\r\n@EXPANDABLES@\r\n", 255, "FATAL ERROR: IDIOT user on line 3\n  at b.hdr line 2\n"},
  };
  for (const Case& c : cases) {
    Write("ossmek.cfg", "NETAREA NETMAIL net\r\nRULES r.rul\r\nSCAN NETMAIL\r\n");
    Write("r.rul", "IF TRUE THEN\r\n\r\n  BOUNCE (HEADER=b.hdr) STOP END STOP\r\n");
    if (c.header.empty()) {
      // Removing a file that is not there is no error, so this case works first or after one that
      // wrote the header.
      fs::remove(Path("b.hdr"));
    } else {
      Write("b.hdr", c.header);
    }
    WriteMsg("net", 1, MsgFixture{.subject = "hello"});
    RunResult result = Run();
    EXPECT_EQ(result.status, c.status) << result.errors;
    EXPECT_TRUE(result.errors.ends_with(c.errorsEnd)) << result.errors;
  }
}

TEST_F(Operator, MissingListFileStopsTheRunAtItsTestAndIsLogged) {
  Write("ossmek.cfg", "LOG FD x.log\r\nNETAREA NETMAIL net\r\nRULES r.rul\r\nSCAN NETMAIL\r\n");
  Write("r.rul", "IF FROM IN \"user.lst\" OR TO IN \"user.lst\" THEN DISPLAY listed END STOP\r\n");
  for (int i = 1; i <= 3; ++i) WriteMsg("net", i, MsgFixture{.subject = "s"});
  RunResult result = Run();
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.errors.find("WARNING"), std::string::npos) << result.errors;
  EXPECT_EQ(result.console.find("listed"), std::string::npos);
  const std::string log = MaskLog(Read("x.log"));
  // Three messages with two tests of the list each could give six reports. One is expected,
  // because the run ends at the first test that needs the file.
  EXPECT_EQ(Count(log, " ! hh:mm:ss    at r.rul line 1, file user.lst\r\n"), 1u) << log;
}

TEST_F(Operator, HelpAndVersionPrintAndEndWithoutReadingAConfiguration) {
  for (const char* help : {"--help", "-h"}) {
    RunResult result = Run({help});
    // No configuration has been written in this test, so status 0 also shows that none was looked
    // for.
    EXPECT_EQ(result.status, 0) << help;
    EXPECT_TRUE(result.console.starts_with("Usage: ossmek ")) << result.console;
    for (const char* part : {"-c FILE", "--check", "--dry-run", "--no-wait", "--quiet", "--version", "NOSCAN",
                             "Exit status", "255"})
      EXPECT_NE(result.console.find(part), std::string::npos) << part;
    EXPECT_EQ(result.errors, "");
  }
  RunResult version = Run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.console, "Ossmek v0.4\n");
  // The DOS-style switches keep their own rules.
  RunResult weird = Run({"--helpme"});
  // A switch that merely begins with --help is not taken for it, but refused like any other
  // unknown one.
  EXPECT_EQ(weird.status, 255);
  EXPECT_EQ(weird.errors, "FATAL ERROR: Weird Command switch \"--helpme\" in Config file\n  at command line\n"
                          "  reason: the error is on the command line, not in the configuration\n");
}

TEST_F(Operator, QuietLeavesOnlyWarningsAndErrorsAndThoseGoToStandardError) {
  Write("ossmek.cfg", "NETAREA NETMAIL net\r\nNETAREA NONE none\r\nRULES r.rul\r\nSCAN NONE\r\nSCAN NETMAIL\r\n"
                      "SCAN GONE\r\n");
  Write("r.rul", "DISPLAY shown STOP\r\n");
  WriteMsg("net", 1, MsgFixture{.subject = "s"});
  for (const char* quiet : {"--quiet", "-q"}) {
    RunResult result = Run({quiet});
    EXPECT_EQ(result.status, 255);
    // Even the text of DISPLAY is held back, not just the program's own messages.
    EXPECT_EQ(result.console, "") << quiet;
    EXPECT_EQ(result.errors,
              "WARNING: Unable to open area NONE\n  reason: none: No such file or directory\n"
              "FATAL ERROR: Unknown area tag - GONE in Config file\n"
              "  at ossmek.cfg line 6\n");
  }
  RunResult loud = Run();
  EXPECT_NE(loud.console.find("\nshown\n"), std::string::npos);
  // Without --quiet, warnings and errors still go to standard error alone and are not repeated on
  // the console.
  EXPECT_EQ(loud.console.find("WARNING"), std::string::npos);
  EXPECT_EQ(loud.console.find("FATAL"), std::string::npos);
  EXPECT_EQ(loud.errors.find('\a'), std::string::npos) << "bell written to a file";
}

// The bytes a run writes to its standard error when that is a terminal.
std::string ErrorsOnATerminal(const fs::path& directory, const std::string& argument) {
  // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test program
  // itself.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return "no terminal";
  // ptsname returns a buffer that a later call may overwrite, so the name is copied.
  const std::string slaveName = ::ptsname(master);
  const pid_t child = ::fork();
  // The child leaves by _exit when something fails, so that it does not run the test program's
  // exit handlers or write out its buffered output a second time.
  if (child == 0) {
    ::setsid();
    // The child alone opens this side. If the parent held it open as well, its read would not end
    // when the run does.
    const int slave = ::open(slaveName.c_str(), O_RDWR);
    const int null = ::open("/dev/null", O_WRONLY);
    // Standard error goes to the terminal and standard output to /dev/null, so the bytes read back
    // are those of standard error alone.
    if (slave < 0 || null < 0 || ::chdir(directory.c_str()) != 0 || ::dup2(null, 1) < 0 || ::dup2(slave, 2) < 0)
      ::_exit(127);
    ::execl(OSSMEK_BINARY, OSSMEK_BINARY, argument.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Everything is read before waitpid: a run that filled the terminal's buffer would block in its
  // write, and waiting for it first would then not end.
  std::string out;
  char buffer[256];
  ssize_t got;
  // Reading ends with an error once the run has closed its side.
  while ((got = ::read(master, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(got));
  int raw = 0;
  ::waitpid(child, &raw, 0);
  ::close(master);
  return out;
}

TEST_F(Operator, TheBellRingsOnlyOnATerminal) {
  const std::string terminal = ErrorsOnATerminal(Path(""), "FOO");
  if (terminal == "no terminal") GTEST_SKIP() << "no pseudo-terminal";
  // The terminal turns each \n into \r\n on output, which is why the same message has other line
  // ends here than in the file below. The bell comes once, in front of the whole message.
  EXPECT_EQ(terminal, "\aFATAL ERROR: Unknown command \"FOO\" in Config file\r\n  at command line\r\n"
                      "  reason: the error is on the command line, not in the configuration\r\n");
  EXPECT_EQ(Run({"FOO"}).errors, "FATAL ERROR: Unknown command \"FOO\" in Config file\n  at command line\n"
                                 "  reason: the error is on the command line, not in the configuration\n");
}

TEST_F(Operator, ConsoleThatCannotBeWrittenIsARunTimeFailure) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  Write("ossmek.cfg", "");
  // The shell is not needed: the run's standard output is /dev/full itself.
  const std::string command = "cd '" + Path("").string() + "' && '" OSSMEK_BINARY "' >/dev/full 2>errors.txt";
  // The shell returns the status of the last command in the list, which is the run's own. Its
  // error text is caught in errors.txt, because standard output refuses every write.
  const int raw = std::system(command.c_str());
  EXPECT_EQ(WEXITSTATUS(raw), 101);
  // What follows "at" in the first line is left open; the beginning and the end of the text are
  // compared.
  EXPECT_TRUE(Read("errors.txt").starts_with("Unexpected panic: Runtime error 101 at ")) << Read("errors.txt");
  EXPECT_TRUE(Read("errors.txt").ends_with("  at standard output\n  reason: standard output: No space left on device\n"))
      << Read("errors.txt");
}

TEST_F(Operator, CheckReportsEveryProblemWithItsPlaceAndChangesNothing) {
  Write("ossmek.cfg",
        "LOG FD x.log\r\nNETAREA NETMAIL net\r\nECHOAREA LOST lost -J\r\nRULES r.rul\r\nSCAN NETMAIL\r\n"
        "SCAN NETMALE\r\nSCAN LOST\r\nEXEC weekly.scr\r\nEXEC good.scr\r\nINCLUDE more.cfg\r\n"
        "LOG FD nodir/x.log\r\nRULES unused.rul\r\n");
  Write("unused.rul", "NOPE STOP\r\n");
  Write("r.rul",
        "IF ISNETMAIL THEN\r\n"
        "  IF FROM IN \"users.lst\" THEN STOP END\r\n"
        "  BOUNCE (HEADER=bounce.hdr AREA=NETMAIL)\r\n"
        "  DELETEMSG\r\n"
        "  STOP\r\n"
        "ELSE\r\n"
        "  FORWARD (AREA=NOWHERE)\r\n"
        "  DISPLAY \"fine\" BOGUS\r\n"
        "END\r\n"
        "STOP\r\n");
  Write("users.lst", "Sysop\r\n");
  // This script has no error and would display "always" if it were run; the console is searched
  // for that word to show that a check reads it without executing it.
  Write("good.scr", "IF FALSE THEN DISPLAY never ELSE DISPLAY always END STOP\r\n");
  Write("more.cfg", "SCAN NETMAIL\r\nTEARLINE x\r\n");
  WriteMsg("net", 1, MsgFixture{.subject = "hello"});
  // Taken after the last Write, so that a difference later can come from the run alone. A log made
  // by the LOG line would count as one.
  const auto before = Snapshot();

  RunResult result = Run({"--check"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.errors,
            "ERROR: Unable to read file bounce.hdr\n  at r.rul line 3\n"
            "ERROR: Unknown area tag - NOWHERE\n  at r.rul line 7\n"
            "ERROR: Unknown command - \"BOGUS\"\n  at r.rul line 8\n"
            "ERROR: Unknown area tag - NETMALE\n  at ossmek.cfg line 6\n"
            "WARNING: Unable to open area LOST\n  at ossmek.cfg line 7\n  reason: missing file of the base: lost.jhr\n"
            "ERROR: Unable to find Exec file: weekly.scr\n  at ossmek.cfg line 8\n"
            "  reason: weekly.scr: No such file or directory\n"
            "ERROR: Unable to create logfile - nodir/x.log\n  at ossmek.cfg line 11\n"
            "  reason: nodir/x.log: No such file or directory\n"
            // A rules file no SCAN uses is read through at the end.
            "ERROR: Unknown command - \"NOPE\"\n  at unused.rul line 1\n");
  // The eight are seven errors and the warning about LOST: a warning counts as a problem here.
  EXPECT_TRUE(result.console.ends_with(" \xFE Configuration check: 8 problems found\n")) << result.console;
  EXPECT_EQ(result.console.find("Scanning"), std::string::npos);
  EXPECT_EQ(result.console.find("always"), std::string::npos);
  EXPECT_EQ(Snapshot(), before);

  // Mended, the same configuration checks clean.
  Write("bounce.hdr", "Returned\r\n");
  Write("r.rul", "IF ISNETMAIL THEN DELETEMSG STOP END STOP\r\n");
  Write("weekly.scr", "STOP\r\n");
  Write("ossmek.cfg",
        "NETAREA NETMAIL net\r\nRULES r.rul\r\nSCAN NETMAIL\r\nEXEC weekly.scr\r\nINCLUDE more.cfg\r\n");
  RunResult clean = Run({"--check"});
  EXPECT_EQ(clean.status, 0) << clean.errors;
  EXPECT_EQ(clean.errors, "");
  EXPECT_TRUE(clean.console.ends_with(" \xFE Configuration check: no problems found\n")) << clean.console;
  // The mended rules would delete this message in a real run; a check leaves it.
  EXPECT_EQ(MsgNumbers("net"), std::vector<int>{1});
}

TEST_F(Operator, CheckFindsASyntaxErrorInABranchNoMessageTakes) {
  Write("ossmek.cfg", "NETAREA NETMAIL net\r\nRULES r.rul\r\nSCAN NETMAIL\r\n");
  Write("r.rul",
        "IF TRUE THEN\r\n"
        "  STOP\r\n"
        "ELSE\r\n"
        "  SETFLAG SHINY\r\n"
        "  FORWARD (AREA=NETMAIL SUBJECT=x\r\n"
        "END\r\n"
        "STOP\r\n");
  WriteMsg("net", 1, MsgFixture{.subject = "hello"});
  RunResult result = Run({"--check"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.errors,
            "ERROR: Unknown flag SHINY for Setflag\n  at r.rul line 4\n"
            "ERROR: Expected \"=\"\n  at r.rul line 7\n");
  // A run stops before that branch with every message, so it never finds them.
  RunResult run = Run();
  // IF TRUE with STOP ends the rules for the message in the first branch, so the ELSE part has no
  // effect on a real run.
  EXPECT_EQ(run.status, 0) << run.errors;
}

TEST_F(Operator, DryRunPrintsWhatWouldHappenAndChangesNoByte) {
  WriteBusyConfig();
  const auto before = Snapshot();
  RunResult trial = Run({"--dry-run"});
  EXPECT_EQ(trial.status, 0) << trial.errors;
  EXPECT_EQ(trial.errors, "");
  // The block is searched for as one string, so the order of the lines and the absence of others
  // between them are tested too. Flag, append and touch appear for message 1 alone, because 2 and
  // 3 meet STOP earlier.
  EXPECT_NE(trial.console.find(" \xFE Scanning *.msg netmail area NETMAIL\n"
                               "would set flag RCVD on message 1 in NETMAIL\n"
                               "would append to seen.lst: Alice Sender\n"
                               "would touch seen.flg\n"
                               "would forward message 2 from NETMAIL to BAD\n"
                               "would delete message 2 in NETMAIL\n"
                               "would bounce message 3 from NETMAIL to NETMAIL for Troll at 2:280/5\n"
                               "would delete message 3 in NETMAIL\n \xFE " +
                               SummaryText("NETMAIL", {.scanned = 3, .deleted = 2, .forwarded = 1, .bounced = 1,
                                                       .flags = 1}) +
                               " (dry run: nothing was changed)\n"
                               "   \xFE Executing file: post.scr\n"
                               "would post notice.txt to NETMAIL\n"
                               "would delete file old.flg\n"),
            std::string::npos)
      << trial.console;
  EXPECT_EQ(Snapshot(), before);

  // The same rules for real change what the trial run said they would.
  RunResult real = Run();
  EXPECT_EQ(real.status, 0) << real.errors;
  EXPECT_NE(Snapshot(), before);
  // Messages 2 and 3 are gone. The bounce was written during the scan as 4, and post.scr added the
  // notice as 5 afterwards; neither number is reused.
  EXPECT_EQ(MsgNumbers("net"), (std::vector<int>{1, 4, 5}));
  // The one message is the spam that was forwarded.
  EXPECT_EQ(MsgNumbers("bad").size(), 1u);
  EXPECT_FALSE(fs::exists(Path("old.flg")));
}

TEST_F(Operator, SummaryCountsWhatTheScanDid) {
  WriteBusyConfig();
  Write("r.rul",
        "IF SUBJECT CONTAINS \"spam\" THEN FORWARD (AREA=BAD) DELETEMSG STOP END\r\n"
        "IF FROM IN \"twits.lst\" THEN BOUNCE () DELETEMSG STOP END\r\n"
        "IF FROM IN \"friends.lst\" THEN STOP END\r\n"
        "SETFLAG RCVD SETFLAG PRIV\r\n"
        "POST (FILE=notice.txt AREA=BAD)\r\n"
        "STOP\r\n");
  // An empty list matches nobody, but the file has to exist: a missing list ends the run with
  // status 2.
  Write("friends.lst", "");
  RunResult result = Run();
  EXPECT_EQ(result.status, 0) << result.errors;
  // Message 1 gets two flags, and both count. The one post is that of the rules; post.scr posts as
  // well, but runs after the summary is printed and is not in it.
  const ScanCounts counts{.scanned = 3, .deleted = 2, .forwarded = 1, .bounced = 1, .posted = 1, .flags = 2};
  EXPECT_NE(result.console.find(SummaryLine("NETMAIL", counts) + "   \xFE Executing file: post.scr\n"),
            std::string::npos)
      << result.console;
  EXPECT_NE(MaskLog(Read("x.log")).find("   hh:mm:ss  " + SummaryText("NETMAIL", counts) + "\r\n"),
            std::string::npos)
      << Read("x.log");
}

// An exclusive flock on a file, opened as `flags` says.
class HeldLock {
 public:
  // O_CLOEXEC matters: an flock lasts while any copy of the descriptor is open, so a run started
  // by the test would otherwise inherit the lock and keep it after Release. The mode 0600 applies
  // only if O_CREAT makes the file.
  HeldLock(const fs::path& file, int flags) : fd_(::open(file.c_str(), flags | O_CLOEXEC, 0600)) {
    // This call waits if another process has the lock. When it fails, the object ends up holding
    // nothing, which Held tells.
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~HeldLock() { Release(); }
  bool Held() const { return fd_ >= 0; }
  void Release() {
    if (fd_ >= 0) ::close(fd_);
    // With -1 set, the destructor does not close the same number again after an early Release.
    fd_ = -1;
  }

 private:
  int fd_;
};

// The run lock file of the scratch directory's ossmek.cfg, which is kept
// beside it (the directory may be written).
fs::path RunLockOf(const fs::path& config) {
  // The program's own function gives the name, so the test locks the very file a run would. It is
  // told nothing but the configuration's name.
  RunState state;
  state.Options.ConfigFileName = Text(config.string());
  return config.parent_path() / RunLockFileName(state);
}

TEST_F(Operator, ASecondRunOnTheSameConfigurationWaitsOrWithNoWaitStops) {
  Write("ossmek.cfg", "LOG FD x.log\r\n");
  const std::string config = Read("ossmek.cfg");
  // The lock plays the part of the first run. O_CREAT is needed because no run has made the file
  // yet.
  HeldLock first(RunLockOf(Path("ossmek.cfg")), O_RDWR | O_CREAT);
  ASSERT_TRUE(first.Held());

  RunResult refused = Run({"--no-wait"});
  EXPECT_EQ(refused.status, 75);
  EXPECT_EQ(refused.errors, "Another run is using ossmek.cfg; stopped at once (--no-wait)\n");
  // The run gave up before it opened its log, so a refused run leaves no trace in it.
  EXPECT_FALSE(fs::exists(Path("x.log")));

  const pid_t second = Start();
  // The waiting line comes before anything of the configuration is done.
  const std::string waiting = " \xFE Waiting for another run using ossmek.cfg to end\n";
  while (ConsoleSoFar().find(waiting) == std::string::npos) {
    int raw = 0;
    // With WNOHANG, 0 means that the run is still going. Without this test, a run that ended early
    // would leave the loop waiting for a line that cannot come.
    ASSERT_EQ(::waitpid(second, &raw, WNOHANG), 0) << "ended without waiting: " << ConsoleSoFar();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(fs::exists(Path("x.log")));
  // Held a while longer, so that the wait is long enough to be told.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  first.Release();
  RunResult waited = Finish(second);
  EXPECT_EQ(waited.status, 0) << waited.errors;
  // Both lines are searched for as one string, so nothing may be printed between the waiting and
  // its end.
  const std::size_t told = waited.console.find(waiting + " \xFE Waited ");
  ASSERT_NE(told, std::string::npos) << waited.console;
  // How long the wait was depends on the machine, so both the singular and the plural are
  // accepted.
  EXPECT_TRUE(waited.console.ends_with(" seconds for another run to finish\n \xFE Ossmek done\n") ||
              waited.console.ends_with(" second for another run to finish\n \xFE Ossmek done\n"))
      << waited.console;
  // The log, opened after the wait, tells it too.
  EXPECT_NE(Read("x.log").find("for another run to finish\r\n"), std::string::npos) << Read("x.log");
  EXPECT_EQ(Read("ossmek.cfg"), config);
  // The lock file goes with the run that held it last.
  EXPECT_FALSE(fs::exists(RunLockOf(Path("ossmek.cfg"))));
}

TEST_F(Operator, AReaderOfTheConfigurationCannotStopARun) {
  // Anyone may read a 0644 configuration; a lock a reader takes on it is no run's.
  Write("ossmek.cfg", "LOG FD x.log\r\n");
  // flock grants an exclusive lock on a descriptor opened for reading, so read permission is
  // enough to take this one.
  HeldLock reader(Path("ossmek.cfg"), O_RDONLY);
  ASSERT_TRUE(reader.Held());
  RunResult result = Run({"--no-wait"});
  // If runs locked the configuration itself, --no-wait would give 75 here.
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(result.errors, "");
  EXPECT_TRUE(fs::exists(Path("x.log")));
}

TEST_F(Operator, TwoRunsOfOneConfigurationExcludeEachOther) {
  // The first run holds its turn until the test lets its RUN program end.
  Write("ossmek.cfg", "EXEC hold.scr\r\n");
  // The program makes "held" to show that the run has its turn, then waits for "release". The
  // timeout of 60 seconds ends it if the test fails before writing that file.
  Write("hold.scr",
        "RUN \"/usr/bin/timeout\" \"60\" \"/bin/sh\" \"-c\" "
        "\"touch held; until [ -e release ]; do sleep 0.01; done\"\r\nSTOP\r\n");
  const pid_t first = Start();
  // 6000 tries of 10 ms are about a minute at most; the assertion after the loop tells whether the
  // file came.
  for (int tries = 0; tries < 6000 && !fs::exists(Path("held")); ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(Path("held")));
  // The lock file is the run's own: only its owner may open it.
  struct stat st {};
  EXPECT_EQ(::stat(RunLockOf(Path("ossmek.cfg")).c_str(), &st), 0);
  // The mask takes off the file type, which st_mode also holds, and leaves the permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  RunResult second = Run({"--no-wait"});
  EXPECT_EQ(second.status, 75);
  EXPECT_EQ(second.errors, "Another run is using ossmek.cfg; stopped at once (--no-wait)\n");

  Write("release", "");
  int raw = 0;
  // A signal can interrupt waitpid before the run has ended, so that one error is tried again.
  while (::waitpid(first, &raw, 0) < 0 && errno == EINTR) {
  }
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << raw;
  EXPECT_FALSE(fs::exists(RunLockOf(Path("ossmek.cfg"))));
}

TEST_F(Operator, GuideAndManualPageDescribeEverySwitchOfTheHelp) {
  const std::string help = Run({"--help"}).console;
  const std::string guide = testing::ReadBytes(fs::path(OSSMEK_SOURCE_DIR) / "docs/guide.md");
  std::string manual = testing::ReadBytes(fs::path(OSSMEK_SOURCE_DIR) / "docs/ossmek.1");
  // The manual's source writes a hyphen as \-, so --check stands there as \-\-check. Searching
  // again from the same place finds the second one, and each round shortens the text, so the loop
  // ends.
  for (std::size_t at = manual.find("\\-"); at != std::string::npos; at = manual.find("\\-", at))
    manual.replace(at, 2, "-");
  // The list is kept by hand: a new switch is compared with the guide and the manual once it is
  // added here.
  for (const char* word : {"--check", "--dry-run", "--no-wait", "--quiet", "--help", "--version", "-q", "75",
                           "share/doc/ossmek"}) {
    EXPECT_NE(help.find(word), std::string::npos) << word;
    EXPECT_NE(guide.find(word), std::string::npos) << word;
    EXPECT_NE(manual.find(word), std::string::npos) << word;
  }
}

}  // namespace
}  // namespace ossmek::e2e
