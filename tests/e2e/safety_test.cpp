// Faults and hostile messages, run through the whole program: nothing may be
// lost, nothing reported as done that was not, and text from senders stays
// text wherever it is written.
#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "e2e_support.h"

namespace ossmek::e2e {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

// A run whose preparation in the child failed (no user switch, no limit).
constexpr int kNotPrepared = 126;

class SafetyRun : public E2eTest {
 protected:
  void WriteConfig(const std::string& rules) {
    Write("ossmek.cfg",
          "LOG FD x.log\r\nADDRESS 2:280/5\r\nNETAREA IN in\r\nNETAREA NET net\r\nNETAREA OUT out\r\n"
          "RULES r.rul\r\nSCAN IN\r\n");
    Write("r.rul", rules);
  }

  // Permissions only hold for a user other than root: as root the program is
  // run as nobody, in a scratch directory that nobody may use.
  void RunAsOrdinaryUser() {
    if (::geteuid() != 0) return;
    for (const auto& entry : fs::recursive_directory_iterator(Path(""))) {
      fs::permissions(entry.path(), entry.is_directory() ? fs::perms::all : fs::perms(0666));
    }
    fs::permissions(Path(""), fs::perms::all);
    beforeStart_ = [] { return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0; };
  }

  // A run whose files may not grow past `bytes`; a write beyond fails with
  // "file too large" instead of ending the program.
  void LimitFileSize(rlim_t bytes) {
    beforeStart_ = [bytes] {
      rlimit limit{bytes, bytes};
      return ::signal(SIGXFSZ, SIG_IGN) != SIG_ERR && ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    };
  }

};

TEST_F(SafetyRun, MessageThatCannotBeReadIsPassedOver) {
  for (int i = 1; i <= 3; ++i) WriteMsg("in", i, MsgFixture{.subject = "subject " + std::to_string(i)});
  WriteConfig("DISPLAY @SUBJECT@ BOUNCE (AREA=NET) DELETEMSG STOP\r\n");
  fs::create_directories(Path("net"));
  const std::string unreadable = Read("in/2.MSG");
  RunAsOrdinaryUser();
  fs::permissions(Path("in/2.MSG"), fs::perms::none);
  if (::geteuid() != 0 && ::access(Path("in/2.MSG").c_str(), R_OK) == 0) GTEST_SKIP() << "permissions do not hold";

  RunResult result = Run();
  if (result.status == kNotPrepared) GTEST_SKIP() << "this machine cannot run the program so";
  EXPECT_EQ(result.status, 0) << result.console;
  EXPECT_NE(result.console.find("subject 1\n   \xFE Deleting message 1\nsubject 3\n   \xFE Deleting message 3\n"), std::string::npos) << result.console;
  EXPECT_EQ(result.errors, "WARNING: Unable to read message 2 in area IN\n");
  EXPECT_EQ(MsgNumbers("in"), std::vector<int>{2}) << "the unread message is neither deleted nor replaced";
  fs::permissions(Path("in/2.MSG"), fs::perms(0600));
  EXPECT_EQ(Read("in/2.MSG"), unreadable);
  EXPECT_EQ(MsgNumbers("net").size(), 2u) << "no bounce of a message nobody read";
}

TEST_F(SafetyRun, DeleteThatFailsIsReported) {
  WriteMsg("in", 1, MsgFixture{.subject = "kept"});
  WriteConfig("DELETEMSG STOP\r\n");
  RunAsOrdinaryUser();
  fs::permissions(Path("in"), fs::perms(0555));  // messages in it cannot be removed
  if (::geteuid() != 0 && ::access(Path("in").c_str(), W_OK) == 0) GTEST_SKIP() << "permissions do not hold";

  RunResult result = Run();
  if (result.status == kNotPrepared) GTEST_SKIP() << "this machine cannot run the program so";
  fs::permissions(Path("in"), fs::perms::all);
  EXPECT_EQ(result.status, 0) << result.console;
  EXPECT_NE(result.console.find("\xFE Deleting message "), std::string::npos) << result.console;
  EXPECT_EQ(result.errors, "WARNING: Unable to delete message 1 in area IN\n");
  EXPECT_EQ(MsgNumbers("in"), std::vector<int>{1});
}

TEST_F(SafetyRun, RunThatStopsDeletesNothing) {
  // A copy that cannot be written (a full disk) after DELETEMSG: the run
  // stops, and the original is still there.
  std::string longText;
  for (int i = 0; i < 100; ++i) longText += "Line " + std::to_string(i) + " of a message that does not fit\r";
  WriteMsg("in", 1, MsgFixture{.subject = "big", .text = longText});
  WriteMsg("in", 2, MsgFixture{.subject = "small"});
  WriteConfig("DELETEMSG FORWARD (AREA=OUT) STOP\r\n");
  fs::create_directories(Path("out"));
  const std::string original = Read("in/1.MSG");
  LimitFileSize(2048);

  RunResult result = Run();
  if (result.status == kNotPrepared) GTEST_SKIP() << "this machine cannot run the program so";
  EXPECT_EQ(result.status, 255) << result.console;
  EXPECT_NE(result.console.find("\xFE Deleting message "), std::string::npos) << result.console;
  // The state file cannot grow under this limit either; its warning comes first.
  EXPECT_NE(result.errors.find("FATAL ERROR: Unable to write message! on line 1\n"), std::string::npos)
      << result.errors;
  EXPECT_EQ(MsgNumbers("in"), (std::vector<int>{1, 2}));
  EXPECT_EQ(Read("in/1.MSG"), original);
  EXPECT_TRUE(MsgNumbers("out").empty()) << "no half copy";
}

TEST_F(SafetyRun, SquishSaveThatCannotBeWrittenLeavesNoJunkInTheBase) {
  // A copy too large for the file-size limit: the run stops, and the data
  // file is cut back, so later saves do not go after an unlinked frame.
  std::string longText;
  while (longText.size() < 80000) longText += "A line of a long message that will not fit under the limit.\r";
  WriteMsg("in", 1, MsgFixture{.subject = "big", .text = longText});
  Write("ossmek.cfg", "ADDRESS 2:280/5\r\nNETAREA IN in\r\nECHOAREA SQ sq/echo -$\r\nRULES r.rul\r\nSCAN IN\r\n");
  Write("r.rul", "FORWARD (AREA=SQ MSGID=PRESERVE) STOP\r\n");
  fs::create_directories(Path("sq"));
  LimitFileSize(40960);

  RunResult result = Run();
  if (result.status == kNotPrepared) GTEST_SKIP() << "this machine cannot run the program so";
  EXPECT_EQ(result.status, 255) << result.errors;
  ASSERT_TRUE(fs::exists(Path("sq/echo.sqd")));
  EXPECT_LT(fs::file_size(Path("sq/echo.sqd")), 1024u) << "only the base header stays";
}

TEST_F(SafetyRun, AppendThatCannotWriteIsAFailureAndDeletesNothing) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  WriteMsg("in", 1, MsgFixture{.subject = "listed"});
  WriteConfig("DELETEMSG APPEND /dev/full \"@SUBJECT@\" STOP\r\n");
  RunResult result = Run();
  EXPECT_EQ(result.status, 101) << result.console;
  EXPECT_NE(result.errors.find("Unexpected panic: Runtime error 101 at "), std::string::npos) << result.errors;
  EXPECT_EQ(MsgNumbers("in"), std::vector<int>{1});
}

