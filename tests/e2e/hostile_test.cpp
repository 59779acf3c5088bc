// Messages written by a hostile sender, in every storage kind, run through
// every action that writes what a message holds: nothing from them may start
// a line or a control line, steer a path or a terminal, or be lost on the way.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "drivers/hudson_fixture.h"
#include "drivers/jam_fixture.h"
#include "drivers/squish_fixture.h"
#include "e2e_support.h"

namespace ossmek::e2e {
namespace {

namespace fs = std::filesystem;

enum class Kind { Msg, Squish, Jam, Hudson };

const char* KindName(Kind k) {
  switch (k) {
    case Kind::Msg: return "Msg";
    case Kind::Squish: return "Squish";
    case Kind::Jam: return "Jam";
    case Kind::Hudson: return "Hudson";
  }
  return "";
}

// One hostile message; control lines without their ^A.
struct Evil {
  std::string from, to, subject;
  std::vector<std::string> controls;
  std::string text;
};

// A text of more than a megabyte whose last line must arrive.
std::string HugeText() {
  std::string text;
  for (int i = 0; text.size() < 1200 * 1024; ++i) text += "line " + std::to_string(i) + " of a long report\r";
  return text + "END-OF-TEXT\r";
}

std::vector<Evil> EvilMessages() {
  const std::string longIntl = "INTL" + std::string(300, ' ') + "9:99/99 2:280/5";
  return {
      {"Mallory\r\x01" "FAKE1 from", "Bob\x1b[2J", "s\r\x01" "FAKE2 subj\n\x7f\x8d",
       {"MSGID: 2:280/5 1234abcd", longIntl, "XLONG " + std::string(300, 'x') + " tail", "PID: after long"},
       "Hello\r"},
      {"..", "All", "../../evil", {"MSGID: 2:280/5 00000002"}, HugeText()},
      {"", "\x1b]0;owned\x07", ".", {}, "Short\r"},
  };
}

// JAM keeps control values apart from the text: a value may hold bytes that
// a line-based kind takes as a line end, and the ^A that starts a control
// line in Squish's control information.
std::vector<std::string> JamControls() {
  return {"MSGID: 2:280/5 3\r\x01" "FAKE3 msgid", "PID: x\n\x01" "FAKE4 pid"};
}

class HostileBase : public E2eTest {
 protected:
  static std::string AreaLine(const std::string& tag, Kind k, const std::string& dir, int board) {
    switch (k) {
      case Kind::Msg: return "NETAREA " + tag + " " + dir + "\r\n";
      case Kind::Squish: return "NETAREA " + tag + " " + dir + "/base -$\r\n";
      case Kind::Jam: return "NETAREA " + tag + " " + dir + "/base -J\r\n";
      case Kind::Hudson: return "NETAREA " + tag + " 00" + std::to_string(board) + dir + " -H\r\n";
    }
    return "";
  }

