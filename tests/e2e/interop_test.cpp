// Our *.MSG netmail area against another FTN program: crashmail exports the
// messages Ossmek wrote into a packet, and tosses a packet into an area that
// Ossmek then reads. Skipped where crashmail is not installed.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "crashmail_support.h"
#include "e2e_support.h"

namespace ossmek::e2e {
namespace {

constexpr std::uint16_t kPrivate = 0x0001;
constexpr std::uint16_t kCrash = 0x0002;

std::string WordBytes(std::uint16_t value) {
  std::string bytes(2, '\0');
  PutWord(bytes, 0, value);
  return bytes;
}

// A packet from 1:105/2 to 2:280/5 holding the given messages.
std::string PacketBytes(const std::vector<PackedMessage>& messages) {
  std::string bytes(kPacketHeaderSize, '\0');
  PutWord(bytes, 0, 2);     // origin node
  PutWord(bytes, 2, 5);     // destination node
  PutWord(bytes, 4, 1998);  // year, month (0-based), day, hour, minute, second
  PutWord(bytes, 6, 1);
  PutWord(bytes, 8, 4);
  PutWord(bytes, 10, 14);
  PutWord(bytes, 18, 2);  // packet type
  PutWord(bytes, 20, 105);
  PutWord(bytes, 22, 280);
  PutWord(bytes, 34, 1);  // origin and destination zones
  PutWord(bytes, 36, 2);
  for (const PackedMessage& m : messages) {
    std::string dateTime = m.dateTime;
    dateTime.resize(20, '\0');
    bytes += WordBytes(2) + WordBytes(m.origNode) + WordBytes(m.destNode) + WordBytes(m.origNet) +
             WordBytes(m.destNet) + WordBytes(m.attribute) + WordBytes(0) + dateTime;
    bytes += m.to + '\0' + m.from + '\0' + m.subject + '\0' + m.text + '\0';
  }
  return bytes + WordBytes(0);
}

class CrashmailInterop : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    if (std::string missing = CrashmailMissing(); !missing.empty()) GTEST_SKIP() << missing;
    for (const char* sub : {"net", "bad", "inbound", "outbound", "packets", "tmp"})
      std::filesystem::create_directories(Path(sub));
  }

  // crashmail with our settings, run in the scratch directory; its console
  // output is kept for failure messages.
  int Crashmail(const std::string& arguments) {
    return RunCrashmail(Path("").string(), Path("cm.prefs").string(), arguments);
  }

  // Settings for a system at 2:280/5 whose netmail area is our "net"
  // directory; everything it writes stays in the scratch directory.
  void WriteCrashmailSettings() {
    auto at = [&](const std::string& name) { return "\"" + Path(name).string() + "\""; };
    Write("cm.prefs",
          CrashmailSettings(at, CrashmailSystem{}) +
          "IMPORT 2:280/5.3\n"
          "AREA \"BAD\" 2:280/5.0 MSG " + at("bad") + "\n"
          // Its own reading of every message it exports, into its log.
          "FILTER SOURCE=EXPORTED\n"
          "WRITELOG \"EXPORTED <%f> <%o> <%t> <%d> <%s> <%x>\"\n");
  }

  // Every message of every packet crashmail left for sending: crash mail in
  // the outbound (other zones in outbound.ZZZ beside it), the rest in the
  // packet directory.
  std::vector<PackedMessage> OutboundMessages() const {
    std::vector<PackedMessage> messages;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Path(""))) {
      std::string top = std::filesystem::relative(entry.path(), Path("")).begin()->string();
      if (!entry.is_regular_file() || !(top.starts_with("outbound") || top == "packets")) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (bytes.size() < kPacketHeaderSize || GetWord(bytes, 18) != 2) continue;
      for (const PackedMessage& m : ReadPacket(bytes)) messages.push_back(m);
    }
    return messages;
  }

  // The lines of crashmail's log that hold `key`, without their time stamps.
  std::vector<std::string> LogLinesWith(const std::string& key) const {
    std::vector<std::string> lines;
    std::string log = Read("cm.log");
    for (std::size_t start = 0; start < log.size();) {
      std::size_t end = log.find('\n', start);
      if (end == std::string::npos) end = log.size();
      std::string line = log.substr(start, end - start);
      if (std::size_t at = line.find(key); at != std::string::npos) lines.push_back(line.substr(at));
      start = end + 1;
    }
    return lines;
  }

  std::string Diagnostics() const { return Read("cm.console") + Read("cm.log"); }
};

const PackedMessage* BySubject(const std::vector<PackedMessage>& messages, const std::string& subject) {
  for (const PackedMessage& m : messages)
    if (m.subject == subject) return &m;
  return nullptr;
}

