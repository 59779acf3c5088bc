// AREAFILE: what each format reader takes from a tosser's configuration,
// what it leaves (and says so, with the line), and how the areas join the table.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "area/area_table.h"
#include "area/run_state.h"
#include "platform/errors.h"
#include "runctl/area_file.h"
#include "runctl/config_reader.h"
#include "runctl/crashmail_areas.h"
#include "runctl/fidoconfig_areas.h"
#include "runctl_fixture.h"

namespace ossmek {
namespace {

using testing::RunctlTest;

// Returns a word, not a letter. Any value without its own case falls to "msg", so a storage type
// added later would show up as "msg" in the expected texts until it gets a case here.
std::string StorageLetter(StorageType storage) {
  switch (storage) {
    case kStorageSquish: return "squish";
    case kStorageJam: return "jam";
    case kStorageHudson: return "hudson";
    default: return "msg";
  }
}

// Local areas have no word of their own: a LocalArea line is expected as "echo", like an EchoArea
// line.
std::string KindWord(AreaKind kind) {
  switch (kind) {
    case kKindNet: return "net";
    case kKindBad: return "bad";
    case kKindDupe: return "dupe";
    default: return "echo";
  }
}

// One line per area and per unused line, in the reader's order.
std::string Describe(const AreaFileContent& content) {
  std::string text;
  for (const FoundArea& a : content.areas)
    text += a.tag.str() + " " + a.path.str() + " " + StorageLetter(a.storage) + " " + KindWord(a.kind) + " @" +
            a.place.file.str() + ":" + std::to_string(a.place.line) + "\n";
  for (const UnusedAreaLine& u : content.unused)
    text += "unused @" + u.place.file.str() + ":" + std::to_string(u.place.line) + " " + u.reason + "\n";
  for (const FoundAddress& address : content.addresses) text += "address " + address.address.str() + "\n";
  // Written even when it is 0, so each expected text ends with this line and an area dropped
  // without a trace cannot go unnoticed.
  text += "skipped " + std::to_string(content.skipped) + "\n";
  return text;
}

// One input file and the Describe text it must give. A null file stands for text too long to write
// as a literal; the loop that uses such a case builds it.
struct ReaderCase {
  const char* name;
  const char* file;
  const char* expected;
};

class AreaFileTest : public RunctlTest {};

// From the fidoconfig manual: area statements "<keyword> <tag> <path> [options]",
// "-b" naming the base, "Passthrough" as the path of an area without one,
// "#" comments (at the start, or standing between blanks), " \" continuing a
// line, "set" variables, EchoAreaDefaults.
TEST_F(AreaFileTest, FidoconfigAreaLines) {
  const ReaderCase cases[] = {
      {"every area keyword",
       "# husky\n"
       "NetmailArea NetmailArea /fido/netmail -b Squish\n"
       "BadArea BadArea /fido/bad\n"
       "DupeArea DupeArea /fido/dupe -b Jam\n"
       "EchoArea FIDO.TEST /fido/fidotest -b squish -a 2:5020/960 -d \"Test area\" 2:5020/1 2:5020/2\n"
       "LocalArea MY.LOCAL /fido/local -b msg\n",
       "NetmailArea /fido/netmail squish net @f:2\nBadArea /fido/bad msg bad @f:3\n"
       "DupeArea /fido/dupe jam dupe @f:4\nFIDO.TEST /fido/fidotest squish echo @f:5\n"
       "MY.LOCAL /fido/local msg echo @f:6\nskipped 0\n"},
      {"pass-through areas are no base",
       "EchoArea SU.PASS Passthrough 2:5020/1\nEchoArea SU.PASS2 /x -pass\nEchoArea SU.PASS3 /x -b passthrough\n",
       "skipped 3\n"},
      {"keywords in any case, blanks and tabs",
       "  echoarea\tR20.A   \"/fido/with space\"  -B JAM\n",
       "R20.A /fido/with space jam echo @f:1\nskipped 0\n"},
      {"comments",
       "EchoArea A /a # -b Squish\nEchoArea B /b#x -b Jam\n  # EchoArea C /c\nEchoArea D /d #\n",
       "A /a msg echo @f:1\nB /b#x jam echo @f:2\nD /d msg echo @f:4\nskipped 0\n"},
      {"commentChar changes the comment character",
       "commentChar ;\nEchoArea A /a ; -b Squish\nEchoArea B /b # x\n",
       "A /a msg echo @f:2\nB /b msg echo @f:3\nskipped 0\n"},
      {"a continued line is read as one, at its first line",
       "EchoArea A /a \\\n  -b Squish \\\n  -d \"x\"\nEchoArea B /b\n",
       "A /a squish echo @f:1\nB /b msg echo @f:4\nskipped 0\n"},
      {"EchoAreaDefaults give echo areas their base type",
       "EchoAreaDefaults -b Squish -p 14\nEchoArea A /a\nEchoArea B /b -b Jam\nLocalArea L /l\n"
       "EchoAreaDefaults off\nEchoArea C /c\n",
       "A /a squish echo @f:2\nB /b jam echo @f:3\nL /l msg echo @f:4\nC /c msg echo @f:6\nskipped 0\n"},
      {"set variables",
       "set base=/fido/msg\nset \"quoted\" \nset q = \"/q\"\nEchoArea A [base]/a -b Jam\nEchoArea B [Q]/b\n",
       "A /fido/msg/a jam echo @f:4\nB /q/b msg echo @f:5\nskipped 0\n"},
      {"addresses, without their domain",
       "Address 2:5020/960@fidonet\nAddress 2:5020/960.1\n",
       "address 2:5020/960\naddress 2:5020/960.1\nskipped 0\n"},
      {"other statements are the tosser's",
       "Sysop Somebody\nLink Hub\nAka 2:5020/1\nRoute crash 2:5020/1 *\nEchoAreaDefaultsX -b Squish\n",
       "skipped 0\n"},
  };
  for (const ReaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case overwrites the same file, which is why all the expected places read "@f:" and a
    // line number.
    Write("f", c.file);
    EXPECT_EQ(Describe(ReadFidoconfigAreas("f")), c.expected);
  }
}

// A line meant for an area that cannot be used is named with its reason;
// nothing of it reaches anything but an area's path.
TEST_F(AreaFileTest, FidoconfigLinesItCannotUseAreNamed) {
  // With the slash the loop puts in front, the path is 301 characters long, well past the limit of
  // 255 named in the reason.
  const std::string longPath(300, 'p');
  const ReaderCase cases[] = {
      {"no path", "EchoArea A\n", "unused @f:1 no path for area A\nskipped 0\n"},
      {"no tag", "EchoArea\n", "unused @f:1 no area tag\nskipped 0\n"},
      {"unknown base", "EchoArea A /a -b Hudson\n",
       "unused @f:1 the message base type Hudson is not one of Squish, Jam and Msg\nskipped 0\n"},
      {"-b at the end", "EchoArea A /a -b\n", "unused @f:1 -b without a message base type\nskipped 0\n"},
      {"a control character", "EchoArea A \"/a\x1b[2J\"\n", "unused @f:1 the path holds a control character\nskipped 0\n"},
      {"a path that would be cut", nullptr, "unused @f:1 the path is longer than 255 characters\nskipped 0\n"},
      {"a tag with a blank", "EchoArea \"A B\" /a\n",
       "unused @f:1 the area tag holds a blank or a control character\nskipped 0\n"},
      {"an open quote", "EchoArea A \"/a\n", "unused @f:1 a quote is not closed\nskipped 0\n"},
      {"a variable no set line gave", "EchoArea A [HOME]/a\nSysop [nobody]\n",
       "unused @f:1 the variable [HOME] is not set in the file\nskipped 0\n"},
      {"a conditional", "if [module]==hpt\nEchoArea A /a\nendif\n",
       "A /a msg echo @f:2\nunused @f:1 a conditional: the lines of every branch are read\nskipped 0\n"},
  };
  for (const ReaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The case with the null file is the overlong path; its text is put together here.
    Write("f", c.file ? std::string(c.file) : "EchoArea A /" + longPath + "\n");
    EXPECT_EQ(Describe(ReadFidoconfigAreas("f")), c.expected);
  }
}

TEST_F(AreaFileTest, FidoconfigNeverRunsACommandInBackquotes) {
  // Backquotes make the whole statement unusable, for a set line as much as for an area line, and
  // reading goes on with the next line, so B is still found.
  Write("f", "EchoArea A `touch ran-a` -b Squish\nset x=`touch ran-b`\nEchoArea B /b\n");
  EXPECT_EQ(Describe(ReadFidoconfigAreas("f")),
            "B /b msg echo @f:3\nunused @f:1 a command in backquotes is not run\n"
            "unused @f:2 a command in backquotes is not run\nskipped 0\n");
  // Both touch commands would create their file if they were run, so these two checks look for the
  // side effect itself and not just for the message.
  EXPECT_FALSE(std::filesystem::exists(Path("ran-a")));
  EXPECT_FALSE(std::filesystem::exists(Path("ran-b")));
}

TEST_F(AreaFileTest, FidoconfigIncludesAreReadWhereTheyStandAndNameTheirOwnLines) {
  Write("main", "EchoArea A /a\ninclude areas.inc\ninclude missing.inc\nEchoArea C /c\n");
  Write("areas.inc", "# areas\nEchoArea B /b -b Jam\nEchoArea X\n");
  EXPECT_EQ(Describe(ReadFidoconfigAreas("main")),
            "A /a msg echo @main:1\nB /b jam echo @areas.inc:2\nC /c msg echo @main:4\n"
            "unused @areas.inc:3 no path for area X\n"
            "unused @main:3 Unable to open area file: missing.inc\nskipped 0\n");
}

TEST_F(AreaFileTest, FidoconfigThatIncludesItselfEnds) {
  // Each level reads area A before it reaches the include line, so the number of areas equals the
  // number of levels read. The deepest level's include is refused, which gives a single unused
  // line; the levels above then end without another.
  Write("loop", "EchoArea A /a\ninclude loop\n");
  const AreaFileContent content = ReadFidoconfigAreas("loop");
  ASSERT_EQ(content.unused.size(), 1u);
  EXPECT_EQ(content.unused[0].reason, "includes nest too deep");
  EXPECT_EQ(content.areas.size(), static_cast<std::size_t>(kMaxIncludeDepth));
}

// From crashmail's example configuration: AREA, NETMAIL and LOCALAREA with
// "<tag> <aka> [<messagebase> <path>]", BAD as the bad area, DEFAULT areas as
// templates, UNCONFIRMED removing the area above it.
TEST_F(AreaFileTest, CrashmailAreaLines) {
  // Skipped counts areas left out on purpose: DEFAULT templates, an area without a message base,
  // and one removed by UNCONFIRMED. PASS and UNC therefore make 2 in the third case. In the
  // fourth, UNCONFIRMED follows an area that was already unusable; it must neither count that area
  // a second time nor reach for some other area, so A is kept and the count stays 0.
  const ReaderCase cases[] = {
      {"the example's areas",
       "; Areas\nSYSOP \"Johan Billing\"\nAKA 2:200/108.7\n"
       "NETMAIL \"NETMAIL\" 2:200/108.7 JAM \"/var/spool/ftn/msg/NETMAIL\"\n"
       "AREA \"BAD\" 2:200/108.7 JAM \"/var/spool/ftn/msg/BAD\"\n"
       "AREA \"DEFAULT_A\" 2:200/108.7 JAM \"/var/spool/ftn/msg/%a\"\n"
       "AREA \"R20_INTRESSE\" 2:200/108.7 JAM \"/var/spool/ftn/msg/R20_INTRESSE\"\n"
       "EXPORT %2:200/100.0\nDESCRIPTION \"Intresseklubben\"\nGROUP A\n",
       "NETMAIL /var/spool/ftn/msg/NETMAIL jam net @f:4\nBAD /var/spool/ftn/msg/BAD jam bad @f:5\n"
       "R20_INTRESSE /var/spool/ftn/msg/R20_INTRESSE jam echo @f:7\nskipped 1\n"},
      {"keywords and types in any case, words unquoted",
       "netmail NET 2:280/5 msg /net\n  localarea LOC 2:280/5 Msg /loc\nAREA \"DEFAULT\" 2:280/5 MSG /%a\n",
       "NET /net msg net @f:1\nLOC /loc msg echo @f:2\nskipped 1\n"},
      {"pass-through and unconfirmed areas",
       "AREA \"PASS\" 2:280/5\nEXPORT 2:200/100\nAREA \"UNC\" 2:280/5 MSG \"/unc\"\nEXPORT 2:200/100\nUNCONFIRMED\n"
       "AREA \"KEPT\" 2:280/5 MSG \"/kept\"\n",
       "KEPT /kept msg echo @f:6\nskipped 2\n"},
      {"UNCONFIRMED belongs to the area above it only",
       "AREA \"ODD\" 2:280/5 SQUISH \"/odd\"\nUNCONFIRMED\nAREA \"A\" 2:280/5 MSG /a\n",
       "A /a msg echo @f:3\nunused @f:1 the message base type SQUISH is not one of MSG and JAM\nskipped 0\n"},
      {"lines it cannot use",
       "AREA\nAREA \"NOPATH\" 2:280/5 MSG\nAREA \"OPEN 2:280/5 MSG /x\nAREA \"CTL\" 2:280/5 MSG \"/a\x07\"\n",
       "unused @f:1 no area tag\nunused @f:2 no path for area NOPATH\nunused @f:3 a quote is not closed\n"
       "unused @f:4 the path holds a control character\nskipped 0\n"},
  };
  for (const ReaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    Write("f", c.file);
    EXPECT_EQ(Describe(ReadCrashmailAreas("f")), c.expected);
  }
}

TEST_F(AreaFileTest, AnAreaLineWinsOverTheAreaFileWhereverItStands) {
  // The tag is in capitals here and in small letters on the area line, so the two must be matched
  // without regard to case.
  Write("f", "EchoArea FIDO.TEST /file/fidotest -b Squish\nEchoArea OTHER /file/other\n");
  // Each order needs a state of its own, because what is tested is whether an earlier entry gives
  // way or stays.
  for (bool areaLineFirst : {true, false}) {
    SCOPED_TRACE(areaLineFirst ? "area line first" : "area file first");
    RunState state;
    if (areaLineFirst) ProcessConfigLine(state, "ECHOAREA fido.test /cfg/fidotest -J");
    ProcessConfigLine(state, "AREAFILE FIDOCONFIG f");
    if (!areaLineFirst) ProcessConfigLine(state, "ECHOAREA fido.test /cfg/fidotest -J");
    EXPECT_EQ(AreaSpecOf(state, "FIDO.TEST"), (AreaSpec{kStorageJam, "/cfg/fidotest"}));
    EXPECT_EQ(AreaSpecOf(state, "OTHER"), (AreaSpec{kStorageMsg, "/file/other"}));
    // FIDO.TEST and OTHER. A third entry would mean that the area from the file was added beside
    // the area line instead of yielding to it.
    EXPECT_EQ(state.Areas.size(), 2u);
  }
}

TEST_F(AreaFileTest, AreasReadBehaveAsTheirAreaLines) {
  // These four lines and the four keyword lines below describe the same areas: -b Jam matches -J,
  // -b Squish matches -$, and no option means Msg in both.
  Write("f", "NetmailArea NETMAIL /n -b Jam\nBadArea BAD /b -b Squish\nDupeArea DUPES /d\nEchoArea E /e\n");
  RunState state;
  ProcessConfigLine(state, "AREAFILE FIDOCONFIG f");
  // The second state is filled by area lines alone and serves as the expected result, so this test
  // follows along when the area keywords change how they fill an entry.
  RunState written;
  for (const char* line : {"NETAREA NETMAIL /n -J", "BADAREA BAD /b -$", "DUPEAREA DUPES /d", "ECHOAREA E /e"})
    ProcessConfigLine(written, line);
  // Stops the test when the sizes differ, since the loop uses one index for both tables.
  ASSERT_EQ(state.Areas.size(), written.Areas.size());
  for (std::size_t i = 0; i < state.Areas.size(); ++i) {
    EXPECT_EQ(state.Areas[i].tag, written.Areas[i].tag);
    EXPECT_EQ(state.Areas[i].path, written.Areas[i].path);
    EXPECT_EQ(state.Areas[i].writtenPath, written.Areas[i].writtenPath);
    EXPECT_EQ(state.Areas[i].flags, written.Areas[i].flags);
  }
}

TEST_F(AreaFileTest, TheSameTagFromTwoAreaFilesIsTheOneReadLast) {
  // The two files use different formats on purpose: the later file must win whichever reader
  // produced the entry.
  Write("a", "EchoArea X /a\n");
  Write("b", "AREA \"X\" 2:280/5 JAM /b\n");
  RunState state;
  ProcessConfigLine(state, "AREAFILE FIDOCONFIG a");
  ProcessConfigLine(state, "AREAFILE CRASHMAIL b");
  EXPECT_EQ(AreaSpecOf(state, "X"), (AreaSpec{kStorageJam, "/b"}));
  // The later entry replaces the earlier one, so a single area is left.
  EXPECT_EQ(state.Areas.size(), 1u);
}

TEST_F(AreaFileTest, FidoconfigAddressesStandInUntilTheFirstAddressLine) {
  Write("f", "Address 2:5020/960@fidonet\nAddress 2:5020/960.7\n");
  {
    // Addresses from the file are provisional. The first ADDRESS line drops both of them, and the
    // second one is added to the first: replacing on every ADDRESS line would leave just
    // 2:280/5.1.
    RunState state;
    ProcessConfigLine(state, "AREAFILE FIDOCONFIG f");
    EXPECT_EQ(state.Addresses.entries, (std::vector<FtnAddress>{{2, 5020, 960, 0}, {2, 5020, 960, 7}}));
    ProcessConfigLine(state, "ADDRESS 2:280/5");
    ProcessConfigLine(state, "ADDRESS 2:280/5.1");
    EXPECT_EQ(state.Addresses.entries, (std::vector<FtnAddress>{{2, 280, 5, 0}, {2, 280, 5, 1}}));
  }
  {
    // In the other order a written address already exists, so those in the file are not taken at
    // all.
    RunState state;
    ProcessConfigLine(state, "ADDRESS 2:280/5");
    ProcessConfigLine(state, "AREAFILE FIDOCONFIG f");
    EXPECT_EQ(state.Addresses.entries, (std::vector<FtnAddress>{{2, 280, 5, 0}}));
  }
}

TEST_F(AreaFileTest, KeywordErrorsAreFatal) {
  Write("f", "EchoArea A /a\n");
  // The quoted text is everything after the AREAFILE keyword. A format without a path gets the
  // same message as an unknown format, while a missing file is reported by its path.
  const std::pair<const char*, const char*> cases[] = {
      {"AREAFILE SQUISH f", "Unknown area file format - \"SQUISH f\" (AREAFILE FIDOCONFIG path or AREAFILE CRASHMAIL path)"},
      {"AREAFILE FIDOCONFIG", "Unknown area file format - \"FIDOCONFIG\" (AREAFILE FIDOCONFIG path or AREAFILE CRASHMAIL path)"},
      {"AREAFILE CRASHMAIL nothere", "Unable to open area file: nothere"},
  };
  for (const auto& [line, text] : cases) {
    SCOPED_TRACE(line);
    RunState state;
    try {
      ProcessConfigLine(state, line);
      // Records the failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const FatalError& error) {
      EXPECT_EQ(error.text(), text);
    }
  }
}

}  // namespace
}  // namespace ossmek

