// New messages and tossed echomail side by side with a real tosser:
// crashmail exports what Ossmek wrote and tosses what Ossmek then reads.
// Skipped where crashmail is not installed.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "crashmail_support.h"
#include "e2e_support.h"

namespace ossmek::e2e {
namespace {

namespace fs = std::filesystem;

// PutWord overwrites bytes in place, so the string already has two of them. The low byte comes
// first: 280 (0x0118) becomes 0x18 0x01.
std::string WordBytes(std::uint16_t value) {
  std::string bytes(2, '\0');
  PutWord(bytes, 0, value);
  return bytes;
}

// A type-2 packet from 2:280/5 to 2:200/100 holding one message with `text`.
std::string PacketFrom280To200(const std::string& to, const std::string& from, const std::string& subject,
                               const std::string& text) {
  // The packet header is 58 bytes long. Whatever is not set below stays zero, including the month,
  // day and time after the year and the password field.
  std::string bytes(58, '\0');
  PutWord(bytes, 0, 5);    // origin node
  PutWord(bytes, 2, 100);  // destination node
  PutWord(bytes, 4, 2026);
  PutWord(bytes, 18, 2);  // packet type
  PutWord(bytes, 20, 280);
  PutWord(bytes, 22, 200);
  PutWord(bytes, 34, 2);  // origin and destination zones
  PutWord(bytes, 36, 2);
  std::string dateTime = "21 Dec 26  10:00:00";
  // The date field has a fixed width of 20 bytes. The text is 19 characters long, so this adds the
  // one NUL that ends it.
  dateTime.resize(20, '\0');
  // The message header in wire order: type 2, origin node, destination node, origin net,
  // destination net, attribute, cost and date. Both nodes come before both nets, so swapping
  // neighbours here would misaddress the message.
  bytes += WordBytes(2) + WordBytes(5) + WordBytes(100) + WordBytes(280) + WordBytes(200) + WordBytes(0) +
           WordBytes(0) + dateTime;
  // Each NUL is added as a char, since a NUL inside a string literal would end the literal when it
  // is converted. The reader finds the end of these four fields only by their NULs.
  bytes += to + '\0' + from + '\0' + subject + '\0' + text + '\0';
  // A zero word where the next message would have its type marks the end of the packet.
  return bytes + WordBytes(0);
}

class CrashmailEchomail : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    // The skip returns from SetUp at once, so neither the directories nor the settings are made
    // and the test body does not run.
    if (std::string missing = CrashmailMissing(); !missing.empty()) GTEST_SKIP() << missing;
    for (const char* system : {"a", "b"})
      for (const char* sub : {"net", "bad", "echo", "inbound", "outbound", "packets", "tmp"})
        fs::create_directories(Path(std::string(system) + "/" + sub));
    // The settings mirror each other: the address of one system is the link of the other, so what
    // a exports for its link is addressed to b.
    WriteSettings("a", "2:280/5.0", "2:200/100.0");
    WriteSettings("b", "2:200/100.0", "2:280/5.0");
  }

  // A system at `own` whose one link is `link`; all its files are under `system`/.
  void WriteSettings(const std::string& system, const std::string& own, const std::string& link) {
    // Gives a quoted absolute path, so the settings hold whatever directory crashmail is started
    // in.
    auto at = [&](const std::string& name) { return "\"" + Path(system + "/" + name).string() + "\""; };
    // The WRITELOG line gives the tests something exact to compare: origin, destination and
    // subject of an exported message, for example "EXPORTED <2:200/100> <2:280/7.1> <Tossed>".
    Write(system + "/cm.prefs",
          CrashmailSettings(at, CrashmailSystem{.own = own, .link = link, .dupeMode = "BAD"}) +
          "AREA \"BAD\" " + own + " MSG " + at("bad") + "\n"
          "AREA \"TEST\" " + own + " MSG " + at("echo") + "\n"
          "EXPORT " + link + "\n"
          "FILTER SOURCE=EXPORTED\n"
          "WRITELOG \"EXPORTED <%o> <%d> <%s>\"\n");
  }

  int Crashmail(const std::string& system, const std::string& arguments) {
    return RunCrashmail(Path(system).string(), "cm.prefs", arguments);
  }

