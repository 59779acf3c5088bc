// Our JAM areas against another FTN program: crashmail tosses echomail into a
// JAM area that Ossmek reads, changes and writes into, and tosses into it
// again afterwards. crashmail is used to toss only (its JAM export misreads
// bases on 64-bit machines). Skipped where crashmail is not installed.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "drivers/jam/jam_area.h"
#include "drivers/jam_fixture.h"
#include "crashmail_support.h"
#include "e2e_support.h"
#include "support/test_bases.h"

namespace ossmek::e2e {
namespace {

using jamtest::StoredBase;
using jamtest::StoredHeader;
using jamtest::Sub;

// One echomail message as it goes into a packet. The body carries its own "\r" line ends and must
// end with one, because EchoPacket puts the tear line straight behind it.
struct EchoMessage {
  std::string from, to, subject, msgId, body;
};

std::string WordBytes(std::uint16_t value) {
  std::string bytes(2, '\0');
  PutWord(bytes, 0, value);
  return bytes;
}

// A packet from 2:200/100 to 2:280/5 with echomail of area FIDOTEST.
std::string EchoPacket(const std::vector<EchoMessage>& messages) {
  // The fixed packet header is 58 bytes, zero-filled so that fields not set below stay zero. Nodes
  // stand at 0 and 2, the year at 4, the packet type (2) at 18, the nets at 20 and 22, the zones
  // at 34 and 36.
  std::string bytes(58, '\0');
  PutWord(bytes, 0, 100);
  PutWord(bytes, 2, 5);
  PutWord(bytes, 4, 1998);
  PutWord(bytes, 18, 2);
  PutWord(bytes, 20, 200);
  PutWord(bytes, 22, 280);
  PutWord(bytes, 34, 2);
  PutWord(bytes, 36, 2);
  for (const EchoMessage& m : messages) {
    // The text has 19 characters; resizing to 20 adds the NUL that fills the fixed date field.
    std::string dateTime = "04 Feb 98  14:03:07";
    dateTime.resize(20, '\0');
    // The packed message header: type 2, origin node, destination node, origin net, destination
    // net, then zero attributes and zero cost.
    bytes += WordBytes(2) + WordBytes(100) + WordBytes(5) + WordBytes(200) + WordBytes(280) + WordBytes(0) +
             WordBytes(0) + dateTime;
    // The NUL is added as a char: appending the literal "\0" would add nothing, and the three
    // fields would run together.
    bytes += m.to + '\0' + m.from + '\0' + m.subject + '\0';
    bytes += "AREA:FIDOTEST\r\x01MSGID: " + m.msgId + "\r\x01PID: Foo 1.0\r\x01TZUTC: 0100\r" + m.body +
             "--- Foo\r * Origin: Far (2:200/100)\rSEEN-BY: 200/100 280/5\r\x01PATH: 200/100\r" + '\0';
  }
  // A zero word where the next message's type would stand ends the packet.
  return bytes + WordBytes(0);
}

class CrashmailJam : public E2eTest {
 protected:
  // A skip here also keeps the test body from running. Only directories are made for the JAM area;
  // the base files come with the first toss.
  void SetUp() override {
    E2eTest::SetUp();
    if (std::string missing = CrashmailMissing(); !missing.empty()) GTEST_SKIP() << missing;
    for (const char* sub : {"net", "bad", "inbound", "outbound", "packets", "tmp", "jam"})
      std::filesystem::create_directories(Path(sub));
    auto at = [&](const std::string& name) { return "\"" + Path(name).string() + "\""; };
    Write("cm.prefs",
          CrashmailSettings(at, CrashmailSystem{.flags = "IMPORTSEENBY\n", .routeViaLink = false}) +
              "AREA \"BAD\" 2:280/5.0 MSG " + at("bad") + "\n"
              "AREA \"FIDOTEST\" 2:280/5.0 JAM " + at("jam/fidotest") + "\nEXPORT 2:200/100.0\n");
  }

  // The ASSERT ends only this helper, not the calling test, so a test that goes on to index
  // records has to check their count itself.
  void Toss(const std::string& name, const std::vector<EchoMessage>& messages) {
    Write("inbound/" + name + ".pkt", EchoPacket(messages));
    const int status =
        RunCrashmail(Path("").string(), Path("cm.prefs").string(), "TOSSDIR '" + Path("inbound").string() + "' NOSECURITY");
    ASSERT_EQ(status, 0) << Read("cm.console") << Read("cm.log");
  }

