/*
 * Runs the whole program over a small *.msg netmail area and compares the exit status, console,
 * log and files it leaves. A test writes its messages and a configuration with its rules, calls
 * Run once, then reads back what the run printed and what now stands in the directory net. The
 * rules text is what mostly differs from test to test. Several tests let the rules change the area
 * or a list while the scan is still going, and check that every original message is visited
 * exactly once.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "e2e_support.h"

namespace ossmek::e2e {
namespace {

class ScanRun : public E2eTest {
 protected:
  // Numbers start at 1 and the subject carries the file's number, so a displayed or copied subject
  // tells which message it came from.
  void WriteArea(int count) {
    for (int i = 1; i <= count; ++i) WriteMsg("net", i, MsgFixture{.subject = "subject " + std::to_string(i)});
  }
  // RULES must stand above SCAN, because a scan uses the rules loaded before it. The area is
  // declared as Netmail but scanned as netmail, so the tag has to match in any case.
  void WriteConfig(const std::string& rules) {
    Write("ossmek.cfg", "LOG FD x.log\r\nADDRESS 2:280/5\r\nnetarea Netmail net\r\nRULES r.rul\r\nSCAN netmail\r\n");
    Write("r.rul", rules);
  }
};

TEST_F(ScanRun, DisplayRunsOncePerMessageAndIsLogged) {
  WriteArea(2);
  WriteConfig("DISPLAY \"@SUBJECT@ from @FROM@\"\r\nSTOP\r\n");
  RunResult result = Run();
  EXPECT_EQ(result.status, 0);
  // The whole console is compared, so an extra or repeated line fails as well as a missing one.
  EXPECT_EQ(MaskMemory(result.console), kBanner +
                                            " \xFE Reading configuration file\n"
                                            "   \xFE Address: 2:280/5.0 (Primary)\n"
                                            "   \xFE Reading Rules file: r.rul\n"
                                            " \xFE Scanning *.msg netmail area netmail\n"
                                            "subject 1 from Alice Sender\n"
                                            "subject 2 from Alice Sender\n" +
                                            SummaryLine("netmail", {.scanned = 2}) +
                                            " \xFE Ossmek done\n");
  // Only the end of the log is compared, with its times masked. DISPLAY output must reach the log
  // too, where lines end in CR LF rather than the console's LF.
  EXPECT_TRUE(MaskLog(Read("x.log"))
                  .ends_with("   hh:mm:ss  Starting logging\r\n"
                             " d hh:mm:ss  Date: D\r\n"
                             "   hh:mm:ss  State kept in " + Path("ossmek.db").string() + "\r\n"
                             "   hh:mm:ss  Scanning *.msg netmail area netmail\r\n"
                             "   hh:mm:ss  subject 1 from Alice Sender\r\n"
                             "   hh:mm:ss  subject 2 from Alice Sender\r\n"
                             "   hh:mm:ss  " + SummaryText("netmail", {.scanned = 2}) + "\r\n"
                             "   hh:mm:ss  Ossmek Complete\r\n"))
      << Read("x.log");
}

TEST_F(ScanRun, FatalErrorInTheRulesNamesTheScriptLine) {
  WriteArea(1);
  WriteConfig("IF SUBJECT CONTAINS \"subject\" THEN\r\n  DISPLAY a\r\n  NOSUCH\r\nEND\r\nSTOP\r\n");
  RunResult result = Run();
  EXPECT_EQ(result.status, 255);
  EXPECT_TRUE(result.console.ends_with("a\n")) << result.console;
  EXPECT_EQ(result.errors, "FATAL ERROR: Unknown command - \"NOSUCH\" on line 3\n  at r.rul line 3\n");
}

TEST_F(ScanRun, DeletingEveryMessageVisitsEachOnce) {
  WriteArea(3);
  WriteConfig("DISPLAY @SUBJECT@ DELETEMSG STOP");
  RunResult result = Run();
  EXPECT_EQ(result.status, 0);
  // The three deletions must follow one another in one unbroken piece: a scan that lost its place
  // after deleting message 1 would skip message 2.
  EXPECT_NE(result.console.find("subject 1\n   \xFE Deleting message 1\nsubject 2\n   \xFE Deleting message 2\nsubject 3\n   \xFE Deleting message 3\n" +
                                SummaryLine("netmail", {.scanned = 3, .deleted = 3}) + " \xFE Ossmek done\n"),
            std::string::npos)
      << result.console;
  EXPECT_TRUE(MsgNumbers("net").empty());
}

TEST_F(ScanRun, SetFlagIsWrittenBackToTheMessageFile) {
  WriteArea(2);
  WriteConfig("IF SUBJECT CONTAINS \"2\" THEN SETFLAG RCVD END STOP");
  // Must be read before Run, which rewrites the file.
  std::string before = MsgFile("net", 2);
  RunResult result = Run();
  EXPECT_EQ(result.status, 0);
  std::string untouched = MsgFile("net", 1);
  std::string changed = MsgFile("net", 2);
  // The attribute word is the two bytes at offset 186; RCVD is bit 0x0004. Message 1 does not
  // match the rule and must keep 0.
  EXPECT_EQ(GetWord(untouched, 186), 0);
  EXPECT_EQ(GetWord(changed, 186), 0x0004);
  // Nothing but the attribute word differs.
  ASSERT_EQ(changed.size(), before.size());
  // The two comparisons leave out bytes 186 and 187 only.
  EXPECT_EQ(changed.substr(0, 186), before.substr(0, 186));
  EXPECT_EQ(changed.substr(188), before.substr(188));
}

TEST_F(ScanRun, ForwardIntoTheScannedAreaCopiesEachOriginalOnce) {
  WriteArea(3);
  WriteConfig("FORWARD () STOP");
  RunResult result = Run();
  EXPECT_EQ(result.status, 0) << result.console;
  // If the scan took in its own copies, message 4 would be copied to 7 and so on; the numbers must
  // end at 6.
  EXPECT_EQ(MsgNumbers("net"), (std::vector<int>{1, 2, 3, 4, 5, 6}));
  // Copies follow the originals in order: copy 4 has subject 1, copy 6 subject 3.
  for (int copy = 4; copy <= 6; ++copy)
    EXPECT_EQ(GetField(MsgFile("net", copy), 72, 72), "subject " + std::to_string(copy - 3));
  for (int original = 1; original <= 3; ++original)
    EXPECT_EQ(MsgFile("net", original), MsgBytes(MsgFixture{.subject = "subject " + std::to_string(original)}));
}

TEST_F(ScanRun, EachScanUsesTheRulesLoadedAboveItAndEmptyAreasRunNothing) {
  WriteArea(1);
  std::filesystem::create_directory(Path("empty"));
  // Replaces the fixture's usual configuration, since this test needs two rules files and two
  // areas.
  Write("ossmek.cfg",
        "NETAREA NETMAIL net\r\nECHOAREA EMPTY empty\r\nRULES a.rul\r\nSCAN NETMAIL\r\nSCAN EMPTY\r\n"
        "RULES b.rul\r\nSCAN NETMAIL\r\n");
  Write("a.rul", "DISPLAY first STOP");
  Write("b.rul", "DISPLAY second STOP");
  RunResult result = Run();
  EXPECT_EQ(result.status, 0);
  // Nothing may stand between the EMPTY scan line and its summary, although a.rul is still loaded
  // there and would display "first".
  EXPECT_NE(result.console.find("   \xFE Reading Rules file: a.rul\n"
                                " \xFE Scanning *.msg netmail area NETMAIL\nfirst\n" +
                                SummaryLine("NETMAIL", {.scanned = 1}) +
                                " \xFE Scanning *.msg echomail area EMPTY\n" + SummaryLine("EMPTY", {}) +
                                "   \xFE Reading Rules file: b.rul\n"
                                " \xFE Scanning *.msg netmail area NETMAIL\nsecond\n"),
            std::string::npos)
      << result.console;
}

TEST_F(ScanRun, ListFileChangedDuringTheScanIsSeenByTheNextTest) {
  // Messages 3 and 4 repeat the senders of 1 and 2, so their answers depend on what the run
  // appended itself.
  const char* senders[] = {"Alice", "Bob", "Alice", "Bob"};
  for (int i = 0; i < 4; ++i) {
    MsgFixture m;
    m.from = senders[i];
    WriteMsg("net", i + 1, m);
  }
  Write("seen.lst", "Carol\r\n");
  // An old list, as one in use is: its lines may be kept between tests.
  std::filesystem::last_write_time(Path("seen.lst"),
                                   std::filesystem::file_time_type::clock::now() - std::chrono::hours(3));
  WriteConfig(
      "IF FROM IN \"seen.lst\" THEN\r\n"
      "  DISPLAY \"again @FROM@\"\r\n"
      "ELSE\r\n"
      "  DISPLAY \"new @FROM@\"\r\n"
      "  APPEND \"seen.lst\" \"@FROM@\"\r\n"
      "END\r\n"
      "STOP\r\n");
  RunResult result = Run();
  EXPECT_EQ(result.status, 0) << result.console;
  // Alice and Bob are not in the list at messages 1 and 2 and are appended; messages 3 and 4 must
  // find them there.
  EXPECT_NE(result.console.find("new Alice\nnew Bob\nagain Alice\nagain Bob\n"), std::string::npos) << result.console;
  EXPECT_EQ(Read("seen.lst"), "Carol\r\nAlice\r\nBob\r\n");
}

TEST_F(ScanRun, LongControlLineHidesNoControlLineAfterIt) {
  MsgFixture m;
  // The 300 spaces make the PID line long, with MSGID and TID placed after it to see whether they
  // are still found.
  m.text = "\x01PID: Padded" + std::string(300, ' ') + "end\r\x01MSGID: 2:280/5 abcd\r\x01TID: t\rHello\r";
  WriteMsg("net", 1, m);
  // Reads the later lines in three ways: the MSGID macro, KLUDGE by name, and a MSGID condition.
  WriteConfig("DISPLAY \"[@MSGID@] [@KLUDGE[TID]@]\"\r\nIF MSGID CONTAINS abcd THEN DISPLAY found END\r\nSTOP\r\n");
  RunResult result = Run();
  EXPECT_EQ(result.status, 0) << result.console;
  EXPECT_NE(result.console.find("[2:280/5 abcd] [t]\nfound\n"), std::string::npos) << result.console;
}

}  // namespace
}  // namespace ossmek::e2e
