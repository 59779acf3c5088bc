// *.MSG areas shared with a real tosser: crashmail exports from and keeps its
// high-water mark in the same echomail and netmail areas Ossmek writes.
// Skipped where crashmail is not installed.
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

constexpr std::uint16_t kLocal = 0x0100;

// A DOS packed date and time (date word, time word) as "DD-MM-YYYY HH:MM".
std::string DecodeOpusDate(const std::string& bytes, std::size_t offset) {
  std::uint16_t date = GetWord(bytes, offset), time = GetWord(bytes, offset + 2);
  char out[32];
  std::snprintf(out, sizeof out, "%02d-%02d-%04d %02d:%02d", date & 31, (date >> 5) & 15, 1980 + (date >> 9),
                time >> 11, (time >> 5) & 63);
  return out;
}

class MsgTosserInterop : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    if (std::string missing = CrashmailMissing(); !missing.empty()) GTEST_SKIP() << missing;
    for (const char* sub : {"net", "echo", "in", "bad", "inbound", "outbound", "packets", "tmp"})
      std::filesystem::create_directories(Path(sub));
    auto at = [&](const std::string& name) { return "\"" + Path(name).string() + "\""; };
    // A system at 2:280/5 that exports echomail of TEST.ECHO to its uplink
    // 2:200/100 and keeps high-water marks in 1.MSG.
    Write("cm.prefs",
          CrashmailSettings(at, CrashmailSystem{.flags = "MSG_HIGHWATER\n"}) +
          "AREA \"BAD\" 2:280/5.0 MSG " + at("bad") + "\n"
          "AREA \"TEST.ECHO\" 2:280/5.0 MSG " + at("echo") + "\n"
          "EXPORT 2:200/100.0\n"
          "FILTER SOURCE=EXPORTED\n"
          "WRITELOG \"EXPORTED <%f> <%o> <%t> <%d> <%s>\"\n");
  }

  int Crashmail(const std::string& arguments) {
    return RunCrashmail(Path("").string(), Path("cm.prefs").string(), arguments);
  }

  // Every message of the packets crashmail left for sending; each call
  // takes them away, so the next export is seen on its own.
  std::vector<PackedMessage> TakeExported() const {
    std::vector<PackedMessage> messages;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Path(""))) {
      std::string top = std::filesystem::relative(entry.path(), Path("")).begin()->string();
      if (entry.is_regular_file() && (top.starts_with("outbound") || top == "packets")) files.push_back(entry.path());
    }
    for (const auto& file : files) {
      std::ifstream in(file, std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      in.close();
      if (bytes.size() < kPacketHeaderSize || GetWord(bytes, 18) != 2) continue;
      for (const PackedMessage& m : ReadPacket(bytes)) messages.push_back(m);
      std::filesystem::remove(file);
    }
    return messages;
  }

  static const PackedMessage* BySubject(const std::vector<PackedMessage>& messages, const std::string& subject) {
    for (const PackedMessage& m : messages)
      if (m.subject == subject) return &m;
    return nullptr;
  }

  std::string Config(const std::string& work) const {
    return "LOG FD x.log\r\nADDRESS 2:280/5\r\nNETAREA NETMAIL net\r\nECHOAREA TESTECHO echo\r\n"
           "NETAREA INBOX in\r\n" + work;
  }

  // crashmail opens message files by lower-case names.
  void PutMsg(const std::string& directory, int number, const MsgFixture& m) const {
    Write(directory + "/" + std::to_string(number) + ".msg", MsgBytes(m));
  }

  std::string Diagnostics() const { return Read("cm.console") + Read("cm.log"); }
};

MsgFixture LocalEcho(const std::string& subject) {
  return MsgFixture{.to = "All", .subject = subject, .origNet = 280, .origNode = 5, .destNet = 0, .destNode = 0,
                    .attribute = kLocal, .text = "Some text\r--- x\r * Origin: Here (2:280/5)\r"};
}

