// LOGLEVEL: 2 logs every change with the message it was made to, 3 every
// message scanned as well; 1 (the default) neither.
#include <gtest/gtest.h>

#include <string>

#include "e2e_support.h"

namespace ossmek::e2e {
namespace {

// Runs one configuration that makes several kinds of change, and compares what each log level
// records of it.
class LogLevel : public E2eTest {
 protected:
  void WriteBusyConfig(const std::string& level) {
    Write("ossmek.cfg", "LOG FD x.log\r\n" + level +
                            "ADDRESS 2:280/5\r\nNETAREA NETMAIL net\r\nBADAREA BAD bad\r\nRULES r.rul\r\n"
                            "SCAN NETMAIL\r\nEXEC post.scr\r\n");
    // Each message takes its own path, as STOP ends the rules for it: Bob's spam is forwarded and
    // deleted, Twit's is bounced and deleted, and just Alice's reaches the last line with the
    // flag, append and touch commands.
    Write("r.rul",
          "IF SUBJECT CONTAINS \"spam\" THEN FORWARD (AREA=BAD) DELETEMSG STOP END\r\n"
          "IF FROM == \"Twit\" THEN BOUNCE () DELETEMSG STOP END\r\n"
          "SETFLAG RCVD APPEND seen.lst \"@FROM@\" TOUCH seen.flg STOP\r\n");
    Write("post.scr", "POST (FILE=notice.txt AREA=NETMAIL) DELETEFILE old.flg STOP\r\n");
    Write("notice.txt", "Notice\r\n");
    Write("old.flg", "");
    // The subject holds an escape byte, which must not reach the log raw; the expected lines show
    // a space in its place.
    WriteMsg("net", 1, MsgFixture{.from = "Alice", .subject = "hello\x1b[2J"});
    WriteMsg("net", 2, MsgFixture{.from = "Bob", .subject = "spam"});
    WriteMsg("net", 3, MsgFixture{.from = "Twit", .subject = "hi"});
  }

  // The log lines after the start lines, time stamps masked.
  std::string LoggedWork() const {
    const std::string log = MaskLog(Read("x.log"));
    // The 9 is the length of "Date: D\r\n", so the result starts right behind that line.
    return log.substr(log.find("Date: D\r\n") + 9);
  }
};

// Usable as one block at level 2 only: at level 3 the "Scanned" lines stand between these. The
// copy is logged before the deletion of its original.
const std::string kChanges =
    "   hh:mm:ss  Flags changed on NETMAIL #1 from Alice: hello [2J\r\n"
    "   hh:mm:ss  Forwarded NETMAIL #2 from Bob: spam, to BAD\r\n"
    "   hh:mm:ss  Deleted NETMAIL #2 from Bob: spam\r\n"
    "   hh:mm:ss  Bounced NETMAIL #3 from Twit: hi, to NETMAIL\r\n"
    "   hh:mm:ss  Deleted NETMAIL #3 from Twit: hi\r\n";

TEST_F(LogLevel, TwoLogsEveryChangeWithItsMessage) {
  WriteBusyConfig("LOGLEVEL 2\r\n");
  RunResult run = Run();
  ASSERT_EQ(run.status, 0) << run.errors;
  const std::string work = LoggedWork();
  // The file commands of message 1 come before its flags are written back.
  EXPECT_NE(work.find("   hh:mm:ss  Scanning *.msg netmail area NETMAIL\r\n"
                      "   hh:mm:ss  Appended to seen.lst: Alice\r\n"
                      "   hh:mm:ss  Touched seen.flg\r\n" +
                      kChanges),
            std::string::npos)
      << work;
  EXPECT_NE(work.find("   hh:mm:ss  Posted notice.txt to NETMAIL\r\n"
                      "   hh:mm:ss  Deleted file old.flg\r\n"),
            std::string::npos)
      << work;
  // The area line says "Scanning", which does not contain "Scanned", so this finds per-message
  // lines alone.
  EXPECT_EQ(work.find("Scanned"), std::string::npos);
}

TEST_F(LogLevel, ThreeAddsEveryMessageScanned) {
  WriteBusyConfig("LOGLEVEL 3\r\n");
  ASSERT_EQ(Run().status, 0);
  const std::string work = LoggedWork();
  // A message is logged as scanned before the commands its rules carry out.
  EXPECT_NE(work.find("   hh:mm:ss  Scanned NETMAIL #1 from Alice: hello [2J\r\n"
                      "   hh:mm:ss  Appended to seen.lst: Alice\r\n"),
            std::string::npos)
      << work;
  EXPECT_NE(work.find("   hh:mm:ss  Scanned NETMAIL #3 from Twit: hi\r\n"), std::string::npos) << work;
}

TEST_F(LogLevel, OneTheDefaultLogsNoChange) {
  for (const char* level : {"", "LOGLEVEL 1\r\n"}) {
    WriteBusyConfig(level);
    // Empties the log so the second round is not judged by lines of the first. The empty level
    // leaves LOGLEVEL out and so tests the default.
    Write("x.log", "");
    ASSERT_EQ(Run().status, 0);
    const std::string work = LoggedWork();
    for (const char* word : {"Deleted", "Forwarded", "Bounced", "Posted", "Appended", "Touched", "Scanned"})
      EXPECT_EQ(work.find(word), std::string::npos) << level << word << work;
  }
}

// A bad level stops the run with status 255, and the error names the value, the file and the line.
TEST_F(LogLevel, AnyOtherLevelIsAnError) {
  Write("ossmek.cfg", "LOGLEVEL 4\r\n");
  RunResult run = Run();
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.errors, "FATAL ERROR: Unknown log level - 4 (LOGLEVEL 1, 2 or 3) in Config file\n  at ossmek.cfg line 1\n");
}

}  // namespace
}  // namespace ossmek::e2e