TEST_F(CrashmailInterop, CrashmailExportsWhatOssmekWrote) {
  // One message to forward, and a file to post; both land in the netmail area
  // that crashmail scans.
  WriteMsg("in", 1, MsgFixture{.subject = "Meeting notes", .text = "Hello there\rSee you at eight\r"});
  Write("note.txt", "First line of the note\r\nSecond line\r\n");
  Write("ossmek.cfg",
        "LOG FD x.log\r\nADDRESS 2:280/5.3\r\nNETAREA NETMAIL net\r\nNETAREA INBOX in\r\n"
        "EXEC post.rul\r\nRULES fwd.rul\r\nSCAN INBOX\r\n");
  Write("post.rul",
        "POST (FILE=note.txt AREA=NETMAIL FROM=\"Ossmek Robot\" TO=\"Zed Sysop\" SUBJECT=\"Weekly report\" "
        "DEST=3:633/260 CRASH=TRUE)\r\nSTOP\r\n");
  Write("fwd.rul",
        "FORWARD (AREA=NETMAIL ORIG=2:280/5.3 DEST=1:105/2.4 SUBJECT=\"Fwd: @SUBJECT@\" LOCAL=TRUE PRIV=TRUE)\r\n"
        "STOP\r\n");
  RunResult ossmek = Run();
  ASSERT_EQ(ossmek.status, 0) << ossmek.console;
  std::vector<int> numbers = MsgNumbers("net");
  ASSERT_EQ(numbers, (std::vector<int>{2, 3}));
  std::string postedDate = GetField(MsgFile("net", 2), 144, 20);
  std::string forwardedDate = GetField(MsgFile("net", 3), 144, 20);

  WriteCrashmailSettings();
  ASSERT_EQ(Crashmail("SCAN"), 0) << Diagnostics();

  // Header fields and addresses as crashmail understood them, zones and
  // points included.
  EXPECT_EQ(LogLinesWith("EXPORTED "),
            (std::vector<std::string>{
                "EXPORTED <Ossmek Robot> <2:280/5.3> <Zed Sysop> <3:633/260> <Weekly report> <" + postedDate + ">",
                "EXPORTED <Alice Sender> <2:280/5.3> <Bob Receiver> <1:105/2.4> <Fwd: Meeting notes> <" +
                    forwardedDate + ">"}))
      << Diagnostics();

  // And the packed messages it wrote from them.
  std::vector<PackedMessage> packed = OutboundMessages();
  ASSERT_EQ(packed.size(), 2u) << Diagnostics();
  const PackedMessage* posted = BySubject(packed, "Weekly report");
  const PackedMessage* forwarded = BySubject(packed, "Fwd: Meeting notes");
  ASSERT_NE(posted, nullptr);
  ASSERT_NE(forwarded, nullptr);

  EXPECT_EQ(posted->from, "Ossmek Robot");
  EXPECT_EQ(posted->to, "Zed Sysop");
  EXPECT_EQ(posted->dateTime, postedDate);
  EXPECT_EQ(std::vector<int>({posted->origNet, posted->origNode, posted->destNet, posted->destNode}),
            std::vector<int>({280, 5, 633, 260}));
  EXPECT_EQ(posted->attribute & (kPrivate | kCrash), kCrash);
  EXPECT_NE(posted->text.find("\rFirst line of the note\rSecond line\r"), std::string::npos) << posted->text;

  EXPECT_EQ(forwarded->from, "Alice Sender");
  EXPECT_EQ(forwarded->to, "Bob Receiver");
  EXPECT_EQ(forwarded->dateTime, forwardedDate);
  EXPECT_EQ(std::vector<int>({forwarded->origNet, forwarded->origNode, forwarded->destNet, forwarded->destNode}),
            std::vector<int>({280, 5, 105, 2}));
  EXPECT_EQ(forwarded->attribute & (kPrivate | kCrash), kPrivate);
  EXPECT_NE(forwarded->text.find("\rHello there\rSee you at eight\r"), std::string::npos) << forwarded->text;
}

TEST_F(CrashmailInterop, OssmekReadsWhatCrashmailTossed) {
  PackedMessage fromOtherZone{.origNode = 2, .destNode = 5, .origNet = 105, .destNet = 280,
                              .attribute = kPrivate,
                              .dateTime = "04 Feb 98  14:03:07",
                              .to = "Dave Point",
                              .from = "Carol Tosser",
                              .subject = "Tossed back",
                              .text = "\x01" "INTL 2:280/5 1:105/2\r\x01" "FMPT 4\r\x01" "TOPT 3\r"
                                      "\x01" "MSGID: 1:105/2.4 12345678\rGreetings from the tosser\r"};
  PackedMessage fromOwnZone{.origNode = 9, .destNode = 5, .origNet = 280, .destNet = 280,
                            .attribute = kCrash,
                            .dateTime = "31 Dec 99  23:59:59",
                            .to = "Sysop",
                            .from = "Frank Node",
                            .subject = "Plain node mail",
                            .text = "\x01" "INTL 2:280/5 2:280/9\rNo points here\r"};
  Write("inbound/0badf00d.pkt", PacketBytes({fromOtherZone, fromOwnZone}));
  WriteCrashmailSettings();
  ASSERT_EQ(Crashmail("TOSSDIR '" + Path("inbound").string() + "' NOSECURITY"), 0) << Diagnostics();
  ASSERT_EQ(MsgNumbers("net").size(), 2u) << Diagnostics();

  Write("ossmek.cfg", "LOG FD x.log\r\nADDRESS 2:280/5.3\r\nNETAREA NETMAIL net\r\nRULES show.rul\r\nSCAN NETMAIL\r\n");
  Write("show.rul",
        "DISPLAY \"<@FROM@|@TO@|@SUBJECT@|@ORIG@|@DEST@|@DATE@|@TIME@|@MSGID@>\"\r\n"
        "IF ISPRIV THEN DISPLAY private END\r\n"
        "IF ISCRASH THEN DISPLAY crash END\r\n"
        "STOP\r\n");
  RunResult ossmek = Run();
  ASSERT_EQ(ossmek.status, 0) << ossmek.console;
  EXPECT_NE(ossmek.console.find(" \xFE Scanning *.msg netmail area NETMAIL\n"
                                "<Carol Tosser|Dave Point|Tossed back|1:105/2.4|2:280/5.3|02-04-98|14:03|"
                                "1:105/2.4 12345678>\n"
                                "private\n"
                                "<Frank Node|Sysop|Plain node mail|2:280/9|2:280/5|12-31-99|23:59|>\n"
                                "crash\n" +
                                SummaryLine("NETMAIL", {.scanned = 2}) + " \xFE Ossmek done\n"),
            std::string::npos)
      << ossmek.console << Diagnostics();
}

}  // namespace
}  // namespace ossmek::e2e
