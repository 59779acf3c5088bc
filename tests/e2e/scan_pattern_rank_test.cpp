// SCAN by pattern (each matching area as by a SCAN line of its own, in the
// order of the area table) and RANK (a message's place from the area's
// newest as the scan started), on *.MSG areas.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace ossmek::e2e {
namespace {

class ScanPatternRun : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    for (const char* dir : {"ru_a", "ru_b", "su", "ru_sysop", "net"}) {
      std::filesystem::create_directories(Path(dir));
      WriteMsg(dir, 1, MsgFixture{.subject = std::string("in ") + dir});
    }
    Write("r.rul", "DISPLAY \"@AREATAG@: @SUBJECT@\" STOP\r\n");
  }

  RunResult RunWith(const std::string& scanLines, const std::vector<std::string>& arguments = {}) {
    Write("ossmek.cfg",
          "ADDRESS 2:280/5\r\nNETAREA NETMAIL net\r\nECHOAREA RU.B ru_b\r\nECHOAREA SU.GENERAL su\r\n"
          "ECHOAREA RU.A ru_a\r\nECHOAREA RU.SYSOP ru_sysop\r\nECHOAREA ru.b ru_b\r\nRULES r.rul\r\n" +
              scanLines);
    return Run(arguments);
  }

  // The areas in the order their scans were announced.
  static std::string Scanned(const std::string& console) {
    std::string tags;
    const std::string word = " area ";
    for (std::size_t at = console.find("Scanning "); at != std::string::npos; at = console.find("Scanning ", at + 1)) {
      const std::size_t start = console.find(word, at) + word.size();
      tags += console.substr(start, console.find('\n', start) - start) + " ";
    }
    return tags;
  }
};

TEST_F(ScanPatternRun, EveryMatchingAreaInTheOrderOfTheAreaTable) {
  const struct {
    const char* scan;
    const char* scanned;
  } cases[] = {
      {"SCAN *\r\n", "NETMAIL RU.B SU.GENERAL RU.A RU.SYSOP "},  // RU.B once, where it was first defined
      {"SCAN ru.*\r\n", "RU.B RU.A RU.SYSOP "},
      {"SCAN *.SYSOP\r\n", "RU.SYSOP "},
      {"SCAN RU.?\r\n", "RU.B RU.A "},
      {"SCAN SU.GENERAL\r\nSCAN RU.*\r\n", "SU.GENERAL RU.B RU.A RU.SYSOP "},
  };
  for (const auto& c : cases) {
    const RunResult result = RunWith(c.scan);
    EXPECT_EQ(result.status, 0) << c.scan << result.errors;
    EXPECT_EQ(Scanned(result.console), c.scanned) << c.scan;
  }
  // Each with its own summary, as by its own SCAN line.
  const RunResult result = RunWith("SCAN RU.*\r\n");
  EXPECT_NE(result.console.find("RU.A: in ru_a\n"), std::string::npos) << result.console;
  EXPECT_NE(result.console.find("Summary of RU.A: 1 messages scanned"), std::string::npos);
  EXPECT_NE(result.console.find("Summary of RU.SYSOP: 1 messages scanned"), std::string::npos);
}

TEST_F(ScanPatternRun, NewScansEachAreaByItsOwnMark) {
  EXPECT_EQ(RunWith("SCAN *.SYSOP NEW\r\n").status, 0);
  WriteMsg("ru_sysop", 2, MsgFixture{.subject = "second"});
  const RunResult result = RunWith("SCAN RU.* NEW\r\n");
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(result.console.find("RU.SYSOP: in ru_sysop"), std::string::npos) << result.console;
  EXPECT_NE(result.console.find("RU.SYSOP: second\n"), std::string::npos);
  EXPECT_NE(result.console.find("RU.A: in ru_a\n"), std::string::npos);
}

TEST_F(ScanPatternRun, APatternThatMatchesNothingIsAnError) {
  RunResult result = RunWith("SCAN XX.*\r\n");
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.errors, "FATAL ERROR: No area tag matches - XX.* in Config file\n  at ossmek.cfg line 9\n");
  result = RunWith("SCAN XX.*\r\n", {"--check", "-c", "ossmek.cfg"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.errors.find("No area tag matches - XX.*"), std::string::npos) << result.errors;
  // The check reads the rules for every area the pattern names.
  result = RunWith("SCAN RU.*\r\n", {"--check", "-c", "ossmek.cfg"});
  EXPECT_EQ(result.status, 0) << result.errors;
}

class RankRun : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    std::filesystem::create_directories(Path("echo"));
    for (int number : {1, 2, 5, 7, 9, 12}) WriteMsg("echo", number, MsgFixture{.subject = std::to_string(number)});
    Write("ossmek.cfg", "ADDRESS 2:280/5\r\nECHOAREA FIDOTEST echo\r\nRULES r.rul\r\nSCAN FIDOTEST\r\n");
  }
};

TEST_F(RankRun, CountsFromTheNewestAsTheScanStarted) {
  Write("r.rul",
        "IF RANK = 1 THEN DISPLAY \"@MSGNUM@ first\" END\r\n"
        "IF RANK == 6 THEN DISPLAY \"@MSGNUM@ sixth\" END\r\n"
        "IF RANK > 6 OR RANK < 1 THEN DISPLAY \"@MSGNUM@ out\" END\r\nSTOP\r\n");
  const RunResult result = Run();
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_NE(result.console.find("12 first\n"), std::string::npos) << result.console;
  EXPECT_NE(result.console.find("1 sixth\n"), std::string::npos);
  EXPECT_EQ(result.console.find(" out\n"), std::string::npos);
}

TEST_F(RankRun, KeepsTheNewestWhateverItDeletes) {
  // Deletes on the way move no rank: the three newest stay.
  Write("r.rul", "IF RANK > 3 THEN DELETEMSG END STOP\r\n");
  const RunResult result = Run();
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(MsgNumbers("echo"), (std::vector<int>{7, 9, 12}));
  // A second run finds nothing more to delete.
  EXPECT_EQ(Run().status, 0);
  EXPECT_EQ(MsgNumbers("echo"), (std::vector<int>{7, 9, 12}));
}

TEST_F(RankRun, ANewScanRanksAmongTheWholeArea) {
  Write("r.rul", "IF RANK == 1 THEN DISPLAY \"@MSGNUM@ ranked\" END STOP\r\n");
  Write("ossmek.cfg", "ADDRESS 2:280/5\r\nECHOAREA FIDOTEST echo\r\nRULES r.rul\r\nSCAN FIDOTEST NEW\r\n");
  EXPECT_EQ(Run().status, 0);
  WriteMsg("echo", 13, MsgFixture{.subject = "13"});
  const RunResult result = Run();
  EXPECT_EQ(result.status, 0) << result.errors;
  // Only the message after the mark is walked; it is the newest of all seven.
  EXPECT_NE(result.console.find("13 ranked\n"), std::string::npos) << result.console;
}

}  // namespace
}  // namespace ossmek::e2e