  // One Ossmek run over FIDOTEST with these rules (and an EXEC script first when given).
  RunResult Ossmek(const std::string& rules, const std::string& exec = "") {
    // The EXEC line stands before SCAN, so a script's post gets its message number before anything
    // the rules forward. A call without a script leaves the line out, and an e.rul from an earlier
    // call is then not used.
    Write("ossmek.cfg", "LOG FD x.log\r\nADDRESS 2:280/5\r\nECHOAREA FIDOTEST jam/fidotest -J\r\n" +
                            std::string(exec.empty() ? "" : "EXEC e.rul\r\n") + "RULES r.rul\r\nSCAN FIDOTEST\r\n");
    Write("r.rul", rules);
    if (!exec.empty()) Write("e.rul", exec);
    return Run();
  }

  // What a scan shows: one line per message.
  std::string Listing() {
    // This is a whole Ossmek run of its own and replaces ossmek.cfg and r.rul.
    RunResult result = Ossmek("DISPLAY \"<@SUBJECT@|@FROM@|@TO@|@ORIG@|@MSGID@>\" STOP");
    EXPECT_EQ(result.status, 0) << result.console;
    std::size_t start = result.console.find("area FIDOTEST\n");
    std::size_t end = result.console.find(" \xFE Summary of ");
    // Without both markers the whole console is returned, so the caller's comparison fails and
    // shows it. The test must come before the addition below, which would wrap npos round to a
    // small number.
    if (start == std::string::npos || end == std::string::npos) return result.console;
    // 14 is the length of "area FIDOTEST\n", so the listing starts at the first message's line.
    start += 14;
    return result.console.substr(start, end - start);
  }

