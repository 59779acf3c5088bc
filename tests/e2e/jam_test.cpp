// Whole-program runs over JAM areas: the scan, the rules' view of control
// lines, flag write-back, deleting that persists, forwarding into the
// scanned area and from JAM to JAM, and the files' names. The bases are
// checked record by record.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "drivers/jam_fixture.h"
#include "e2e_support.h"

namespace ossmek::e2e {
namespace {

using jamtest::BuildBase;
using jamtest::MessageSpec;
using jamtest::StoredBase;
using jamtest::StoredHeader;
using jamtest::Sub;

MessageSpec Echo(int n, std::vector<Sub> extra = {}) {
  MessageSpec m{.subfields = {{2, "Alice Sender"}, {3, "All"}, {6, "subject " + std::to_string(n)}, {0, "2:280/5"}},
                .text = "Hello number " + std::to_string(n) + "\r--- Tosser\r * Origin: Far away (2:280/5)\r"};
  m.subfields.insert(m.subfields.end(), extra.begin(), extra.end());
  return m;
}

class JamRun : public E2eTest {
 protected:
  void WriteJam(const std::string& base, const std::vector<MessageSpec>& messages) {
    std::filesystem::create_directories(Path(base).parent_path());
    jamtest::WriteBase(Path(base), BuildBase(messages));
  }
  void WriteConfig(const std::string& areas, const std::string& rules) {
    Write("ossmek.cfg", "LOG FD x.log\r\nADDRESS 2:280/5\r\n" + areas + "RULES r.rul\r\nSCAN FIDO\r\n");
    Write("r.rul", rules);
  }
  StoredBase Stored(const std::string& base) const { return jamtest::ReadStored(Path(base).string()); }
  // The subjects of the live messages, in index order, read from the files.
  std::vector<std::string> Subjects(const std::string& base) const {
    std::vector<std::string> subjects;
    StoredBase s = Stored(base);
    for (const jamtest::StoredIndex& entry : s.Index()) {
      if (entry.offset == 0xFFFFFFFF) continue;
      StoredHeader h = s.HeaderAt(entry.offset);
      if (h.Field(52) & 0x80000000u) continue;
      for (const Sub& sub : h.subfields)
        if (sub.id == 6) subjects.push_back(sub.data);
    }
    return subjects;
  }
};

const std::string kFidoArea = "ECHOAREA FIDO jam/fido -J\r\n";

TEST_F(JamRun, TheRulesSeeHeaderFieldsAndControlLines) {
  WriteJam("jam/fido", {Echo(1, {{4, "2:280/5 0badcafe"}, {7, "Spammer 1.0"}, {2001, "280/5 6"}}), Echo(2)});
  WriteConfig("ECHOAREA FIDO jam/fido -!\r\n",
              "DISPLAY \"@SUBJECT@|@FROM@|@TO@|@ORIG@|@DATE@|@TIME@|@MSGID@\"\r\n"
              "IF KLUDGE PID CONTAINS \"Spammer\" THEN DISPLAY \"PID @KLUDGE[PID]@\" END\r\n"
              "STOP\r\n");
  RunResult result = Run();
  EXPECT_EQ(result.status, 0) << result.console;
  EXPECT_NE(result.console.find(" \xFE Scanning Jam echomail area FIDO\n"
                                "subject 1|Alice Sender|All|2:280/5|07-04-97| 9:25|2:280/5 0badcafe\n"
                                "PID Spammer 1.0\n"
                                "subject 2|Alice Sender|All|2:280/5|07-04-97| 9:25|\n" +
                                SummaryLine("FIDO", {.scanned = 2}) + " \xFE Ossmek done\n"),
            std::string::npos)
      << result.console;
}

TEST_F(JamRun, SetFlagIsWrittenBackToTheHeaderOnly) {
  WriteJam("jam/fido", {Echo(1), Echo(2)});
  StoredBase before = Stored("jam/fido");
  WriteConfig(kFidoArea, "IF SUBJECT CONTAINS \"2\" THEN SETFLAG CRASH END STOP");
  RunResult result = Run();
  EXPECT_EQ(result.status, 0) << result.console;
  StoredBase after = Stored("jam/fido");
  std::uint32_t offset = before.Index()[1].offset;
  EXPECT_EQ(after.HeaderAt(offset).Field(52), 0x100u);
  std::string restored = after.jhr;
  restored.replace(offset + 52, 4, before.jhr.substr(offset + 52, 4));
  EXPECT_EQ(restored, before.jhr);
  EXPECT_EQ(after.jdx, before.jdx);
  EXPECT_EQ(after.jdt, before.jdt);
}

TEST_F(JamRun, DeletedMessagesStayDeleted) {
  WriteJam("jam/fido", {Echo(1), Echo(2), Echo(3)});
  WriteConfig(kFidoArea, "DISPLAY @SUBJECT@ IF SUBJECT <> \"subject 3\" THEN DELETEMSG END STOP");
  RunResult result = Run();
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.console.find("subject 1\nDeleting\nsubject 2\nDeleting\nsubject 3\n" +
                                SummaryLine("FIDO", {.scanned = 3, .deleted = 2}) + " \xFE Ossmek done\n"),
            std::string::npos)
      << result.console;
  StoredBase after = Stored("jam/fido");
  EXPECT_EQ(after.Active(), 1u);
  EXPECT_EQ(after.ModCounter(), 2u);
  ASSERT_EQ(after.Index().size(), 3u);
  EXPECT_EQ(after.Index()[0].offset, 0xFFFFFFFFu);
  EXPECT_EQ(after.Index()[1].offset, 0xFFFFFFFFu);