  int Toss(const std::string& system) {
    return Crashmail(system, "TOSSDIR '" + Path(system + "/inbound").string() + "' NOSECURITY");
  }

  // Ossmek run in `system`/ with the given configuration lines and rules.
  RunResult Ossmek(const std::string& system, const std::string& config, const std::string& rules) {
    // Beside the systems' directories, where the names in `config` start.
    Write(system + ".cfg", "LOG FD " + system + "/x.log\r\nRULES " + system + "/r.rul\r\n" + config);
    Write(system + "/r.rul", rules);
    return Run({"-c", system + ".cfg"});
  }

  // Returns each matching line from `key` onwards. What the log puts before it, such as a time, is
  // cut off, so tests can compare whole strings.
  std::vector<std::string> LogLinesWith(const std::string& system, const std::string& key) const {
    std::vector<std::string> lines;
    std::string log = Read(system + "/cm.log");
    for (std::size_t start = 0; start < log.size();) {
      std::size_t end = log.find('\n', start);
      // A last line without a newline still counts; start then passes the end of the log and the
      // loop stops.
      if (end == std::string::npos) end = log.size();
      std::string line = log.substr(start, end - start);
      if (std::size_t at = line.find(key); at != std::string::npos) lines.push_back(line.substr(at));
      start = end + 1;
    }
    return lines;
  }

  std::string Diagnostics(const std::string& system) const {
    return Read(system + "/cm.console") + Read(system + "/cm.log");
  }

  // The text of the lowest-numbered message of a directory.
  std::string FirstText(const std::string& directory) const {
    std::vector<int> numbers = MsgNumbers(directory);
    if (numbers.empty()) return std::string();
    // Skips the 190 header bytes that MsgBytes also writes. A shorter file makes substr throw,
    // which fails the test.
    const std::string text = MsgFile(directory, numbers.front()).substr(190);
    return text.substr(0, text.find('\0'));
  }
};

TEST_F(CrashmailEchomail, PostedEchomailHasAMsgIdAndASecondTossIsCaughtAsADuplicate) {
  Write("a/news.txt", "News of the day\r\n");
  Write("a/post.rul", "POST (FILE=a/news.txt AREA=TEST SUBJECT=\"Daily news\")\r\nSTOP\r\n");
  RunResult posted = Ossmek("a", "ADDRESS 2:280/5\r\nECHOAREA TEST a/echo\r\nEXEC a/post.rul\r\n", "STOP\r\n");
  ASSERT_EQ(posted.status, 0) << posted.console;
  const std::string text = FirstText("a/echo");
  // Searching backwards from position 0 can only match at the start, so the MSGID must be the very
  // first line of the text.
  ASSERT_EQ(text.rfind("\x01MSGID: 2:280/5 ", 0), 0u) << text;

  ASSERT_EQ(Crashmail("a", "SCAN"), 0) << Diagnostics("a");
  std::vector<fs::path> packets;
  for (const auto& entry : fs::directory_iterator(Path("a/packets"))) packets.push_back(entry.path());
  // Has to stop the test on failure, since packets[0] is used below.
  ASSERT_EQ(packets.size(), 1u) << Diagnostics("a");

  // The same packet tossed twice at the next system: the second copy is a duplicate.
  for (int toss = 0; toss < 2; ++toss) {
    // copy_file refuses to overwrite, so the second pass also relies on the first toss having
    // taken the packet out of the inbound directory.
    fs::copy_file(packets[0], Path("b/inbound") / packets[0].filename());
    ASSERT_EQ(Toss("b"), 0) << Diagnostics("b");
  }
  EXPECT_EQ(MsgNumbers("b/echo").size(), 1u) << Diagnostics("b");
  EXPECT_EQ(LogLinesWith("b", "Duplicate message in"), std::vector<std::string>{"Duplicate message in TEST"})
      << Diagnostics("b");
  // The prefix checked above is 16 characters long, so 25 characters reach into the serial number
  // as well: the tossed message must carry the same MSGID, not just one from the same address.
  EXPECT_NE(FirstText("b/echo").find(text.substr(0, 25)), std::string::npos) << FirstText("b/echo");
}

