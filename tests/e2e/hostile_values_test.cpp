// Strangers' names that reach the rules as values: a sender's name kept in a
// list and read back as $LINE goes everywhere a value goes, in a run and in
// a trial run. It is data there: shown, written and handed on as it is,
// never expanded, never run.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace ossmek::e2e {
namespace {

namespace fs = std::filesystem;

// Each a sender's name, at most the 36 bytes a *.MSG header holds.
const char* const kHostileNames[] = {
    "@IF[RUN sh -c 'id>pwned',,]@",  // would run a program
    "@[$LINE]@",                      // would expand itself without end
    "@EXPANDABLES@",                  // would stop every run
    "@FROM@ @AREATAG@ @KLUDGE[PID]@",  // would show other fields
};

// Every place a value goes: the console and log, a list, a file name, the
// options of a copy, the arguments of a program, and the bracketed forms.
const char* const kRules =
    "IF NOT FROM IN \"seen.lst\" THEN APPEND \"seen.lst\" \"@FROM@\" END\r\n"
    "IF FROM IN \"seen.lst\" THEN\r\n"
    "  DISPLAY $LINE\r\n"
    "  DISPLAY \"[@[$LINE]@|@IF[TRUE,$LINE,x]@]\"\r\n"
    "  DISPLAY \"(@SUBJECT@|@KLUDGE[XH]@)\"\r\n"
    "  APPEND \"values.lst\" $LINE\r\n"
    "  APPEND \"names/@FROM@\" $LINE\r\n"
    "  APPEND $LINE \"named\"\r\n"
    "  FORWARD (AREA=DST TO=$LINE SUBJECT=$LINE HEADER=h.hdr MSGID=PRESERVE)\r\n"
    "  RUN \"/bin/echo\" $LINE\r\n"
    "END\r\n"
    "STOP\r\n";

class HostileValues : public E2eTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    fs::create_directories(Path("src"));
    fs::create_directories(Path("dst"));
    fs::create_directories(Path("names"));
    const std::string name = GetParam();
    WriteMsg("src", 1, MsgFixture{.from = name, .subject = name, .text = "\x01XH: " + name + "\rHello\r"});
    Write("h.hdr", "{@FROM@|@KLUDGE[XH]@|@['$LINE']@}\r\n");
    Write("ossmek.cfg",
          "LOG FD x.log\r\nADDRESS 2:280/5\r\nNETAREA SRC src\r\nNETAREA DST dst\r\nRULES r.rul\r\nSCAN SRC\r\n");
    Write("r.rul", kRules);
    Write("seen.lst", "");  // a list the rules test must be there
  }

  // Files the run made in the scratch directory, whatever their names.
  std::vector<std::string> NamesIn(const std::string& dir) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Path(dir))) names.push_back(entry.path().filename().string());
    return names;
  }

  void ExpectNothingRan(const RunResult& result) const {
    EXPECT_FALSE(fs::exists(Path("pwned"))) << "a sender's name ran a program";
    EXPECT_EQ(result.errors.find("IDIOT"), std::string::npos) << result.errors;
    EXPECT_EQ(result.errors.find("Sanitizer"), std::string::npos) << result.errors;
    EXPECT_EQ(result.errors.find("FATAL"), std::string::npos) << result.errors;
  }
};

TEST_P(HostileValues, AListLineIsDataEverywhereAValueGoes) {
  const std::string name = GetParam();
  const RunResult result = Run();
  ASSERT_EQ(result.status, 0) << result.console << result.errors;
  ExpectNothingRan(result);

  EXPECT_NE(result.console.find("\n" + name + "\n"), std::string::npos) << "DISPLAY $LINE\n" << result.console;
  EXPECT_NE(result.console.find("[" + name + "|" + name + "]"), std::string::npos) << result.console;
  EXPECT_NE(result.console.find("(" + name + "|" + name + ")"), std::string::npos) << result.console;
  EXPECT_NE(Read("x.log").find(name), std::string::npos) << Read("x.log");
  EXPECT_EQ(Read("values.lst"), name + "\r\n");
  EXPECT_EQ(Read("seen.lst"), name + "\r\n");

  // As a file name it keeps letters, digits and "._-" only, in this directory.
  const std::vector<std::string> names = NamesIn("names");
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-"),
            std::string::npos)
      << names[0];
  EXPECT_EQ(Read("names/" + names[0]), name + "\r\n");

  // The copy carries the name as its recipient and subject, unexpanded.
  ASSERT_EQ(MsgNumbers("dst").size(), 1u);
  const std::string copy = MsgFile("dst", MsgNumbers("dst").front());
  EXPECT_EQ(GetField(copy, 36, 36), name);
  EXPECT_EQ(GetField(copy, 72, 72), name);
  // A header line's expansion inserts the fields and the quoted text as they are.
  EXPECT_NE(copy.find("{" + name + "|" + name + "|$LINE}\r"), std::string::npos) << copy.substr(190);
}

TEST_P(HostileValues, ATrialRunShowsTheNameAndRunsNothing) {
  Write("seen.lst", std::string(GetParam()) + "\r\n");
  const RunResult result = Run({"--dry-run"});
  ASSERT_EQ(result.status, 0) << result.console << result.errors;
  ExpectNothingRan(result);
  EXPECT_NE(result.console.find("\n" + std::string(GetParam()) + "\n"), std::string::npos) << result.console;
  EXPECT_NE(result.console.find("would run /bin/echo \"" + std::string(GetParam()) + "\""), std::string::npos)
      << result.console;
  EXPECT_TRUE(MsgNumbers("dst").empty());
}

INSTANTIATE_TEST_SUITE_P(Names, HostileValues, ::testing::ValuesIn(kHostileNames));

// A list line may be handed to a program, never name the one that runs.
TEST_F(E2eTest, AListLineNamesNoProgram) {
  fs::create_directories(Path("src"));
  WriteMsg("src", 1, MsgFixture{.from = "/bin/touch"});
  Write("ossmek.cfg", "ADDRESS 2:280/5\r\nNETAREA SRC src\r\nRULES r.rul\r\nSCAN SRC\r\n");
  Write("seen.lst", "/bin/touch\r\n");
  Write("r.rul", "IF FROM IN \"seen.lst\" THEN RUN $LINE \"pwned\" END STOP\r\n");
  const RunResult result = Run();
  EXPECT_EQ(result.status, 255) << result.console << result.errors;
  EXPECT_NE(result.errors.find("A program name may not come from a list line"), std::string::npos) << result.errors;
  EXPECT_FALSE(fs::exists(Path("pwned")));
}

}  // namespace
}  // namespace ossmek::e2e