TEST_F(MsgTosserInterop, MarkIsNoMailAndNewPostsStandAboveIt) {
  PutMsg("echo", 2, LocalEcho("First"));
  PutMsg("echo", 3, LocalEcho("Second"));
  ASSERT_EQ(Crashmail("SCAN"), 0) << Diagnostics();
  ASSERT_EQ(TakeExported().size(), 2u) << Diagnostics();
  std::string mark = MsgFile("echo", 1);
  ASSERT_EQ(GetField(mark, 0, 36), "CrashMail II") << Diagnostics();
  ASSERT_EQ(GetWord(mark, 184), 3);

  // The rules see every message but the mark; they delete the highest one,
  // and a post follows.
  Write("rules.rul",
        "DISPLAY \"seen <@FROM@|@SUBJECT@>\"\r\n"
        "IF SUBJECT == \"Second\" THEN DELETEMSG END\r\n"
        "IF FROM == \"CrashMail II\" THEN BOUNCE (AREA=NETMAIL) DELETEMSG END\r\n"
        "STOP\r\n");
  Write("post.rul", "POST (FILE=note.txt AREA=TESTECHO FROM=\"Ossmek Robot\" TO=All SUBJECT=\"After delete\")\r\nSTOP\r\n");
  Write("note.txt", "Posted after the highest message was deleted\r\n");
  Write("ossmek.cfg", Config("RULES rules.rul\r\nSCAN TESTECHO\r\nEXEC post.rul\r\n"));
  RunResult ossmek = Run();
  ASSERT_EQ(ossmek.status, 0) << ossmek.console;
  EXPECT_NE(ossmek.console.find("seen <Alice Sender|First>\nseen <Alice Sender|Second>\n"), std::string::npos)
      << ossmek.console;
  EXPECT_EQ(ossmek.console.find("CrashMail II"), std::string::npos) << ossmek.console;
  EXPECT_EQ(MsgFile("echo", 1), mark);
  EXPECT_EQ(MsgNumbers("echo"), (std::vector<int>{1, 2, 4}));
  EXPECT_EQ(MsgNumbers("net"), (std::vector<int>{}));

  // The post is exported, as echomail: no address lines.
  ASSERT_EQ(Crashmail("SCAN"), 0) << Diagnostics();
  std::vector<PackedMessage> exported = TakeExported();
  const PackedMessage* post = BySubject(exported, "After delete");
  ASSERT_NE(post, nullptr) << Diagnostics();
  EXPECT_EQ(exported.size(), 1u);
  EXPECT_NE(post->text.find("Posted after the highest message was deleted\r"), std::string::npos) << post->text;
  for (const char* line : {"\x01INTL", "\x01" "FMPT", "\x01TOPT"})
    EXPECT_EQ(post->text.find(line), std::string::npos) << post->text;
}

TEST_F(MsgTosserInterop, LongMessageIsForwardedAndExportedWhole) {
  std::string text;
  for (int i = 0; text.size() < 50000; ++i) text += "Line " + std::to_string(i) + " of a long text with ordinary words.\r";
  text += "The last line\r";
  PutMsg("in", 1, MsgFixture{.subject = "Long one", .destNet = 280, .destNode = 5, .text = text});
  Write("fwd.rul", "FORWARD (AREA=NETMAIL DEST=3:633/260 LOCAL=TRUE)\r\nSTOP\r\n");
  Write("ossmek.cfg", Config("RULES fwd.rul\r\nSCAN INBOX\r\n"));
  RunResult ossmek = Run();
  ASSERT_EQ(ossmek.status, 0) << ossmek.console;
  ASSERT_EQ(MsgNumbers("net"), (std::vector<int>{2}));
  EXPECT_GT(MsgFile("net", 2).size(), 190 + text.size());

  ASSERT_EQ(Crashmail("SCAN"), 0) << Diagnostics();
  std::vector<PackedMessage> exported = TakeExported();
  const PackedMessage* copy = BySubject(exported, "Long one");
  ASSERT_NE(copy, nullptr) << Diagnostics();
  EXPECT_NE(copy->text.find(text), std::string::npos) << copy->text.size() << " bytes arrived";
}