namespace ossmek {
namespace {

TEST_F(AreaFileTest, TheConsoleCountsTheAreasEachFileGave) {
  // X is left to its own area line, the two Y lines make one area, with the path of the second,
  // and Z has no path. That gives the counts 1 area, 1 left and 1 line not used.
  Write("f", "EchoArea X /x\nEchoArea Y /y1\nEchoArea Y /y2\nEchoArea Z\n");
  Write("g", "EchoArea Y /y3\n");
  RunState state;
  ProcessConfigLine(state, "ECHOAREA X /mine");
  ProcessConfigLine(state, "AREAFILE FIDOCONFIG f");
  ProcessConfigLine(state, "AREAFILE FIDOCONFIG g");
  EXPECT_NE(Console().find("   \xFE Area file f: 1 area, 1 left to its area line, 1 line not used\n"), std::string::npos)
      << Console();
  // Counts of zero are left out of the line, so for g nothing follows the number of areas.
  EXPECT_NE(Console().find("   \xFE Area file g: 1 area\n"), std::string::npos) << Console();
  // Between area files the last one read wins, so Y has the path from g and not /y2 from f.
  EXPECT_EQ(AreaSpecOf(state, "Y"), (AreaSpec{kStorageMsg, "/y3"}));
  EXPECT_EQ(AreaSpecOf(state, "X"), (AreaSpec{kStorageMsg, "/mine"}));
  EXPECT_EQ(state.Areas.size(), 2u);
}

}  // namespace
}  // namespace ossmek

