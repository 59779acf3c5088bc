/*
 * Each test writes a configuration and its scripts into a scratch area, runs the whole program
 * there once or more, and compares exit status, console, standard error and log. Memory figures
 * and clock times differ between runs, so text passes through MaskMemory or MaskLog before it is
 * compared whole. Fatal configuration errors share one parameterised test: a FatalCase supplies
 * the input and the expected lines, and the test derives both the standard error text and the log
 * text from them. Run-time failures have tests of their own, because their message carries a
 * location that cannot be written down beforehand.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "e2e_support.h"

namespace ossmek::e2e {
namespace {

class RunSequence : public E2eTest {};

TEST_F(RunSequence, PrintsBannerAndClosingLinesAndLogsCompletion) {
  Write("ossmek.cfg", "; nothing but a log\r\nLOG FD ossmek.log\r\n");
  Write("it's other.cfg", "");
  RunResult plain = Run();
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(MaskMemory(plain.console), kBanner + " \xFE Reading configuration file\n \xFE Ossmek done\n");
  EXPECT_EQ(MaskLog(Read("ossmek.log")),
            "\r\n"
            " + hh:mm:ss  Ossmek v0.4 By Drummick\r\n"
            "   hh:mm:ss  Starting logging\r\n"
            " d hh:mm:ss  Date: D\r\n"
            "   hh:mm:ss  Ossmek Complete\r\n");

  // The earlier run took ossmek.cfg without naming it; a file given with -c has its name, here
  // with a quote and a space, repeated on the console.
  RunResult named = Run({"-c", "it's other.cfg"});
  EXPECT_EQ(named.status, 0);
  EXPECT_EQ(MaskMemory(named.console),
            kBanner + " \xFE Reading configuration file - it's other.cfg\n \xFE Ossmek done\n");
}

TEST_F(RunSequence, EmptyAndBinaryConfigurationsRunToTheEnd) {
  Write("empty.cfg", "");
  // The array starts with a zero byte and holds another further on, so the string below is built
  // with an explicit length. Converted as a plain C string it would be empty, and the test would
  // repeat the empty.cfg case. The 1 taken off is the terminator the compiler adds.
  const char kBinary[] = "\x00\x01\xFF\r\n\x89PNG\r\n\x1A\n\x00SCAN X\r\n\tSCAN X\x7F\x80";
  Write("binary.cfg", std::string(kBinary, sizeof kBinary - 1));
  for (const char* name : {"empty.cfg", "binary.cfg"}) {
    RunResult result = Run({"-c", name});
    EXPECT_EQ(result.status, 0) << name;
    EXPECT_TRUE(result.console.ends_with(" \xFE Ossmek done\n")) << name;
  }
}

struct FatalCase {
  std::string config;  // ossmek.cfg; empty: none
  std::vector<std::string> arguments;
  std::string fatal;  // the error line (no bell: standard error is no terminal here)
  // Must begin with the two spaces of indentation, as must a reason that is not empty: the test
  // cuts two characters off each to build the log lines.
  std::string place;  // the line after it
  std::string reason = "";  // the reason line after that; empty: none
};

// The configuration lines or the arguments, as a readable test name.
void PrintTo(const FatalCase& c, std::ostream* os) {
  std::string text;
  for (char ch : c.config) {
    // "EXEC fine.scr\r\nADDTEAR maybe\r\n" prints as "EXEC fine.scr / ADDTEAR maybe": carriage
    // returns vanish, each newline becomes a separator, and the three characters left by the last
    // newline are cut off afterwards.
    if (ch == '\r') continue;
    text += ch == '\n' ? std::string(" / ") : std::string(1, ch);
  }
  if (text.ends_with(" / ")) text.resize(text.size() - 3);
  if (!text.empty()) {
    *os << "config " << text;
  } else if (c.arguments.empty()) {
    *os << "no ossmek.cfg";
  } else {
    *os << "arguments";
    for (const std::string& argument : c.arguments) *os << ' ' << argument;
  }
}

class RunFatal : public E2eTest, public ::testing::WithParamInterface<FatalCase> {};

TEST_P(RunFatal, EndsWithStatus255AndTheSameLineInTheLog) {
  const FatalCase& c = GetParam();
  // Only the case with neither configuration nor arguments falls back to the system-wide file, so
  // only that case depends on the machine.
  if (c.config.empty() && c.arguments.empty() && std::filesystem::exists("/etc/ossmek/ossmek.cfg"))
    GTEST_SKIP() << "this machine has /etc/ossmek/ossmek.cfg, which a run without ./ossmek.cfg reads";
  // The directory and scripts are made for every case, though a case uses at most one of them.
  // Opening the directory as a configuration gives the "Is a directory" reason.
  std::filesystem::create_directory(Path("adir"));
  Write("three.scr", "IF TRUE THEN\r\n  DISPLAY x\r\n  BOGUS\r\nEND STOP\r\n");
  Write("three-lf.scr", "IF TRUE THEN\n  DISPLAY x\n  BOGUS\nEND STOP\n");
  // Three lines, run before a bad configuration line. The error after it must still give the line
  // in ossmek.cfg, not one counted on from the script.
  Write("fine.scr", "DISPLAY fine\r\n\r\nSTOP\r\n");
  if (!c.config.empty()) Write("ossmek.cfg", "LOG FD x.log\r\n" + c.config);
  RunResult result = Run(c.arguments);
  EXPECT_EQ(result.status, 255);
  const std::string reason = c.reason.empty() ? "" : c.reason + "\n";
  // Compared whole, so a stray warning on standard error also fails the case.
  EXPECT_EQ(result.errors, c.fatal + "\n" + c.place + "\n" + reason);
  EXPECT_EQ(result.console.find("FATAL"), std::string::npos) << result.console;
  if (!c.config.empty()) {
    // A case without configuration text has no LOG line and so no x.log to read.
    std::string log = MaskLog(Read("x.log"));
    const std::string loggedReason = c.reason.empty() ? "" : " ! hh:mm:ss    " + c.reason.substr(2) + "\r\n";
    EXPECT_TRUE(log.ends_with(" ! hh:mm:ss  " + c.fatal + "\r\n ! hh:mm:ss    " + c.place.substr(2) + "\r\n" +
                              loggedReason))
        << log;
    EXPECT_EQ(log.find("Ossmek Complete"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunFatal,
    ::testing::Values(
        FatalCase{"", {"FOO"}, "FATAL ERROR: Unknown command \"FOO\" in Config file", "  at command line",
                  "  reason: the error is on the command line, not in the configuration"},
        FatalCase{"", {"-c"}, "FATAL ERROR: Expected a filename for -c in Config file", "  at command line",
                  "  reason: the error is on the command line, not in the configuration"},
        FatalCase{"", {}, "FATAL ERROR: Configuration file not found in Config file", "  at ossmek.cfg",
                  "  reason: looked for ./ossmek.cfg, then /etc/ossmek/ossmek.cfg"},
        FatalCase{"", {"-c", "adir"}, "FATAL ERROR: Unable to open configuration file in Config file", "  at adir",
                  "  reason: adir: Is a directory"},
        FatalCase{"FOO bar\r\n",
                  {},
                  "FATAL ERROR: Unknown configuration option in file - FOO Line was: \"FOO bar\" in Config file",
                  "  at ossmek.cfg line 2"},
        FatalCase{"EXEC three.scr\r\n", {}, "FATAL ERROR: Unknown command - \"BOGUS\" on line 3",
                  "  at three.scr line 3"},
        FatalCase{"EXEC three-lf.scr\r\n", {}, "FATAL ERROR: Unknown command - \"BOGUS\" on line 3",
                  "  at three-lf.scr line 3"},
        FatalCase{"EXEC fine.scr\r\nADDTEAR maybe\r\n", {}, "FATAL ERROR: Unknown bool for AddTear in Config file",
                  "  at ossmek.cfg line 3"},
        FatalCase{"NETAREA NETMAIL net\r\nSCAN NETMAIL\r\n", {},
                  "FATAL ERROR: No rules file loaded for Scan in Config file", "  at ossmek.cfg line 3"},
        FatalCase{"SCAN \r\n", {}, "FATAL ERROR: Expected an area tag! in Config file", "  at ossmek.cfg line 2"}));

TEST_F(RunSequence, MissingIncludeIsRunTimeFailureTwo) {
  Write("ossmek.cfg", "LOG FD x.log\r\nINCLUDE missing.cfg\r\n");
  RunResult result = Run();
  EXPECT_EQ(result.status, 2);
  EXPECT_TRUE(result.console.ends_with("   \xFE Processing missing.cfg\n")) << result.console;
  // The failure names the line that asked for the file, and the file.
  const std::string prefix = "Unexpected panic: Runtime error 002 at ";
  const std::string place = "  at ossmek.cfg line 2, file missing.cfg";
  const std::string reason = "  reason: missing.cfg: No such file or directory";
  // Has to be an ASSERT: on a shorter text the substr below would throw.
  ASSERT_TRUE(result.errors.starts_with(prefix)) << result.errors;
  std::string tail = result.errors.substr(prefix.size());
  // 11 is the nine characters of the location plus the full stop and newline after it; the two
  // further ones are the newlines after place and reason. The same location is then expected in
  // the log, where the error is worded "File not found" instead of numbered 002.
  ASSERT_EQ(tail.size(), 11u + place.size() + 1 + reason.size() + 1) << tail;
  std::string location = tail.substr(0, 9);
  EXPECT_TRUE(IsLocation(location)) << location;
  EXPECT_EQ(tail.substr(9), ".\n" + place + "\n" + reason + "\n");
  EXPECT_TRUE(MaskLog(Read("x.log"))
                  .ends_with("   hh:mm:ss  Included config missing.cfg\r\n"
                             " ! hh:mm:ss  Unexpected panic: File not found\r\n"
                             " ! hh:mm:ss   Location: " + location + "\r\n"
                             " ! hh:mm:ss  " + place + "\r\n"
                             " ! hh:mm:ss  " + reason + "\r\n"))
      << Read("x.log");
}

TEST_F(RunSequence, SelfIncludeEndsWithTooManyOpenFiles) {
  // The include never reaches an end of its own, so only running out of open files stops the run.
  // As with 002 and 101, the exit status equals the error number.
  Write("ossmek.cfg", "INCLUDE self.cfg\r\n");
  Write("self.cfg", "INCLUDE self.cfg\r\n");
  RunResult result = Run();
  EXPECT_EQ(result.status, 4);
  EXPECT_NE(result.errors.find("Unexpected panic: Runtime error 004 at "), std::string::npos);
}

TEST_F(RunSequence, UnwritableLogIsFailure101) {
  // On /dev/full opening succeeds and writing fails for lack of space, so this exercises a failed
  // write, not a failed open.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  Write("ossmek.cfg", "LOG FD /dev/full\r\n");
  RunResult result = Run();
  EXPECT_EQ(result.status, 101);
  EXPECT_NE(result.errors.find("Unexpected panic: Runtime error 101 at "), std::string::npos) << result.errors;
  EXPECT_NE(result.errors.find("  at ossmek.cfg line 1, file /dev/full\n"), std::string::npos) << result.errors;
}

TEST_F(RunSequence, ExecRunsTheScriptOnceWithoutAMessage) {
  Write("ossmek.cfg", "LOG FD x.log\r\nEXEC hello.scr\r\n");
  // With no message there is no area, and @AREATAG@ expands to nothing: "hello @AREATAG@world" is
  // shown as "hello world".
  Write("hello.scr", "DISPLAY \"hello @AREATAG@world\"\r\nSTOP\r\n");
  RunResult result = Run();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(MaskMemory(result.console), kBanner +
                                            " \xFE Reading configuration file\n"
                                            "   \xFE Executing file: hello.scr\n"
                                            "hello world\n"
                                            " \xFE Ossmek done\n");
  std::string log = MaskLog(Read("x.log"));
  EXPECT_NE(log.find("   hh:mm:ss  Executing file: hello.scr\r\n   hh:mm:ss  hello world\r\n"), std::string::npos)
      << log;
}

TEST_F(RunSequence, NoScanAndNoExecStillReadTheWholeConfiguration) {
  // SCAN UNDEFINED names an area that is not defined, yet the run ends with status 0 under NOSCAN.
  // The rules file is still read, and the exact console text below shows that neither "scanned"
  // nor "executed" was displayed.
  Write("ossmek.cfg",
        "LOG POP x.log\r\nNETAREA NETMAIL net\r\nRULES r.rul\r\nSCAN NETMAIL\r\nEXEC hello.scr\r\n"
        "SCAN UNDEFINED\r\nTEARLINE t\r\n");
  Write("r.rul", "DISPLAY scanned STOP\r\n");
  Write("hello.scr", "DISPLAY executed STOP\r\n");
  WriteMsg("net", 1, MsgFixture{.subject = "one"});
  RunResult result = Run({"NOSCAN", "NOEXEC"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(MaskMemory(result.console), kBanner +
                                            " \xFE Reading configuration file\n"
                                            "   \xFE Reading Rules file: r.rul\n"
                                            " \xFE Ossmek done\n");
  std::string log = Read("x.log");
  EXPECT_NE(log.find(" OSSMEK Starting logging\r\n"), std::string::npos);
  EXPECT_NE(log.find(" OSSMEK Ossmek Complete\r\n"), std::string::npos);
}

TEST_F(RunSequence, UnderAUtf8LocaleTheConsoleShowsTheBoxCharacter) {
  Write("ossmek.cfg", "");
  RunResult result = Run({}, "C.UTF-8");
  EXPECT_EQ(result.status, 0);
  // The three bytes are U+25A0 in UTF-8. The byte FE never occurs in valid UTF-8, so finding one
  // would mean a box was written unconverted.
  EXPECT_TRUE(result.console.ends_with(" \xE2\x96\xA0 Ossmek done\n")) << result.console;
  EXPECT_EQ(result.console.find('\xFE'), std::string::npos);
}

}  // namespace
}  // namespace ossmek::e2e