TEST_F(CrashmailEchomail, TossedEchomailIsReadAtItsRealOriginAddress) {
  Write("b/inbound/00000001.pkt",
        PacketFrom280To200("All", "Far Sender", "Tossed",
                           "AREA:TEST\r\x01MSGID: 2:280/7.1 1234abcd\rHello from far away\r--- Far 1.0\r"
                           " * Origin: The far system (2:280/7.1)\rSEEN-BY: 280/5 200/100\r\x01PATH: 280/5\r"));
  ASSERT_EQ(Toss("b"), 0) << Diagnostics("b");
  ASSERT_EQ(MsgNumbers("b/echo").size(), 1u) << Diagnostics("b");
  const std::string tossed = MsgFile("b/echo", MsgNumbers("b/echo").front());
  ASSERT_EQ(GetWord(tossed, 168) | GetWord(tossed, 172), 0) << "crashmail left the origin address empty";

  Write("b/foot.txt", "Copied by the robot\r\n");
  fs::create_directories(Path("b/copy"));
  RunResult result = Ossmek("b",
                            "ADDRESS 2:200/100\r\nECHOAREA TEST b/echo\r\nECHOAREA COPY b/copy\r\n"
                            "NETAREA NETMAIL b/net\r\nSCAN TEST\r\n",
                            "DISPLAY \"<@ORIG@>\"\r\n"
                            "IF ORIG 2:280/* THEN DISPLAY \"from net 280\" END\r\n"
                            "FORWARD (AREA=COPY MSGID=PRESERVE FOOTER=b/foot.txt)\r\n"
                            "BOUNCE (AREA=NETMAIL ORIG=@PRIMARY@ LOCAL=TRUE)\r\n"
                            "STOP\r\n");
  ASSERT_EQ(result.status, 0) << result.console;
  EXPECT_NE(result.console.find("\n<2:280/7.1>\nfrom net 280\n"), std::string::npos) << result.console;

  const std::string copy = FirstText("b/copy");
  EXPECT_NE(copy.find("\rCopied by the robot\r--- "), std::string::npos) << copy;
  // The same message (MSGID=PRESERVE) keeps the PATH the tosser left it, at its end.
  EXPECT_TRUE(copy.ends_with("(2:280/7.1)\r\x01PATH: 280/5 200/100\r")) << copy;

  // The bounce goes back to where the message came from, as crashmail reads it.
  ASSERT_EQ(Crashmail("b", "SCAN"), 0) << Diagnostics("b");
  EXPECT_EQ(LogLinesWith("b", "EXPORTED "),
            std::vector<std::string>{"EXPORTED <2:200/100> <2:280/7.1> <Tossed>"})
      << Diagnostics("b");
}

TEST_F(CrashmailEchomail, SenderTextCannotRouteWhatOssmekWrites) {
  // A subject that carries a control line, expanded into a bounce's header
  // text, and a padded address line longer than a read, copied by FORWARD.
  WriteMsg("a/in", 1,
           MsgFixture{.subject = "x\r\x01INTL 9:99/99 2:280/5", .origNet = 280, .origNode = 9,
                      .text = "\x01INTL 2:280/5 2:280/9\rHello\r"});
  // The address line is 320 characters long before its carriage return: 13 up to the first
  // address, 300 blanks and 7 for the second address.
  WriteMsg("a/in", 2,
           MsgFixture{.subject = "padded", .origNet = 280, .origNode = 9,
                      .text = "\x01INTL 9:99/99" + std::string(300, ' ') + "2:280/9\rHello\r"});
  Write("a/why.hdr", "Undeliverable: @SUBJECT@\r\n");
  RunResult result = Ossmek("a",
                            "ADDRESS 2:280/5\r\nNETAREA IN a/in\r\nNETAREA NETMAIL a/net\r\nSCAN IN\r\n",
                            "IF SUBJECT == \"padded\" THEN\r\n"
                            "  FORWARD (AREA=NETMAIL DEST=2:280/1 SUBJECT=Forwarded LOCAL=TRUE)\r\n"
                            "ELSE\r\n"
                            "  BOUNCE (AREA=NETMAIL HEADER=a/why.hdr SUBJECT=Bounced LOCAL=TRUE)\r\n"
                            "END\r\n"
                            "STOP\r\n");
  ASSERT_EQ(result.status, 0) << result.console;

  ASSERT_EQ(Crashmail("a", "SCAN"), 0) << Diagnostics("a");
  // Neither line may mention 9:99/99. The bounce leaves from 2:280/6, the default destination in
  // the MsgFixture header, although the INTL line names 2:280/5; the forward keeps its sender
  // 2:280/9 and goes to the DEST of the rule.
  EXPECT_EQ(LogLinesWith("a", "EXPORTED "),
            (std::vector<std::string>{"EXPORTED <2:280/6> <2:280/9> <Bounced>",
                                      "EXPORTED <2:280/9> <2:280/1> <Forwarded>"}))
      << Diagnostics("a");
}