namespace ossmek {
namespace {

// Whatever a file holds, every area read from it has a tag and a path an
// area line could hold whole, and no line is run.
TEST_F(AreaFileTest, AnyLinesGiveOnlyAreasThatCanBeUsed) {
  // The fixed seed makes a build produce the same 200 files on each run, so a failure can be
  // repeated; the failing file is also printed with the check.
  std::mt19937 random(11);
  // The words mix both formats, and quotes, backquotes, a backslash and an escape character are
  // among them, so many lines are broken halfway through a construct.
  const char* words[] = {"EchoArea", "NetmailArea", "AREA", "NETMAIL", "include", "set", "x=", "[x]", "\"", "`",
                         "-b", "Squish", "JAM", "MSG", "Passthrough", "#", ";", "\\", "/p", "TAG", "\x1b", "\t",
                         "UNCONFIRMED", "2:280/5", "commentChar", "if"};
  for (int round = 0; round < 200; ++round) {
    std::string file;
    for (int line = 0; line < 8; ++line) {
      const int count = static_cast<int>(random() % 7);
      // About one word in three gets no blank after it and runs into the next, which gives odd
      // tokens such as "EchoAreaJAM". A count of 0 gives an empty line.
      for (int w = 0; w < count; ++w) file += std::string(words[random() % std::size(words)]) + (random() % 3 ? " " : "");
      file += random() % 5 ? "\n" : "\r\n";
    }
    Write("f", file);
    // Both readers get the same text, so each also meets keywords of the other format. An
    // exception from either would fail the test too, as these files may hold nothing that is
    // fatal.
    for (auto read : {ReadFidoconfigAreas, ReadCrashmailAreas}) {
      const AreaFileContent content = read("f");
      for (const FoundArea& area : content.areas)
        EXPECT_EQ(UnusableTagOrPath(area.tag.view(), area.path.view()), "") << file;
    }
  }
}

}  // namespace
}  // namespace ossmek