  void WriteSource(Kind k, const std::string& dir) {
    fs::create_directories(Path(dir));
    std::vector<Evil> messages = EvilMessages();
    switch (k) {
      case Kind::Msg: {
        int n = 1;
        for (const Evil& e : messages) {
          std::string text;
          for (const std::string& c : e.controls) text += "\x01" + c + "\r";
          WriteMsg(dir, n++, MsgFixture{.from = e.from, .to = e.to, .subject = e.subject, .text = text + e.text});
        }
        break;
      }
      case Kind::Squish: {
        messages.insert(messages.end(), extraSquish_.begin(), extraSquish_.end());
        std::vector<squishtest::FrameSpec> frames;
        for (const Evil& e : messages) {
          std::string control;
          for (const std::string& c : e.controls) control += "\x01" + c;
          frames.push_back(squishtest::FrameSpec{
              .from = e.from, .to = e.to, .subject = e.subject, .control = control + '\0', .text = e.text + '\0'});
        }
        frames.push_back(squishtest::FrameSpec{.subject = "lying", .control = "\x01PID: x" + std::string(1, '\0')});
        squishtest::Built b = squishtest::BuildBase(frames);
        squishtest::Put32(b.sqd, b.offsets.back() + 20, 0x7FFFFFF0);  // control longer than the frame
        Write(dir + "/base.sqd", b.sqd);
        Write(dir + "/base.sqi", b.sqi);
        break;
      }
      case Kind::Jam: {
        messages.push_back({std::string("Eve\0x", 5), "All", "separate", JamControls(), std::string("Hi\0after NUL\r", 14)});
        std::vector<jamtest::MessageSpec> specs;
        for (const Evil& e : messages) {
          jamtest::MessageSpec m = jamtest::Plain(e.from, e.to, e.subject, e.text);
          for (const std::string& c : e.controls) {
            if (c.rfind("MSGID: ", 0) == 0) m.subfields.push_back({4, c.substr(7)});
            else if (c.rfind("PID: ", 0) == 0) m.subfields.push_back({7, c.substr(5)});
            else m.subfields.push_back({2000, c});
          }
          specs.push_back(m);
        }
        jamtest::MessageSpec lying = jamtest::Plain("Liar", "All", "lying", "Hi\r");
        lying.textLength = 0x7FFFFFF0;  // text beyond the end of the file
        specs.push_back(lying);
        lying = jamtest::Plain("Liar", "All", "lying", "Hi\r");
        lying.statedSubfieldLength = 0x7FFFFFF0;
        specs.push_back(lying);
        jamtest::WriteBase(Path(dir + "/base"), jamtest::BuildBase(specs));
        break;
      }
      case Kind::Hudson: {
        messages.push_back({"Eve", "All", "nul", {}, std::string("Hi\0after NUL\r", 14)});
        std::string hdr, idx, toidx, txt;
        std::uint16_t number = 0;
        for (const Evil& e : messages) {
          hudsontest::StoredMsg m{.number = ++number, .board = 1, .from = e.from, .to = e.to,
                                  .subject = e.subject};
          std::string text;
          for (const std::string& c : e.controls) text += "\x01" + c + "\r";
          std::string blocks = hudsontest::TextBlocks(text + e.text);
          hdr += hudsontest::HeaderBytes(m, static_cast<std::uint16_t>(txt.size() / 256),
                                         static_cast<std::uint16_t>(blocks.size() / 256));
          txt += blocks;
          idx += hudsontest::Word(m.number) + '\x01';
          toidx += hudsontest::Counted(m.to, 36);
        }
        // Length bytes beyond their fields, a text beyond the end of the file.
        hudsontest::StoredMsg liar{.number = ++number, .board = 1, .subject = "lying"};
        std::string h = hudsontest::HeaderBytes(liar, 0xFFF0, 0x0100);
        for (std::size_t at : {27u, 33u, 42u, 78u, 114u}) h[at] = '\xFF';
        hdr += h;
        idx += hudsontest::Word(liar.number) + '\x01';
        toidx += hudsontest::Counted(liar.to, 36);
        Write(dir + "/msginfo.bbs", hudsontest::InfoBytes(1, number, number, {{1, number}}));
        Write(dir + "/msghdr.bbs", hdr);
        Write(dir + "/msgidx.bbs", idx);
        Write(dir + "/msgtoidx.bbs", toidx);
        Write(dir + "/msgtxt.bbs", txt);
        break;
      }
    }
  }

  // Every byte the run wrote under `dir`, Hudson text records joined up so
  // that a line is not split by their length bytes.
  std::string WrittenBytes(const std::string& dir) const {
    std::string all;
    for (const auto& entry : fs::directory_iterator(Path(dir))) {
      std::string name = entry.path().filename().string();
      std::string bytes = Read(dir + "/" + name);
      if (name == "msgtxt.bbs" || name == "MSGTXT.BBS") {
        std::string joined;
        for (std::size_t at = 0; at + 256 <= bytes.size(); at += 256)
          joined += bytes.substr(at + 1, static_cast<unsigned char>(bytes[at]));
        bytes = joined;
      }
      all += bytes + '\n';
    }
    return all;
  }

  std::vector<Evil> extraSquish_;  // more messages for a Squish source

