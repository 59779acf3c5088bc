// --check finds what the run would fail on or silently not do, and passes
// what the run would do without complaint.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e_support.h"

namespace ossmek::e2e {
namespace {

namespace fs = std::filesystem;

class Check : public E2eTest {
 protected:
  void WriteNetmailConfig(const std::string& rules) {
    Write("ossmek.cfg", "ADDRESS 2:280/5\r\nNETAREA NETMAIL net\r\nRULES r.rul\r\nSCAN NETMAIL\r\n");
    Write("r.rul", rules);
    WriteMsg("net", 1, MsgFixture{.subject = "hello"});
  }
};

struct EndCase {
  const char* script;
  bool complete;
};

// A script is complete when every path through it reaches a STOP; one that
// is not stops the run at its end (the message here is netmail, not crash),
// and the check says so first.
TEST_F(Check, ScriptWithoutItsFinalStopIsTheErrorTheRunWouldStopWith) {
  const EndCase cases[] = {
      {"DISPLAY \"hi\"\r\n", false},
      {"IF ISECHOMAIL THEN STOP END\r\n", false},
      {"IF ISECHOMAIL THEN STOP ELSE DISPLAY \"x\" END\r\n", false},
      {"IF ISNETMAIL THEN IF ISCRASH THEN STOP END ELSE STOP END\r\n", false},
      {"DISPLAY \"hi\" STOP\r\n", true},
      {"IF ISNETMAIL THEN STOP ELSE STOP END\r\n", true},
      {"IF ISNETMAIL THEN IF ISCRASH THEN STOP ELSE STOP END ELSE DISPLAY \"x\" STOP END\r\n", true},
      {"IF ISNETMAIL THEN STOP DISPLAY \"dead\" ELSE STOP END\r\n\r\n; the end\r\n", true},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.script);
    WriteNetmailConfig(c.script);
    RunResult check = Run({"--check"});
    RunResult run = Run();
    if (c.complete) {
      EXPECT_EQ(check.status, 0) << check.errors;
      EXPECT_EQ(run.status, 0) << run.errors;
    } else {
      EXPECT_EQ(check.status, 1);
      EXPECT_TRUE(check.errors.starts_with("ERROR: Unexpected End of file\n  at r.rul line ")) << check.errors;
      EXPECT_EQ(run.status, 255);
      EXPECT_NE(run.errors.find("Unexpected End of file"), std::string::npos) << run.errors;
    }
  }
}

TEST_F(Check, ExecScriptWithoutItsFinalStopIsAProblem) {
  Write("ossmek.cfg", "ADDRESS 2:280/5\r\nEXEC weekly.scr\r\n");
  Write("weekly.scr", "DISPLAY \"weekly\"\r\n");
  RunResult check = Run({"--check"});
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.errors, "ERROR: Unexpected End of file\n  at weekly.scr line 1\n");
}

// A tab makes a configuration line a comment; one that holds a keyword
// looked like work to whoever wrote it.
TEST_F(Check, TabIndentedKeywordLineIsAWarning) {
  Write("ossmek.cfg",
        "NETAREA NETMAIL net\r\nRULES r.rul\r\n\tSCAN NETMAIL\r\n \t rules other.rul\r\n\t; a comment\r\n"
        "\tScanning is done below\r\n");
  Write("r.rul", "STOP\r\n");
  WriteMsg("net", 1, MsgFixture{});
  RunResult check = Run({"--check"});
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.errors,
            "WARNING: Line starts with a tab and is a comment: its SCAN does nothing\n  at ossmek.cfg line 3\n"
            "WARNING: Line starts with a tab and is a comment: its RULES does nothing\n  at ossmek.cfg line 4\n");
}

// "Sysop " matches no sender "Sysop": the list reads right and never matches.
TEST_F(Check, ListLinesWithBlanksAtTheirEdgesAreWarnings) {
  WriteNetmailConfig("IF TO IN \"users.lst\" OR FROM WITHIN \"twits.lst\" THEN STOP END STOP\r\n");
  Write("users.lst", "Sysop \r\nJane Doe\r\n\tBob Miller\r\n");
  Write("twits.lst", "Spammer\r\n");
  RunResult check = Run({"--check"});
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.errors,
            "WARNING: List file users.lst line 1 starts or ends with a blank and matches no field: \"Sysop \"\n"
            "  at r.rul line 1\n"
            "WARNING: List file users.lst line 3 starts or ends with a blank and matches no field: \"\tBob Miller\"\n"
            "  at r.rul line 1\n");
}