TEST_F(MsgTosserInterop, NetmailCarriesFts4001IntlZonesAndOpusDates) {
  Write("post.rul",
        "POST (FILE=note.txt AREA=NETMAIL FROM=\"Point User\" TO=\"Far Away\" SUBJECT=\"Point mail\" "
        "ORIG=2:280/5.3 DEST=3:633/260.7)\r\nSTOP\r\n");
  Write("note.txt", "From a point to a point\r\n");
  // A netmail without INTL, as an editor writes it for its own zone.
  PutMsg("net", 5, MsgFixture{.from = "Sysop", .to = "Neighbour", .subject = "Same zone", .origNet = 280,
                                .origNode = 5, .destNet = 280, .destNode = 9, .attribute = kLocal,
                                .text = "Next door\r"});
  Write("show.rul", "DISPLAY \"<@SUBJECT@|@ORIG@|@DEST@>\"\r\nSTOP\r\n");
  Write("ossmek.cfg", Config("EXEC post.rul\r\nRULES show.rul\r\nSCAN NETMAIL\r\n"));
  RunResult ossmek = Run();
  ASSERT_EQ(ossmek.status, 0) << ossmek.console;
  // Without INTL both addresses are in the zone of the primary address.
  EXPECT_NE(ossmek.console.find("<Same zone|2:280/5|2:280/9>\n"), std::string::npos) << ossmek.console;
  ASSERT_EQ(MsgNumbers("net"), (std::vector<int>{5, 6}));
  std::string posted = MsgFile("net", 6);
  // Date written in the Opus layout decodes to the header's date and time.
  std::string header = GetField(posted, 144, 20);  // "DD Mon YY  HH:MM:SS"
  std::string decoded = DecodeOpusDate(posted, 176);
  EXPECT_EQ(decoded.substr(0, 2), header.substr(0, 2)) << decoded << " / " << header;
  EXPECT_EQ(decoded.substr(8, 2), header.substr(7, 2)) << decoded << " / " << header;
  EXPECT_EQ(decoded.substr(11), header.substr(11, 5)) << decoded << " / " << header;
  EXPECT_EQ(DecodeOpusDate(posted, 180).substr(0, 10), decoded.substr(0, 10));

  ASSERT_EQ(Crashmail("SCAN"), 0) << Diagnostics();
  std::vector<PackedMessage> exported = TakeExported();
  const PackedMessage* point = BySubject(exported, "Point mail");
  ASSERT_NE(point, nullptr) << Diagnostics();
  EXPECT_NE(point->text.find("\x01INTL 3:633/260 2:280/5\r"), std::string::npos) << point->text;
  EXPECT_NE(point->text.find("\x01" "FMPT 3\r"), std::string::npos) << point->text;
  EXPECT_NE(point->text.find("\x01TOPT 7\r"), std::string::npos) << point->text;
  std::string log = Read("cm.log");
  EXPECT_NE(log.find("EXPORTED <Point User> <2:280/5.3> <Far Away> <3:633/260.7> <Point mail>"), std::string::npos)
      << log;
  EXPECT_NE(log.find("EXPORTED <Sysop> <2:280/5> <Neighbour> <2:280/9> <Same zone>"), std::string::npos) << log;
}

