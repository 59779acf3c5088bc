// A trial run under --quiet: the "would ..." lines are what it is for.
#include <gtest/gtest.h>

#include <string>

#include "e2e_support.h"

namespace ossmek::e2e {
namespace {

class TrialRun : public E2eTest {};

// Both fixture messages reach the rules, and the DISPLAY text must be missing from the console
// since the output is compared whole.
TEST_F(TrialRun, QuietKeepsTheWouldLinesAndDropsTheRest) {
  Write("ossmek.cfg",
        "ADDRESS 2:280/5\r\nNETAREA NETMAIL net\r\nBADAREA BAD bad\r\nECHOAREA BBS 001base -H\r\n"
        "RULES r.rul\r\nSCAN NETMAIL\r\nSCAN BBS\r\n");
  // "hello" passes the IF by and reaches SETFLAG, while "spam" matches and its STOP ends the rules
  // before SETFLAG, so only message 1 has a flag line.
  Write("r.rul",
        "DISPLAY \"looking at @SUBJECT@\"\r\n"
        "IF SUBJECT CONTAINS \"spam\" THEN FORWARD (AREA=BAD) DELETEMSG STOP END\r\n"
        "SETFLAG RCVD STOP\r\n");
  WriteMsg("net", 1, MsgFixture{.subject = "hello"});
  WriteMsg("net", 2, MsgFixture{.subject = "spam"});
  std::filesystem::create_directories(Path("base"));
  // Both spellings run over the same fixtures, so a change made by the first would show in the
  // second.
  for (const char* quiet : {"-q", "--quiet"}) {
    RunResult trial = Run({quiet, "--dry-run"});
    EXPECT_EQ(trial.status, 0) << trial.errors;
    EXPECT_EQ(trial.errors, "");
    EXPECT_EQ(trial.console,
              "would set flag RCVD on message 1 in NETMAIL\n"
              "would forward message 2 from NETMAIL to BAD\n"
              "would delete message 2 in NETMAIL\n"
              "would create the message base of BBS\n")
        << quiet;
  }
  EXPECT_EQ(MsgNumbers("net"), (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace ossmek::e2e