// A sender may start a name with "-": a program that reads options takes
// such an argument for one unless "--" comes before it.
TEST_F(Check, RunArgumentFromAMessageWithoutADoubleDashBeforeItIsAWarning) {
  const struct {
    const char* run;
    const char* warned;  // empty: no warning
  } cases[] = {
      {"RUN \"/bin/echo\" @FROM@", "@FROM@"},
      {"RUN \"/bin/echo\" -n \"@subject@\"", "@subject@"},
      {"RUN \"/bin/echo\" \"@KLUDGE[PID]@\"", "@KLUDGE[PID]@"},
      {"IF TO IN \"users.lst\" THEN RUN \"/bin/echo\" $LINE END", "$LINE"},
      {"RUN \"/bin/echo\" -- @FROM@ $LINE", ""},
      {"RUN \"/bin/echo\" \"From @FROM@\" @AREATAG@ @DATE@", ""},
  };
  Write("users.lst", "Bob Receiver\r\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.run);
    WriteNetmailConfig(std::string(c.run) + " STOP\r\n");
    RunResult check = Run({"--check"});
    if (*c.warned == 0) {
      EXPECT_EQ(check.status, 0) << check.errors;
      EXPECT_EQ(check.errors, "");
    } else {
      EXPECT_EQ(check.status, 1);
      EXPECT_EQ(check.errors, "WARNING: RUN argument " + std::string(c.warned) +
                                  " may start with \"-\" from a message: put \"--\" before it\n  at r.rul line 1\n");
    }
  }
}

// A base that a FORWARD, BOUNCE or POST read before the SCAN writes into
// is made by the run; the SCAN of it is no problem. One no rule writes
// into stays one.
TEST_F(Check, AreaThatTheRunCreatesBeforeItsScanWillBeCreated) {
  Write("ossmek.cfg",
        "ADDRESS 2:280/5\r\nNETAREA NETMAIL net\r\nBADAREA BAD bad\r\nECHOAREA ARCHIVE jam/archive -J\r\n"
        "DUPEAREA DUPES squish/dupes -$\r\nECHOAREA LOST lost -J\r\n"
        "RULES r.rul\r\nSCAN NETMAIL\r\nSCAN BAD\r\nSCAN ARCHIVE\r\nSCAN DUPES\r\nSCAN LOST\r\n");
  Write("r.rul",
        "IF ISNETMAIL THEN FORWARD (AREA=BAD) FORWARD (AREA=ARCHIVE) FORWARD (AREA=DUPES) END STOP\r\n");
  fs::create_directories(Path("jam"));
  fs::create_directories(Path("squish"));
  WriteMsg("net", 1, MsgFixture{.subject = "hello"});
  RunResult check = Run({"--check"});
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.errors,
            "WARNING: Unable to open area LOST\n  at ossmek.cfg line 12\n  reason: missing file of the base: lost.jhr\n");
  for (const char* tag : {"BAD", "ARCHIVE", "DUPES"})
    EXPECT_NE(check.console.find(std::string(" \xFE Area ") + tag +
                                 " will be created: a FORWARD, BOUNCE or POST writes into it\n"),
              std::string::npos)
        << check.console;
  EXPECT_FALSE(fs::exists(Path("bad")));
  // The run makes them, and scans them without a warning.
  RunResult run = Run();
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.errors, "WARNING: Unable to open area LOST\n  reason: missing file of the base: lost.jhr\n");
}

TEST_F(Check, TheBundledDemoPassesItsOwnCheck) {
  const fs::path demo = fs::path(OSSMEK_SOURCE_DIR) / "examples" / "demo";
  fs::copy(demo, Path(""), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  // The directories run-demo.sh makes before the run.
  for (const char* dir : {"netmail", "echo/fidotest", "bad", "squish", "jam", "msgbase"})
    fs::create_directories(Path(dir));
  RunResult check = Run({"--check", "-c", "demo.cfg"});
  EXPECT_EQ(check.status, 0) << check.errors;
  EXPECT_EQ(check.errors, "");
  EXPECT_TRUE(check.console.ends_with(" \xFE Configuration check: no problems found\n")) << check.console;
}

}  // namespace
}  // namespace ossmek::e2e