  StoredBase Stored() const { return jamtest::ReadStored(Path("jam/fidotest").string()); }
};

const EchoMessage kFirst{"Carol", "All", "first", "2:200/100 00000001", "Hello world\rSecond line\r"};
const EchoMessage kSecond{"Dan", "Bob", "second", "2:200/100 00000002", "Body two\r"};
const EchoMessage kThird{"Eve", "Sysop", "third", "2:200/100 00000003", "Body three\r"};
const EchoMessage kFourth{"Fay", "All", "fourth", "2:200/100 00000004", "Body four\r"};

TEST_F(CrashmailJam, OssmekReadsWhatCrashmailTossed) {
  Toss("0000000a", {kFirst, kSecond});
  RunResult result =
      Ossmek("DISPLAY \"<@SUBJECT@|@FROM@|@TO@|@ORIG@|@DATE@|@TIME@|@MSGID@|@KLUDGE[PID]@>\" STOP");
  ASSERT_EQ(result.status, 0) << result.console;
  // The packet's "04 Feb 98  14:03:07" is shown month first and without seconds: 02-04-98 and
  // 14:03.
  EXPECT_NE(result.console.find(" \xFE Scanning Jam echomail area FIDOTEST\n"
                                "<first|Carol|All|2:200/100|02-04-98|14:03|2:200/100 00000001|Foo 1.0>\n"
                                "<second|Dan|Bob|2:200/100|02-04-98|14:03|2:200/100 00000002|Foo 1.0>\n"),
            std::string::npos)
      << result.console;

  // The text as the rules read it: the control lines in front, SEEN-BY and PATH behind.
  JamArea area(ossmek::testing::TestBases());
  area.SetPath(Text(Path("jam/fidotest").string()));
  ASSERT_EQ(area.OpenArea(), 0);
  area.SeekFrom(1);
  area.ReadMessage();
  std::vector<std::string> lines;
  area.RewindText();
  // TextEnd is asked after each read: the read that finds no more text sets it, and its result is
  // not kept, while the last real line still is.
  for (Text line = area.ReadLine(250); !area.TextEnd(); line = area.ReadLine(250)) lines.push_back(line.str());
  // The packet's PATH named only 200/100; crashmail added 280/5, its own address, when it tossed.
  EXPECT_EQ(lines, (std::vector<std::string>{"\x01MSGID: 2:200/100 00000001", "\x01PID: Foo 1.0",
                                             "\x01TZUTC: 0100", "Hello world", "Second line", "--- Foo",
                                             " * Origin: Far (2:200/100)", "SEEN-BY: 200/100 280/5",
                                             "\x01PATH: 200/100 280/5"}));
}

TEST_F(CrashmailJam, ABaseOssmekChangedTakesCrashmailsNextToss) {
  Toss("0000000a", {kFirst, kSecond, kThird});
  StoredBase tossed = Stored();
  // The checks below use index records 0 to 2 of this snapshot, so the test cannot go on with
  // fewer.
  ASSERT_EQ(tossed.Index().size(), 3u) << Read("cm.log");
  Write("note.txt", "Posted line\r\n");

  // Post one, delete one, flag one, forward one.
  RunResult result = Ossmek(
      "IF SUBJECT == \"first\" THEN DELETEMSG END\r\n"
      "IF SUBJECT == \"second\" THEN SETFLAG CRASH END\r\n"
      "IF SUBJECT == \"third\" THEN FORWARD (AREA=FIDOTEST SUBJECT=\"Fwd: third\" MSGID=PRESERVE) END\r\n"
      "STOP\r\n",
      "POST (FILE=note.txt AREA=FIDOTEST FROM=\"Ossmek Robot\" TO=\"Zed\" SUBJECT=\"Posted\")\r\nSTOP\r\n");
  ASSERT_EQ(result.status, 0) << result.console;
  // And delete Ossmek's own post in a second run.
  result = Ossmek("IF SUBJECT == \"Posted\" THEN DELETEMSG END STOP");
  ASSERT_EQ(result.status, 0) << result.console;

  // Record by record.
  StoredBase s = Stored();
  EXPECT_EQ(s.jhr.substr(16, 8), tossed.jhr.substr(16, 8));  // password CRC and base number
  // Three tossed, two added, two deleted: 3 + 2 - 2 = 3.
  EXPECT_EQ(s.Active(), 3u);
  // SETFLAG does not count: it changes a header without raising the counter.
  EXPECT_EQ(s.ModCounter(), tossed.ModCounter() + 4);  // two saves, two deletes
  std::vector<jamtest::StoredIndex> index = s.Index();
  // Deleting blanks an index record but keeps its place, so the three tossed and two added
  // messages still make five and no message number shifts.
  ASSERT_EQ(index.size(), 5u);
  EXPECT_EQ(index[0].crc, 0xFFFFFFFFu);
  EXPECT_EQ(index[0].offset, 0xFFFFFFFFu);
  EXPECT_EQ(index[3].offset, 0xFFFFFFFFu);
  // The index no longer leads to the deleted header, so it is found by its offset from before the
  // run. The header itself stays, with the deleted bit set.
  EXPECT_EQ(s.HeaderAt(tossed.Index()[0].offset).Field(52) & 0x80000000u, 0x80000000u);
  EXPECT_EQ(s.HeaderAt(index[1].offset).Field(52),
            tossed.HeaderAt(tossed.Index()[1].offset).Field(52) | 0x100u);  // crash added, the rest kept
  EXPECT_EQ(index[2].offset, tossed.Index()[2].offset);

  // Ossmek's two headers follow crashmail's, and their texts follow crashmail's texts.
  StoredHeader posted = s.HeaderAt(static_cast<std::uint32_t>(tossed.jhr.size()));
  EXPECT_EQ(posted.raw.substr(0, 4), std::string("JAM\0", 4));
  // A message number is the base number plus the index position: 1 + 3 = 4.
  EXPECT_EQ(posted.Field(48), 4u);
  EXPECT_EQ(posted.Field(52) & 0x81000000u, 0x81000000u);  // echomail, deleted by the second run
  EXPECT_EQ(posted.Field(60), tossed.jdt.size());
  EXPECT_EQ(s.TextOf(posted).rfind("Posted line\r", 0), 0u) << s.TextOf(posted);
  std::vector<std::pair<int, std::string>> postedFields;
  for (const Sub& sub : posted.subfields) postedFields.emplace_back(sub.id, sub.data);
  // The new message's own MSGID comes first.
  ASSERT_FALSE(postedFields.empty());
  // Subfield 4 is the MSGID. Its serial is made during the run, so only the address in front is
  // compared.
  EXPECT_EQ(postedFields[0].first, 4);
  EXPECT_EQ(postedFields[0].second.rfind("2:280/5 ", 0), 0u) << postedFields[0].second;
  EXPECT_EQ((std::vector<std::pair<int, std::string>>(postedFields.begin() + 1, postedFields.end())),
            (std::vector<std::pair<int, std::string>>{
                {3, "Zed"}, {2, "Ossmek Robot"}, {6, "Posted"}, {1, "2:280/5"}, {0, "2:280/5"}}));
  // A header is 76 fixed bytes plus the subfield length held at offset 8, so the forwarded header
  // starts right where the posted one ends.
  EXPECT_EQ(index[4].offset, posted.offset + 76 + posted.Field(8));

  StoredHeader forwarded = s.HeaderAt(index[4].offset);
  // Offset 60 holds the text's start and 64 its length. The deleted post's text keeps its room in
  // the file, and the forwarded text follows it.
  EXPECT_EQ(forwarded.Field(60), posted.Field(60) + posted.Field(64));
  EXPECT_EQ(s.jdt.size(), forwarded.Field(60) + forwarded.Field(64));
  // The index holds the CRC of the receiver's name in lower case; "Sysop" is looked up as "sysop".
  EXPECT_EQ(index[4].crc, jamtest::StandardNameCrc("sysop"));
  EXPECT_EQ(forwarded.raw.substr(0, 4), std::string("JAM\0", 4));
  EXPECT_EQ(jamtest::GetU16(forwarded.raw, 4), 1);
  EXPECT_EQ(forwarded.Field(48), 5u);
  EXPECT_EQ(forwarded.Field(52) & 0x01000000u, 0x01000000u);
  EXPECT_EQ(forwarded.Field(16), jamtest::StandardNameCrc("2:200/100 00000003"));
  // Widened to 64 bits, so that a wild offset and length cannot wrap round and seem to fit.
  EXPECT_LE(std::uint64_t{forwarded.Field(60)} + forwarded.Field(64), s.jdt.size());
  EXPECT_EQ(s.TextOf(forwarded), "Body three\r--- Foo\r * Origin: Far (2:200/100)\r");
  EXPECT_EQ(index[4].offset + 76 + forwarded.Field(8), s.jhr.size());
  std::vector<std::pair<int, std::string>> fields;
  for (const Sub& sub : forwarded.subfields) fields.emplace_back(sub.id, sub.data);
  // The control lines became subfields again: MSGID 4, PID 7, TZUTC 2004, SEEN-BY 2001 and PATH
  // 2002. Names, subject and origin address follow.
  EXPECT_EQ(fields, (std::vector<std::pair<int, std::string>>{{4, "2:200/100 00000003"},
                                                               {7, "Foo 1.0"},
                                                               {2004, "0100"},
                                                               {2001, "200/100 280/5"},
                                                               {2002, "200/100 280/5"},
                                                               {3, "Sysop"},
                                                               {2, "Eve"},
                                                               {6, "Fwd: third"},
                                                               {0, "2:200/100"}}));
  EXPECT_EQ(Listing(),
            "<second|Dan|Bob|2:200/100|2:200/100 00000002>\n"
            "<third|Eve|Sysop|2:200/100|2:200/100 00000003>\n"
            "<Fwd: third|Eve|Sysop|2:200/100|2:200/100 00000003>\n");

  // crashmail tosses into the changed base, and the result reads correctly.
  Toss("0000000b", {kFourth});
  // The toss appends after the five records, blanked ones included, and does not reuse a deleted
  // message's place.
  EXPECT_EQ(Stored().Index().size(), 6u) << Read("cm.log");
  EXPECT_EQ(Listing(),
            "<second|Dan|Bob|2:200/100|2:200/100 00000002>\n"
            "<third|Eve|Sysop|2:200/100|2:200/100 00000003>\n"
            "<Fwd: third|Eve|Sysop|2:200/100|2:200/100 00000003>\n"
            "<fourth|Fay|All|2:200/100|2:200/100 00000004>\n");
}

}  // namespace
}  // namespace ossmek::e2e
