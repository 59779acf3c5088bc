// The check, the trial run and the run read a script alike: every failure
// a run stops with is what --check reports, with the file and line, also in
// a branch no message takes, and a trial run stops the same way.
#include <gtest/gtest.h>

#include <string>

#include "e2e_support.h"

namespace ossmek::e2e {
namespace {

class CheckIsRun : public E2eTest {
 protected:
  void SetUp() override {
    Write("ossmek.cfg",
          "ADDRESS 2:280/5\r\nECHOAREA ECHO echo\r\nBADAREA BAD bad\r\nRULES r.rul\r\nSCAN ECHO\r\n");
    Write("p.txt", "Hello\r\n");
    // Echomail: a MSGID line, as every echomail message has.
    WriteMsg("echo", 1, MsgFixture{.subject = "hello", .text = "\x01MSGID: 2:280/5 12345678\rHello there\r"});
  }

  // The first problem --check reports, as "TEXT at FILE line N".
  std::string CheckProblem(const std::string& rules) {
    Write("r.rul", rules);
    const RunResult check = Run({"--check"});
    EXPECT_EQ(check.status, 1) << rules << check.errors;
    return FirstProblem(check.errors, "ERROR: ");
  }

  // What a run (or a trial run) stopped with, in the same form.
  std::string RunFailure(const std::string& rules, bool trial) {
    Write("r.rul", rules);
    const RunResult run = trial ? Run({"--dry-run"}) : Run({});
    EXPECT_EQ(run.status, 255) << rules << run.errors;
    return FirstProblem(run.errors, "FATAL ERROR: ");
  }

  // "PREFIX text\n  at place\n..." as "text at place".
  static std::string FirstProblem(const std::string& errors, const std::string& prefix) {
    const std::size_t start = errors.find(prefix);
    if (start == std::string::npos) return "none in: " + errors;
    const std::size_t textEnd = errors.find('\n', start);
    const std::size_t placeEnd = errors.find('\n', textEnd + 1);
    std::string text = errors.substr(start + prefix.size(), textEnd - start - prefix.size());
    // A run's fatal text names the line itself too: the place line says it for both.
    const std::size_t onLine = text.rfind(" on line ");
    if (onLine != std::string::npos) text.erase(onLine);
    const std::string place = errors.substr(textEnd + 1, placeEnd - textEnd - 1);
    return text + " " + place.substr(place.find_first_not_of(' '));
  }
};

TEST_F(CheckIsRun, EveryFailureTextIsReportedByTheCheckWhereTheRunStops) {
  struct Case {
    const char* statement;  // one line of the script
    const char* failure;
  } cases[] = {
      {"FORWARD (AREA=BAD)", "Unknown thing to do to message id's"},
      {"FORWARD (AREA=BAD BOGUS=1)", "Unknown option to Forward \"BOGUS\""},
      {"FORWARD (AREA=BAD MSGID=KEEP)", "Expecting PRESERVE or REPLY for MSGID"},
      {"FORWARD (AREA=BAD MSGID=REPLY DATE=LATER)", "Expecting PRESERVE or NOW for DATE"},
      {"FORWARD (AREA=NOWHERE MSGID=REPLY)", "Unknown area tag - NOWHERE"},
      {"BOUNCE (AREA=BAD MSGID=REPLY)", "Unknown option to Bounce \"MSGID\""},
      {"POST (AREA=BAD)", "No FILE given to Post"},
      {"POST (FILE=p.txt PRIORITY=1)", "Unexpected parameter \"PRIORITY\" to Post"},
      {"SETFLAG BOGUS", "Unknown flag BOGUS for Setflag"},
      {"CLEARFLAG BOGUS", "Unknown flag BOGUS for Clearflag"},
      {"FROBNICATE", "Unknown command - \"FROBNICATE\""},
      {"IF SUBJET == \"x\" THEN STOP END", "Unknown variable - SUBJET"},
      {"IF SUBJECT LOOKS \"x\" THEN STOP END", "Unknown text operator LOOKS"},
      {"IF SUBJECT IN FIELD 2 THEN STOP END", "Field not supported yet"},
      {"IF ORIG 2:280/9-5 THEN STOP END", "Lower Bound exceeds upper bound"},
      {"IF ORIG 2.280/5 THEN STOP END", "Expected \":\""},
      {"IF SIZE ~ 5 THEN STOP END", "Expected operator"},
      {"IF AGE > x THEN STOP END", "Expected Digit"},
      {"IF TRUE STOP END", "Expected \"THEN\""},
      {"IF (TRUE THEN STOP END", "Expected \")\""},
      {"IF RUN TIMELIMIT 0 \"x\" THEN STOP END", "A TIMELIMIT must be 1 second or more"},
      {"DISPLAY \"@EXPANDABLES@\"", "IDIOT user"},
      {"DISPLAY \"@IF[SUBJET == 'x',a,b]@\"", "Unknown variable - SUBJET"},
      {"DISPLAY \"@FOO[1]@\"", "Unknown function"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    const std::string failure = c.failure;
    // Where the message goes: the run, the trial run and the check stop on line 1.
    const std::string taken = std::string(c.statement) + "\r\nSTOP\r\n";
    EXPECT_EQ(RunFailure(taken, false), failure + " at r.rul line 1");
    EXPECT_EQ(RunFailure(taken, true), failure + " at r.rul line 1");
    EXPECT_EQ(CheckProblem(taken), failure + " at r.rul line 1");
    // Where no message goes: the check still reports it, on its line.
    const std::string skipped = "IF SUBJECT == \"never\" THEN\r\n  " + std::string(c.statement) + "\r\nEND\r\nSTOP\r\n";
    EXPECT_EQ(CheckProblem(skipped), failure + " at r.rul line 2");
  }
}

// A FORWARD the check passes forwards in the run: MSGID= given, or TO= that
// may answer the sender, or the check of an area whose mail need not have a MSGID.
TEST_F(CheckIsRun, AForwardThatCanTakeAMsgIdLineIsNoProblem) {
  for (const char* options : {"AREA=BAD MSGID=PRESERVE", "AREA=BAD MSGID=REPLY", "AREA=BAD TO=@FROM@"}) {
    SCOPED_TRACE(options);
    Write("r.rul", "FORWARD (" + std::string(options) + ")\r\nSTOP\r\n");
    const RunResult check = Run({"--check"});
    EXPECT_EQ(check.status, 0) << check.errors;
    const RunResult trial = Run({"--dry-run"});
    EXPECT_EQ(trial.status, 0) << trial.errors;
    EXPECT_NE(trial.console.find("would forward message 1 from ECHO to BAD"), std::string::npos) << trial.console;
  }
}

}  // namespace
}  // namespace ossmek::e2e