// A tossed echomail forwarded as a new message into another echo area that
// crashmail exports: the packet holds one PATH line, crashmail's, not the
// source's nodes ahead of it (the copy would claim it had passed them).
TEST_F(CrashmailEchomail, AForwardedNewMessageIsExportedWithOnlyOurPath) {
  auto at = [&](const std::string& name) { return "\"" + Path("b/" + name).string() + "\""; };
  fs::create_directories(Path("b/out"));
  Write("b/cm.prefs",
        CrashmailSettings(at, CrashmailSystem{.own = "2:200/100.0", .link = "2:280/5.0", .dupeMode = "BAD"}) +
            "AREA \"BAD\" 2:200/100.0 MSG " + at("bad") + "\n"
            "AREA \"TEST\" 2:200/100.0 MSG " + at("echo") + "\n"
            "AREA \"OUT\" 2:200/100.0 MSG " + at("out") + "\n"
            "EXPORT 2:280/5.0\n");
  Write("b/inbound/00000001.pkt",
        PacketFrom280To200("All", "Far Sender", "Tossed",
                           "AREA:TEST\r\x01MSGID: 2:280/7.1 1234abcd\rHello from far away\r--- Far 1.0\r"
                           " * Origin: The far system (2:280/7.1)\rSEEN-BY: 280/5 280/7 200/100\r"
                           "\x01PATH: 280/7 280/5\r"));
  ASSERT_EQ(Toss("b"), 0) << Diagnostics("b");
  ASSERT_EQ(MsgNumbers("b/echo").size(), 1u) << Diagnostics("b");

  RunResult result = Ossmek("b",
                            "ADDRESS 2:200/100\r\nECHOAREA TEST b/echo\r\nECHOAREA OUT b/out\r\n"
                            "NETAREA NETMAIL b/net\r\nSCAN TEST\r\n",
                            "FORWARD (AREA=OUT MSGID=REPLY LOCAL=TRUE)\r\nSTOP\r\n");
  ASSERT_EQ(result.status, 0) << result.console << result.errors;
  ASSERT_EQ(Crashmail("b", "SCAN"), 0) << Diagnostics("b");

  std::vector<PackedMessage> exported;
  for (const auto& entry : fs::directory_iterator(Path("b/packets")))
    for (const PackedMessage& m : ReadPacket(Read("b/packets/" + entry.path().filename().string())))
      exported.push_back(m);
  ASSERT_EQ(exported.size(), 1u) << Diagnostics("b");
  const std::string& text = exported.front().text;
  EXPECT_NE(text.find("\x01MSGID: 2:200/100 "), std::string::npos) << text;
  std::size_t paths = 0;
  for (std::size_t at = text.find("PATH:"); at != std::string::npos; at = text.find("PATH:", at + 1)) ++paths;
  EXPECT_EQ(paths, 1u) << text;
  EXPECT_NE(text.find("\x01PATH: 200/100"), std::string::npos) << text;
  // crashmail's SEEN-BY lines name itself and its link, none of the source's other nodes.
  for (std::size_t at = text.find("\rSEEN-BY:"); at != std::string::npos; at = text.find("\rSEEN-BY:", at + 1))
    EXPECT_EQ(text.substr(at, text.find('\r', at + 1) - at).find("280/7"), std::string::npos) << text;
}

}  // namespace
}  // namespace ossmek::e2e
