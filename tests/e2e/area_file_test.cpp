// AREAFILE in whole runs: the areas of a tosser's configuration are scanned
// like written ones, --check counts them and names the lines it could not
// use, and crashmail's own tools list the same areas from the same file.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "crashmail_support.h"
#include "e2e_support.h"
#include "runctl/crashmail_areas.h"

namespace ossmek::e2e {
namespace {

// Adds nothing to E2eTest; it only gives these tests a suite name of their own.
class AreaFile : public E2eTest {};

TEST_F(AreaFile, AnAreaOfTheTosserIsScannedLikeAWrittenOne) {
  // The relative path net inside fido/config is met by the net directory beside ossmek.cfg, not by
  // fido/net. The Squish area points at /nowhere: it is still counted, and does no harm because no
  // SCAN line names it.
  Write("fido/config", "Address 2:5020/960\nNetmailArea NETMAIL net -b Msg\nEchoArea R20.X /nowhere -b Squish\n");
  // No ADDRESS and no NETAREA line here: both the address and the NETMAIL area have to come from
  // the tosser's file.
  Write("ossmek.cfg", "AREAFILE FIDOCONFIG fido/config\nRULES r.rul\nSCAN NETMAIL\n");
  Write("r.rul", "IF TO == \"Bob\" THEN DELETEMSG END STOP\n");
  WriteMsg("net", 1, MsgFixture{.to = "Bob"});
  WriteMsg("net", 2, MsgFixture{.to = "Carol"});
  const RunResult run = Run();
  EXPECT_EQ(run.status, 0) << run.errors;
  // Message 1 to Bob is deleted by the rule and message 2 keeps its number.
  EXPECT_EQ(MsgNumbers("net"), (std::vector<int>{2}));
  // The blank after \xFE must stay: a hex escape takes every hex digit that follows, and the A of
  // Area is one.
  EXPECT_NE(run.console.find("   \xFE Area file fido/config: 2 areas\n"), std::string::npos) << run.console;
  EXPECT_NE(run.console.find("Address: 2:5020/960.0 (Primary)"), std::string::npos) << run.console;
}

TEST_F(AreaFile, CheckCountsTheAreasAndNamesEachLineItCannotUse) {
  Write("cm.prefs",
        "AKA 2:280/5.0\nNETMAIL \"NETMAIL\" 2:280/5.0 MSG \"cmnet\"\nAREA \"BAD\" 2:280/5.0 MSG \"bad\"\n"
        "AREA \"ODD\" 2:280/5.0 SQUISH \"odd\"\nAREA \"PASS\" 2:280/5.0\n");
  Write("ossmek.cfg", "ADDRESS 2:280/5\nAREAFILE CRASHMAIL cm.prefs\nNETAREA NETMAIL net\nRULES r.rul\nSCAN NETMAIL\nSCAN BAD\n");
  Write("r.rul", "STOP\n");
  WriteMsg("net", 1, MsgFixture{});
  WriteMsg("bad", 1, MsgFixture{});
  const RunResult check = Run({"--check"});
  // The check ends with 1 although a warning is all it writes to standard error.
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.console.find("   \xFE Area file cm.prefs: 2 areas, 1 line not used\n"), std::string::npos)
      << check.console;
  // The NETAREA line below wins: the tosser's NETMAIL (cmnet) is not opened.
  EXPECT_EQ(check.errors,
            "WARNING: Area file line not used: the message base type SQUISH is not one of MSG and JAM\n"
            "  at cm.prefs line 4\n");
}

// crashexport (crashmail's own reader) writes the areas it knows as GoldEd
// AREADEF lines: "AREADEF tag desc group NET|ECHO|LOCAL FTS1|JAM path aka (attrs)".
struct ListedArea {
  std::string tag, kind, type, path;
  // Compares the members in the order declared; std::set needs this to sort, and EXPECT_EQ uses
  // the equality that comes with it.
  friend auto operator<=>(const ListedArea&, const ListedArea&) = default;
};

std::set<ListedArea> CrashexportAreas(const std::string& listing) {
  std::set<ListedArea> areas;
  std::istringstream lines(listing);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.starts_with("AREADEF ")) continue;
    // Skips the eight characters of "AREADEF ". The words are split at blanks, so a description of
    // two words would shift every later column; the settings below keep to one word.
    std::istringstream words(line.substr(8));
    ListedArea area;
    std::string description, group;
    words >> area.tag >> description >> group >> area.kind >> area.type >> area.path;
    // LOCAL is folded into ECHO, because OurAreas tells only netmail from the rest.
    area.kind = area.kind == "NET" ? "NET" : "ECHO";
    areas.insert(area);
  }
  return areas;
}

std::set<ListedArea> OurAreas(const AreaFileContent& content) {
  std::set<ListedArea> areas;
  for (const FoundArea& a : content.areas)
    areas.insert({a.tag.str(), a.kind == kKindNet ? "NET" : "ECHO", a.storage == kStorageJam ? "JAM" : "FTS1", a.path.str()});
  return areas;
}

TEST_F(AreaFile, CrashmailsOwnReaderListsTheSameAreas) {
  if (const std::string missing = CrashmailMissing(); !missing.empty()) GTEST_SKIP() << missing;
  if (std::system("command -v crashexport > /dev/null 2>&1") != 0) GTEST_SKIP() << "crashexport is not installed";
  const std::string dir = Path("").string();
  // Eight areas are written and five are expected: DEFAULT_A with its %a path, R20_PASS without a
  // base and R20_NEW marked UNCONFIRMED drop out. The r20_lower line also tries lower-case
  // keywords and a path without quotes.
  Write("cm.prefs",
        "; from crashmail's example configuration\nSYSOP \"Sysop\"\nAKA 2:280/5.0\nDOMAIN \"FidoNet\"\n"
        "NODE 2:200/100.0 \"\" \"\" PACKNETMAIL\n"
        "NETMAIL \"NETMAIL\" 2:280/5.0 MSG \"" + dir + "/net\"\n"
        "AREA \"BAD\" 2:280/5.0 JAM \"" + dir + "/bad\"\n"
        "AREA \"DEFAULT_A\" 2:280/5.0 JAM \"" + dir + "/%a\"\n"
        "AREA \"R20_INTRESSE\" 2:280/5.0 JAM \"" + dir + "/r20_intresse\"\n"
        "EXPORT %2:200/100.0\nDESCRIPTION \"Intresseklubben\"\nGROUP A\n"
        "AREA \"R20_PASS\" 2:280/5.0\nEXPORT %2:200/100.0\n"
        "area \"r20_lower\" 2:280/5.0 msg " + dir + "/lower\n"
        "LOCALAREA \"LOCAL\" 2:280/5.0 MSG \"" + dir + "/local\"\n"
        "AREA \"R20_NEW\" 2:280/5.0 MSG \"" + dir + "/new\"\nUNCONFIRMED\n");
  const std::string command = "cd '" + dir + "' && timeout 30 crashexport PREFSFILE cm.prefs OUTFILE golded.cfg FORMAT GOLDED > cm.console 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << Read("cm.console");
  const std::set<ListedArea> theirs = CrashexportAreas(Read("golded.cfg"));
  // Without this count, two empty sets would compare equal and the test would pass on nothing.
  EXPECT_EQ(theirs.size(), 5u) << Read("golded.cfg");
  EXPECT_EQ(OurAreas(ReadCrashmailAreas(Text(Path("cm.prefs").string()))), theirs) << Read("golded.cfg");
}

}  // namespace
}  // namespace ossmek::e2e