// A copy for our own sysop is mail to read, not to send: written without
// Local, the tosser leaves it where it is; with Local (which a copy of mail
// written here takes over) it imports it again as a second message, which
// the next run would process once more.
TEST_F(MsgTosserInterop, CopyToOurOwnAddressIsNotImportedAgain) {
  struct Case {
    const char* options;
    std::vector<int> netAfterToss;
  };
  const Case cases[] = {
      {" LOCAL=FALSE", {1, 2}},
      {" LOCAL=TRUE", {1, 2, 3}},
  };
  for (const Case& c : cases) {
    for (const char* sub : {"net", "echo"}) {
      std::filesystem::remove_all(Path(sub));
      std::filesystem::create_directories(Path(sub));
    }
    PutMsg("echo", 1, MsgFixture{.to = "Sysop", .subject = "For the sysop", .attribute = kLocal, .text = "Hello\r"});
    Write("fwd.rul", std::string("FORWARD (AREA=NETMAIL DEST=@PRIMARY@ SUBJECT=\"Fwd: @SUBJECT@\"") + c.options +
                         ")\r\nSTOP\r\n");
    Write("ossmek.cfg", Config("RULES fwd.rul\r\nSCAN TESTECHO\r\n"));
    RunResult ossmek = Run();
    ASSERT_EQ(ossmek.status, 0) << ossmek.console;
    ASSERT_EQ(MsgNumbers("net"), (std::vector<int>{2})) << c.options;
    ASSERT_EQ(Crashmail("SCAN"), 0) << Diagnostics();
    TakeExported();
    EXPECT_EQ(MsgNumbers("net"), c.netAfterToss) << c.options << Diagnostics();
  }
}

// Not against the tosser: the directory of an area that does not exist.
class MsgMissingDirectory : public E2eTest {};

TEST_F(MsgMissingDirectory, ScanWarnsAndAForwardCreatesTheDirectory) {
  WriteMsg("in", 1, MsgFixture{.subject = "Keep me"});
  Write("fwd.rul", "FORWARD (AREA=MOVED)\r\nSTOP\r\n");
  Write("ossmek.cfg",
        "LOG FD x.log\r\nADDRESS 2:280/5\r\nNETAREA TYPO nosuch\r\nNETAREA INBOX in\r\nNETAREA MOVED new/moved\r\n"
        "RULES fwd.rul\r\nSCAN TYPO\r\nSCAN INBOX\r\n");
  RunResult ossmek = Run();
  ASSERT_EQ(ossmek.status, 0) << ossmek.console;
  EXPECT_NE(ossmek.errors.find("WARNING: Unable to open area TYPO\n"), std::string::npos) << ossmek.errors;
  EXPECT_FALSE(std::filesystem::exists(Path("nosuch")));
  EXPECT_EQ(MsgNumbers("new/moved"), (std::vector<int>{2}));
  EXPECT_EQ(GetField(MsgFile("new/moved", 2), 72, 72), "Keep me");
}

// A run stopped by the file-size limit in the middle of writing a message
// (as a full disk or a kill would stop it) leaves no half message for a
// tosser to export.
TEST_F(MsgMissingDirectory, MessageCutByAFileSizeLimitNeverAppears) {
  std::string text;
  while (text.size() < 60000) text += "A line of a long message that will not fit under the limit.\r";
  WriteMsg("in", 1, MsgFixture{.subject = "Too long", .text = text});
  std::filesystem::create_directories(Path("net"));
  Write("fwd.rul", "FORWARD (AREA=NETMAIL)\r\nSTOP\r\n");
  Write("ossmek.cfg", "ADDRESS 2:280/5\r\nNETAREA NETMAIL net\r\nNETAREA INBOX in\r\nRULES fwd.rul\r\nSCAN INBOX\r\n");
  std::string command = "cd '" + Path("").string() + "' && ulimit -f 16 && exec " OSSMEK_BINARY " > run.out 2>&1";
  int raw = std::system(command.c_str());
  EXPECT_FALSE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << Read("run.out");
  EXPECT_TRUE(std::filesystem::is_empty(Path("net"))) << "a half message or a temporary file was left";
  EXPECT_EQ(MsgNumbers("in"), (std::vector<int>{1}));
}

}  // namespace
}  // namespace ossmek::e2e