TEST_F(SafetyRun, TextFromSendersStaysText) {
  WriteMsg("in", 1,
           MsgFixture{.from = "Mallory\rBoss", .subject = "x\r\x01INTL 9:99/99 2:280/5", .text = "Hi\r"});
  WriteMsg("in", 2, MsgFixture{.from = ".", .subject = "\x1b]0;owned\x07\x1b[2J"});
  WriteMsg("in", 3, MsgFixture{.from = "", .subject = "nobody"});
  fs::create_directories(Path("names"));
  fs::create_directories(Path("net"));
  Write("why.hdr", "Your message \"@SUBJECT@\" could not be delivered.\r\n");
  WriteConfig(
      "DISPLAY \"<@SUBJECT@>\"\r\n"
      "APPEND names.lst \"@FROM@\"\r\n"
      "APPEND names/@FROM@ \"@SUBJECT@\"\r\n"
      "BOUNCE (AREA=NET HEADER=why.hdr)\r\n"
      "STOP\r\n");
  RunResult result = Run();
  ASSERT_EQ(result.status, 0) << result.console;

  // The console and the log get no control bytes from a message.
  EXPECT_NE(result.console.find("\n<x  INTL 9:99/99 2:280/5>\n< ]0;owned  [2J>\n<nobody>\n"), std::string::npos)
      << result.console;
  EXPECT_NE(Read("x.log").find("  <x  INTL 9:99/99 2:280/5>\r\n"), std::string::npos) << Read("x.log");
  EXPECT_EQ(Read("x.log").find('\x1b'), std::string::npos);

  // A list gets one line per name; a name that names nothing is "_".
  EXPECT_EQ(Read("names.lst"), "Mallory Boss\r\n.\r\n\r\n");
  EXPECT_EQ(Read("names/_"), " ]0;owned  [2J\r\nnobody\r\n");

  // The subject in the bounce's header text is text, not a control line.
  ASSERT_EQ(MsgNumbers("net").size(), 3u);
  const std::string bounce = MsgFile("net", MsgNumbers("net").front()).substr(190);
  EXPECT_EQ(bounce.find("\x01INTL 9:99/99"), std::string::npos) << bounce;
  EXPECT_NE(bounce.find("\rYour message \"x  INTL 9:99/99 2:280/5\" could not be delivered.\r"), std::string::npos)
      << bounce;
}

}  // namespace
}  // namespace ossmek::e2e