  WriteConfig(kFidoArea, "DISPLAY @SUBJECT@ STOP");
  result = Run();
  EXPECT_NE(result.console.find("area FIDO\nsubject 3\n" + SummaryLine("FIDO", {.scanned = 1})), std::string::npos)
      << result.console;
}

TEST_F(JamRun, ForwardIntoTheScannedAreaCopiesEachOriginalOnce) {
  WriteJam("jam/fido", {Echo(1), Echo(2), Echo(3)});
  StoredBase before = Stored("jam/fido");
  WriteConfig(kFidoArea, "FORWARD () STOP");
  RunResult result = Run();
  EXPECT_EQ(result.status, 0) << result.console;
  StoredBase after = Stored("jam/fido");
  EXPECT_EQ(after.Active(), 6u);
  EXPECT_EQ(Subjects("jam/fido"),
            (std::vector<std::string>{"subject 1", "subject 2", "subject 3", "subject 1", "subject 2", "subject 3"}));
  // The originals are untouched.
  EXPECT_EQ(after.jhr.substr(1024, before.jhr.size() - 1024), before.jhr.substr(1024));
  EXPECT_EQ(after.jdt.substr(0, before.jdt.size()), before.jdt);
  EXPECT_EQ(after.jdx.substr(0, before.jdx.size()), before.jdx);
  StoredHeader copy = after.HeaderAt(after.Index()[3].offset);
  EXPECT_EQ(copy.Field(48), 4u);
  EXPECT_EQ(after.TextOf(copy), "Hello number 1\r--- Tosser\r * Origin: Far away (2:280/5)\r");
}

// The PATH line comes back as a control line and into its subfield; the
// SEEN-BY lines after the origin are held back as the copy rules say.
TEST_F(JamRun, ForwardFromJamToJamKeepsTheControlLinesInTheirSubfields) {
  WriteJam("jam/fido", {Echo(1, {{4, "2:280/5 0badcafe"}, {7, "Tosser 2"}, {2004, "0100"}, {2000, "CHRS: CP437 2"},
                                 {2001, "280/5 6"}, {2002, "280/5"}})});
  WriteConfig(kFidoArea + "ECHOAREA COPY Copies/NewBase -J\r\n", "FORWARD (AREA=COPY MSGID=PRESERVE) STOP");
  std::filesystem::create_directories(Path("Copies"));
  RunResult result = Run();
  EXPECT_EQ(result.status, 0) << result.console;
  for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"})
    EXPECT_TRUE(std::filesystem::exists(Path(std::string("Copies/NewBase") + ext))) << ext;
  StoredBase copy = Stored("Copies/NewBase");
  ASSERT_EQ(copy.Index().size(), 1u);
  StoredHeader h = copy.HeaderAt(copy.Index()[0].offset);
  std::vector<std::pair<int, std::string>> fields;
  for (const Sub& s : h.subfields) fields.emplace_back(s.id, s.data);
  EXPECT_EQ(fields, (std::vector<std::pair<int, std::string>>{{4, "2:280/5 0badcafe"},
                                                               {7, "Tosser 2"},
                                                               {2004, "0100"},
                                                               {2000, "CHRS: CP437 2"},
                                                               {2002, "280/5"},
                                                               {3, "All"},
                                                               {2, "Alice Sender"},
                                                               {6, "subject 1"},
                                                               {0, "2:280/5"}}));
  EXPECT_EQ(h.Field(16), jamtest::StandardNameCrc("2:280/5 0badcafe"));
  EXPECT_EQ(copy.TextOf(h), "Hello number 1\r--- Tosser\r * Origin: Far away (2:280/5)\r");
}

}  // namespace
}  // namespace ossmek::e2e