  void Configure(const std::string& areas, const std::string& scan, const std::string& rules) {
    Write("ossmek.cfg", "LOG FD x.log\r\nADDRESS 2:280/5\r\n" + areas + "RULES r.rul\r\nSCAN " + scan + "\r\n");
    Write("r.rul", rules);
  }
};

// The bytes around the first `key` in `s`, for a failure message.
std::string Around(const std::string& s, const std::string& key) {
  std::size_t at = s.find(key);
  if (at == std::string::npos) return "";
  std::string out;
  for (char c : s.substr(at < 60 ? 0 : at - 60, 120)) {
    auto b = static_cast<unsigned char>(c);
    out += (b < 32 || b >= 127) ? "<" + std::to_string(b) + ">" : std::string(1, c);
  }
  return out;
}

class HostileRun : public HostileBase, public ::testing::WithParamInterface<std::tuple<Kind, Kind>> {};

// Bytes a terminal or a log reader would act on.
std::string ControlBytesIn(const std::string& s, const std::string& allowed) {
  std::string found;
  for (char c : s) {
    auto b = static_cast<unsigned char>(c);
    if ((b < 32 || b == 127) && allowed.find(c) == std::string::npos) found += "\\x" + std::to_string(b);
  }
  return found;
}

TEST_P(HostileRun, SenderTextStaysTextAndNothingIsLost) {
  const auto [from, to] = GetParam();
  WriteSource(from, "src");
  fs::create_directories(Path("dst"));
  fs::create_directories(Path("names"));
  Write("h.hdr", "Re: @SUBJECT@ from @FROM@ [@KLUDGE[XLONG]@] <@MSGID@>\r\n");
  const std::string areas = AreaLine("SRC", from, "src", 1) + AreaLine("DST", to, "dst", 2);
  Configure(areas, "SRC",
            "DISPLAY \"<@FROM@|@TO@|@SUBJECT@|@KLUDGE[PID]@|@MSGID@>\"\r\n"
            "APPEND list.lst \"@FROM@|@SUBJECT@\"\r\n"
            "APPEND names/@FROM@ \"@SUBJECT@\"\r\n"
            "APPEND names/@SUBJECT@ \"@FROM@\"\r\n"
            "FORWARD (AREA=DST HEADER=h.hdr MSGID=PRESERVE)\r\n"
            "BOUNCE (AREA=DST HEADER=h.hdr)\r\n"
            "STOP\r\n");
  RunResult result = Run();
  ASSERT_EQ(result.status, 0) << result.console << result.errors;
  EXPECT_EQ(result.errors.find("Sanitizer"), std::string::npos) << result.errors;
  EXPECT_EQ(result.errors.find("runtime error"), std::string::npos) << result.errors;
  EXPECT_EQ(ControlBytesIn(result.console, "\n"), "") << result.console;
  EXPECT_EQ(ControlBytesIn(result.errors, "\n"), "") << result.errors;
  EXPECT_EQ(ControlBytesIn(Read("x.log"), "\r\n"), "") << Read("x.log");

  // One list line per message, and files only where the rules name them.
  const std::string list = Read("list.lst");
  std::size_t expected = 0;
  for (std::size_t at = result.console.find("\n<"); at != std::string::npos; at = result.console.find("\n<", at + 1))
    ++expected;
  EXPECT_GE(expected, from == Kind::Jam ? 4u : 3u) << result.console;
  EXPECT_EQ(static_cast<std::size_t>(std::count(list.begin(), list.end(), '\n')), expected) << list;
  EXPECT_EQ(ControlBytesIn(list, "\r\n"), "") << list;
  for (const auto& entry : fs::recursive_directory_iterator(Path(""))) {
    if (entry.path().filename().string().find("evil") != std::string::npos) {
      EXPECT_EQ(entry.path().parent_path(), Path("names")) << entry.path();
    }
  }
  for (const auto& entry : fs::directory_iterator(Path("names"))) EXPECT_TRUE(entry.is_regular_file()) << entry.path();

  // No forged control line or line start in what was written.
  const std::string written = WrittenBytes("dst");
  // (The names and subject are copied into header fields as they are; only
  // the control values below can reach a text or control information.)
  for (const std::string fake : {"FAKE3", "FAKE4"}) {
    EXPECT_EQ(written.find("\x01" + fake), std::string::npos) << fake << Around(written, "\x01" + fake);
    EXPECT_EQ(written.find("\r" + fake), std::string::npos) << fake;
    EXPECT_EQ(written.find("\n" + fake), std::string::npos) << fake;
    EXPECT_EQ(written.find(std::string(1, '\0') + fake), std::string::npos) << fake;
  }
  EXPECT_EQ(written.find("\r9:99/99"), std::string::npos);
  EXPECT_EQ(written.find("\rxxxxxxxx"), std::string::npos) << "a piece of a long control line as a line";
  // The huge text arrives whole, every byte of it.
  EXPECT_NE(written.find(HugeText()), std::string::npos) << "the huge text, uncut";

  // Read back by Ossmek itself, and copied on into a *.MSG area: the copies
  // hold no control line a sender forged, and all of their text.
  fs::create_directories(Path("chk"));
  Configure(AreaLine("DST", to, "dst", 2) + AreaLine("CHK", Kind::Msg, "chk", 3), "DST",
            "DISPLAY \"[@KLUDGE[FAKE1]@|@KLUDGE[FAKE2]@|@KLUDGE[FAKE3]@|@KLUDGE[FAKE4]@|@KLUDGE[INTL]@]\"\r\n"
            "FORWARD (AREA=CHK MSGID=PRESERVE) STOP\r\n");
  RunResult back = Run();
  ASSERT_EQ(back.status, 0) << back.console << back.errors;
  EXPECT_EQ(back.errors, "");
  EXPECT_EQ(back.console.find("FAKE"), std::string::npos) << back.console;
  EXPECT_EQ(back.console.find("9:99/99"), std::string::npos) << back.console;
  std::string copies;
  for (int number : MsgNumbers("chk")) {
    const std::string text = MsgFile("chk", number).substr(190);
    EXPECT_EQ(text.find('\0'), text.size() - 1) << "a NUL ends a *.MSG text for every reader" << Around(text, "Hi");
    copies += text;
  }
  EXPECT_NE(copies.find(HugeText()), std::string::npos) << "the huge text, uncut";
  if (from == Kind::Jam || from == Kind::Hudson) {
    EXPECT_NE(copies.find("after NUL\r"), std::string::npos) << "the text after a NUL in the text";
  }
}

TEST_F(HostileBase, SquishControlValueWithALineEndStaysOneControlLine) {
  // A CR or LF inside a value of the control information must not end the
  // control line: the rest ("FAKE3 msgid") would become a line of ordinary
  // text, in the scan and in every copy, and could start an origin line.
  extraSquish_ = {{"Eve", "All", "separate", {"MSGID: 2:280/5 3\rFAKE3 msgid", "PID: x\nFAKE4 pid"}, "Hi\r"}};
  WriteSource(Kind::Squish, "src");
  fs::create_directories(Path("dst"));
  Configure(AreaLine("SRC", Kind::Squish, "src", 1) + AreaLine("DST", Kind::Msg, "dst", 2), "SRC",
            "IF SUBJECT == \"separate\" THEN FORWARD (AREA=DST MSGID=PRESERVE) END STOP\r\n");
  RunResult result = Run();
  ASSERT_EQ(result.status, 0) << result.console << result.errors;
  ASSERT_EQ(MsgNumbers("dst").size(), 1u);
  const std::string text = MsgFile("dst", MsgNumbers("dst").front()).substr(190);
  EXPECT_EQ(text.find("\rFAKE"), std::string::npos) << text;
  EXPECT_NE(text.find("\x01MSGID: 2:280/5 3 FAKE3 msgid\r"), std::string::npos) << text;
}

TEST_F(HostileBase, MsgFileShorterThanAHeaderIsNoMessage) {
  // Another program has begun writing message 2 in place: a part of a header
  // is not a message to copy, bounce or delete.
  fs::create_directories(Path("dst"));
  WriteMsg("src", 1, MsgFixture{.subject = "one"});
  Write("src/2.msg", MsgBytes(MsgFixture{.subject = "being written"}).substr(0, 100));
  WriteMsg("src", 3, MsgFixture{.subject = "three"});
  Configure(AreaLine("SRC", Kind::Msg, "src", 1) + AreaLine("DST", Kind::Msg, "dst", 2), "SRC",
            "DISPLAY \"<@SUBJECT@>\" FORWARD (AREA=DST) DELETEMSG STOP\r\n");
  RunResult result = Run();
  EXPECT_EQ(result.status, 0) << result.console << result.errors;
  EXPECT_EQ(result.errors, "WARNING: Unable to read message 2 in area SRC\n");
  EXPECT_NE(result.console.find("<one>\n   \xFE Deleting message 1\n<three>\n   \xFE Deleting message 3\n"), std::string::npos) << result.console;
  EXPECT_EQ(MsgNumbers("src"), std::vector<int>{2});
  EXPECT_EQ(Read("src/2.msg").size(), 100u);
  EXPECT_EQ(MsgNumbers("dst").size(), 2u);
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<Kind, Kind>>& info) {
  return std::string(KindName(std::get<0>(info.param))) + "To" + KindName(std::get<1>(info.param));
}

constexpr Kind kKinds[] = {Kind::Msg, Kind::Squish, Kind::Jam, Kind::Hudson};

INSTANTIATE_TEST_SUITE_P(EveryKind, HostileRun,
                         ::testing::Combine(::testing::ValuesIn(kKinds), ::testing::ValuesIn(kKinds)), CaseName);

}  // namespace
}  // namespace ossmek::e2e
