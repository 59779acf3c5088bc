// Mail in the charsets it declares: what the console shows of it, what the
// rules find in it, and what Ossmek writes into the messages it makes, also
// through a real tosser.
#include <gtest/gtest.h>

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

// Russian in CP866: "Иван Петров", "Привет", "Как дела?".
const std::string kIvan = "\x88\xA2\xA0\xAD \x8F\xA5\xE2\xE0\xAE\xA2";
const std::string kHello = "\x8F\xE0\xA8\xA2\xA5\xE2";
const std::string kHowAreYou = "\x8A\xA0\xAA \xA4\xA5\xAB\xA0?";

// The text of a *.MSG file: after the 190-byte header, up to its NUL.
std::string TextOf(const std::string& file) {
  std::string text = file.size() > 190 ? file.substr(190) : "";
  return text.substr(0, text.find('\0'));
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class CharsetRun : public E2eTest {};

std::string Repeated(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Sixty Cyrillic letters take 120 bytes in UTF-8: the console shows a line
// of three of them whole, the log as much as a log line holds (255 bytes),
// cut between letters.
TEST_F(CharsetRun, LongDecodedLinesAreNotCutForTheConsole) {
  WriteMsg("net", 1, MsgFixture{.subject = Repeated("\xA6", 60), .text = "\x01" "CHRS: CP866 2\rx\r"});  // ж
  Write("ossmek.cfg", "LOG FD x.log\r\nNETAREA NETMAIL net\r\nRULES show.rul\r\nSCAN NETMAIL\r\n");
  Write("show.rul", "DISPLAY \"@SUBJECT@ @SUBJECT@ @SUBJECT@\"\r\nSTOP\r\n");
  RunResult run = Run({}, "C.UTF-8");
  ASSERT_EQ(run.status, 0) << run.console << run.errors;
  const std::string sixty = Repeated("ж", 60);
  EXPECT_NE(run.console.find("\n" + sixty + " " + sixty + " " + sixty + "\n"), std::string::npos) << run.console;
  const std::string log = Read("x.log");
  EXPECT_NE(log.find("  " + sixty + " " + sixty + " " + Repeated("ж", 6) + "\r\n"), std::string::npos) << log;
}

TEST_F(CharsetRun, TheConsoleShowsMessagesInTheLocalesCharset) {
  WriteMsg("net", 1,
           MsgFixture{.from = kIvan, .subject = kHello, .text = "\x01" "CHRS: CP866 2\r" + kHowAreYou + "\r"});
  // A CHRS line that says UTF-8 over bytes that are not.
  WriteMsg("net", 2, MsgFixture{.from = "\x8C\xA8\xE0", .subject = "Re", .text = "\x01" "CHRS: UTF-8 4\rx\r"});
  Write("ossmek.cfg", "NETAREA NETMAIL net\r\nRULES show.rul\r\nSCAN NETMAIL\r\n");
  Write("show.rul", "DISPLAY \"<@FROM@|@SUBJECT@> ■\"\r\nIF SUBJECT == \"привет\" THEN DISPLAY \"найдено\" END\r\nSTOP\r\n");

  RunResult utf8 = Run({}, "C.UTF-8");
  ASSERT_EQ(utf8.status, 0) << utf8.console << utf8.errors;
  EXPECT_NE(utf8.console.find("<Иван Петров|Привет> ■\nнайдено\n<???|Re> ■\n"), std::string::npos)
      << utf8.console;
  // The program's own texts are CP437 transcoded, as always.
  EXPECT_NE(utf8.console.find(" \xE2\x96\xA0 Scanning"), std::string::npos) << utf8.console;

  // Under the C locale the bytes are shown as they are, but for those a
  // terminal takes for C1 controls (0x80-0x9F): И and П of CP866, the 0x96
  // inside the UTF-8 of ■.
  RunResult plain = Run({}, "C");
  ASSERT_EQ(plain.status, 0) << plain.console << plain.errors;
  const std::string ivan = " \xA2\xA0\xAD  \xA5\xE2\xE0\xAE\xA2";
  const std::string hello = " \xE0\xA8\xA2\xA5\xE2";
  EXPECT_NE(plain.console.find("<" + ivan + "|" + hello + "> \xE2 \xA0\nнайдено\n"), std::string::npos)
      << plain.console;
}

// A locale of another charset (KOI8-R here, made for the test with
// localedef) gets the text converted into it on the console, "?" for what it
// cannot show; the log stays UTF-8.
TEST_F(CharsetRun, ALocaleOfAnotherCharsetGetsItsOwnBytes) {
  const std::string locales = Path("locales");
  std::filesystem::create_directories(locales);
  const std::string make = "localedef -i ru_RU -f KOI8-R '" + locales + "/ru_RU.KOI8-R' >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0) GTEST_SKIP() << "localedef cannot make a KOI8-R locale here";
  extraEnvironment_ = {"LOCPATH=" + locales};
  WriteMsg("net", 1, MsgFixture{.from = kIvan, .subject = kHello, .text = "\x01" "CHRS: CP866 2\rx\r"});
  Write("ossmek.cfg", "LOG FD x.log\r\nNETAREA NETMAIL net\r\nRULES show.rul\r\nSCAN NETMAIL\r\n");
  Write("show.rul", "DISPLAY \"<@FROM@|@SUBJECT@> \xE2\x82\xAC\"\r\nSTOP\r\n");  // the euro sign: not in KOI8-R
  RunResult run = Run({}, "ru_RU.KOI8-R");
  ASSERT_EQ(run.status, 0) << run.console << run.errors;
  // "Иван Петров" and "Привет" in KOI8-R.
  const std::string line = "<\xE9\xD7\xC1\xCE \xF0\xC5\xD4\xD2\xCF\xD7|\xF0\xD2\xC9\xD7\xC5\xD4> ?";
  EXPECT_NE(run.console.find("\n" + line + "\n"), std::string::npos) << run.console;
  EXPECT_NE(Read("x.log").find("  <Иван Петров|Привет> €\r\n"), std::string::npos) << Read("x.log");
}

// The log is written in UTF-8 (in CHARSET's charset when one is set) under
// any locale: a DISPLAY line and a LOGLEVEL 2 line of a CP866 message alike,
// and a control byte in the subject is a blank in every one.
TEST_F(CharsetRun, TheLogIsInOneCharsetWhateverTheLocale) {
  struct Case {
    std::string locale, charsetLine;
    std::string from, subject, mark;  // as the log holds them
  };
  const std::vector<Case> cases = {
      {"C", "", "Иван Петров", "Привет", "■"},
      {"C.UTF-8", "", "Иван Петров", "Привет", "■"},
      {"C", "CHARSET CP866\r\n", kIvan, kHello, "\xFE"},
      {"C.UTF-8", "CHARSET CP866\r\n", kIvan, kHello, "\xFE"},
  };
  Write("show.rul", "DISPLAY \"@FROM@ ■\"\r\nDELETEMSG\r\nSTOP\r\n");
  for (const Case& c : cases) {
    std::filesystem::remove(Path("x.log"));
    WriteMsg("net", 1, MsgFixture{.from = kIvan, .subject = kHello + "\x1B[2J", .text = "\x01" "CHRS: CP866 2\rx\r"});
    Write("ossmek.cfg", c.charsetLine + "LOG FD x.log\r\nLOGLEVEL 2\r\nNETAREA NETMAIL net\r\nRULES show.rul\r\n"
                                        "SCAN NETMAIL\r\n");
    RunResult run = Run({}, c.locale);
    ASSERT_EQ(run.status, 0) << c.locale << run.console << run.errors;
    const std::string log = Read("x.log");
    EXPECT_NE(log.find("  " + c.from + " " + c.mark + "\r\n"), std::string::npos) << c.locale << ":\n" << log;
    EXPECT_NE(log.find("  Deleted NETMAIL #1 from " + c.from + ": " + c.subject + " [2J\r\n"), std::string::npos)
        << c.locale << " " << c.charsetLine << ":\n" << log;
    EXPECT_EQ(log.find('\x1B'), std::string::npos) << log;
  }
}

TEST_F(CharsetRun, AreaAndRunDefaultsForMessagesThatDeclareNothing) {
  WriteMsg("su", 1, MsgFixture{.from = kIvan, .subject = kHello, .text = "no CHRS here\r"});
  // KOI8-R "Привет" in an area without a default of its own: the run's.
  WriteMsg("ru", 1, MsgFixture{.from = "Boris", .subject = "\xF0\xD2\xC9\xD7\xC5\xD4", .text = "x\r"});
  Write("ossmek.cfg",
        "CHARSET KOI8-R\r\nNETAREA SU su CHARSET=CP866\r\nNETAREA RU ru\r\nNETAREA ODD odd CHARSET=NOSUCH\r\n"
        "RULES find.rul\r\nSCAN SU\r\nSCAN RU\r\n");
  Write("find.rul", "IF SUBJECT == \"ПРИВЕТ\" THEN DISPLAY \"hello in @AREATAG@\" END\r\nSTOP\r\n");
  RunResult run = Run();
  ASSERT_EQ(run.status, 0) << run.console << run.errors;
  EXPECT_NE(run.console.find("hello in SU\n"), std::string::npos) << run.console;
  EXPECT_NE(run.console.find("hello in RU\n"), std::string::npos) << run.console;
  EXPECT_EQ(run.errors, "WARNING: Unknown charset NOSUCH, default used\n");
}

// A DOS-era rules file in CP866 (not UTF-8) is read in the run's default and
// finds the same word in mail of every charset.
TEST_F(CharsetRun, ARulesFileInTheDefaultCharsetMatchesEveryCharset) {
  WriteMsg("net", 1, MsgFixture{.subject = "\xF0\xD2\xC9\xD7\xC5\xD4", .text = "\x01" "CHRS: KOI8-R 2\rx\r"});
  WriteMsg("net", 2, MsgFixture{.subject = "привет", .text = "\x01" "CHRS: UTF-8 4\rx\r"});
  WriteMsg("net", 3, MsgFixture{.subject = kHello, .text = "x\r"});
  WriteMsg("net", 4, MsgFixture{.subject = kHello, .text = "\x01" "CHRS: \x1B[2J\x07 2\rx\r"});
  Write("ossmek.cfg", "CHARSET CP866\r\nNETAREA NETMAIL net\r\nRULES dos.rul\r\nSCAN NETMAIL\r\n");
  // IF SUBJECT == "ПРИВЕТ" THEN DISPLAY "Нашёл @SUBJECT@" END, in CP866.
  Write("dos.rul", "IF SUBJECT == \"\x8F\x90\x88\x82\x85\x92\" THEN DISPLAY \"\x8D\xA0\xE8\xF1\xAB @SUBJECT@\" END\r\n"
                   "STOP\r\n");
  RunResult run = Run({}, "C.UTF-8");
  ASSERT_EQ(run.status, 0) << run.console << run.errors;
  EXPECT_EQ(Count(run.console, "Нашёл Привет\n") + Count(run.console, "Нашёл привет\n"), 4u) << run.console;
  // A stranger's control bytes in a CHRS line reach the terminal as "?"; the
  // message is read in the default.
  EXPECT_EQ(run.errors, "WARNING: Unknown charset ?[2J? 2 declared, area default used\n");
}

// Editors put a byte-order mark before UTF-8 files: it is no part of a
// configuration line, a script or a posted text.
TEST_F(CharsetRun, AByteOrderMarkIsNoText) {
  const std::string bom = "\xEF\xBB\xBF";
  WriteMsg("su", 1, MsgFixture{.subject = kHello, .text = "x\r"});
  Write("ossmek.cfg", bom + "NETAREA SU su CHARSET=CP866\r\nADDRESS 2:280/5\r\nEXEC post.rul\r\nRULES find.rul\r\n"
                            "SCAN SU\r\n");
  Write("post.rul", bom + "POST (FILE=note.txt AREA=SU)\r\nSTOP\r\n");
  Write("note.txt", bom + "Привет\r\n");
  Write("find.rul", bom + "IF SUBJECT == \"привет\" THEN DISPLAY \"found @SUBJECT@\" END\r\nSTOP\r\n");
  RunResult run = Run({}, "C.UTF-8");
  ASSERT_EQ(run.status, 0) << run.console << run.errors;
  EXPECT_EQ(run.errors, "");
  EXPECT_NE(run.console.find("found Привет\n"), std::string::npos) << run.console;
  const std::vector<int> numbers = MsgNumbers("su");
  ASSERT_EQ(numbers.size(), 2u);
  EXPECT_NE(TextOf(MsgFile("su", numbers[1])).find("\r" + kHello + "\r"), std::string::npos);
}

// POST into a CP866 area from a UTF-8 file: the message is CP866 with a CHRS
// line; what CP866 cannot hold is "?" and one warning.
TEST_F(CharsetRun, PostedTextGoesIntoTheAreasCharset) {
  Write("note.txt", "Привет всем!\r\nСмайлик: 😀 и ещё 😀\r\n");
  Write("ascii.txt", "Plain text\r\n");
  Write("ossmek.cfg",
        "ADDRESS 2:280/5\r\nNETAREA SU su CHARSET=CP866\r\nEXEC post.rul\r\n");
  Write("post.rul",
        "POST (FILE=note.txt AREA=SU FROM=\"Робот\" TO=\"Всем\" SUBJECT=\"Новости\")\r\n"
        "POST (FILE=ascii.txt AREA=SU SUBJECT=\"Plain\")\r\nSTOP\r\n");
  RunResult run = Run();
  ASSERT_EQ(run.status, 0) << run.console << run.errors;
  EXPECT_EQ(Count(run.errors, "WARNING: Characters CP866 cannot hold written as \"?\""), 1u) << run.errors;
  const std::vector<int> numbers = MsgNumbers("su");
  ASSERT_EQ(numbers.size(), 2u);

  const std::string posted = MsgFile("su", numbers[0]);
  EXPECT_EQ(GetField(posted, 0, 36), "\x90\xAE\xA1\xAE\xE2");        // Робот
  EXPECT_EQ(GetField(posted, 36, 36), "\x82\xE1\xA5\xAC");           // Всем
  EXPECT_EQ(GetField(posted, 72, 72), "\x8D\xAE\xA2\xAE\xE1\xE2\xA8");  // Новости
  const std::string text = TextOf(posted);
  EXPECT_EQ(Count(text, "\x01" "CHRS: CP866 2\r"), 1u) << text;
  EXPECT_NE(text.find("\r" + kHello + " \xA2\xE1\xA5\xAC!\r"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\x91\xAC\xA0\xA9\xAB\xA8\xAA: ? \xA8 \xA5\xE9\xF1 ?\r"), std::string::npos) << text;

  // An ASCII message gets no CHRS line.
  EXPECT_EQ(TextOf(MsgFile("su", numbers[1])).find("CHRS"), std::string::npos);
}

// Every storage keeps the CHRS line of what Ossmek writes, and reads it back.
TEST_F(CharsetRun, EveryStorageKeepsTheChrsLine) {
  Write("note.txt", "Привет всем\r\n");
  Write("ossmek.cfg",
        "ADDRESS 2:280/5\r\nECHOAREA MSG msg CHARSET=CP866\r\nECHOAREA SQ sq/base -$ CHARSET=CP866\r\n"
        "ECHOAREA JM jm/base -J CHARSET=CP866\r\nECHOAREA HU 001" + Path("hu").string() + " -H CHARSET=CP866\r\n"
        "EXEC post.rul\r\nRULES find.rul\r\nSCAN MSG\r\nSCAN SQ\r\nSCAN JM\r\nSCAN HU\r\n");
  Write("post.rul",
        "POST (FILE=note.txt AREA=MSG SUBJECT=\"Новости\")\r\nPOST (FILE=note.txt AREA=SQ SUBJECT=\"Новости\")\r\n"
        "POST (FILE=note.txt AREA=JM SUBJECT=\"Новости\")\r\nPOST (FILE=note.txt AREA=HU SUBJECT=\"Новости\")\r\n"
        "STOP\r\n");
  for (const char* directory : {"hu", "sq", "jm"}) std::filesystem::create_directories(Path(directory));
  Write("find.rul",
        "IF KLUDGE CHRS == \"CP866 2\" AND SUBJECT == \"НОВОСТИ\" THEN DISPLAY \"ok @AREATAG@\" END\r\nSTOP\r\n");
  RunResult run = Run();
  ASSERT_EQ(run.status, 0) << run.console << run.errors;
  for (const char* tag : {"MSG", "SQ", "JM", "HU"})
    EXPECT_NE(run.console.find(std::string("ok ") + tag + "\n"), std::string::npos) << tag << "\n" << run.console;
}

// A POST file that declares its own charset is taken as it is.
TEST_F(CharsetRun, APostFileWithItsOwnChrsLineKeepsIt) {
  Write("koi8.txt", "\x01" "CHRS: KOI8-R 2\r\n\xF0\xD2\xC9\xD7\xC5\xD4\r\n");
  Write("ossmek.cfg", "ADDRESS 2:280/5\r\nNETAREA SU su CHARSET=CP866\r\nEXEC post.rul\r\n");
  Write("post.rul", "POST (FILE=koi8.txt AREA=SU SUBJECT=\"Новости\")\r\nSTOP\r\n");
  RunResult run = Run();
  ASSERT_EQ(run.status, 0) << run.console << run.errors;
  ASSERT_EQ(MsgNumbers("su").size(), 1u);
  const std::string posted = MsgFile("su", MsgNumbers("su")[0]);
  EXPECT_EQ(GetField(posted, 72, 72), "\xEE\xCF\xD7\xCF\xD3\xD4\xC9");  // Новости in KOI8-R
  const std::string text = TextOf(posted);
  EXPECT_EQ(Count(text, "\x01" "CHRS:"), 1u) << text;
  EXPECT_NE(text.find("\x01" "CHRS: KOI8-R 2\r\xF0\xD2\xC9\xD7\xC5\xD4\r"), std::string::npos)
      << ::testing::PrintToString(text);
}

// FORWARD keeps the original's bytes and CHRS line; its UTF-8 footer and
// expanded fields are written in the original's charset.
TEST_F(CharsetRun, ForwardedCopiesKeepTheirCharset) {
  const std::string koi8Hello = "\xF0\xD2\xC9\xD7\xC5\xD4";
  WriteMsg("in", 1,
           MsgFixture{.from = "Boris", .subject = koi8Hello, .text = "\x01" "CHRS: KOI8-R 2\r" + koi8Hello + ", мир\r"});
  Write("foot.txt", "-- переслано из @AREATAG@: @SUBJECT@\r\n");
  Write("ossmek.cfg", "ADDRESS 2:280/5\r\nNETAREA NETMAIL net\r\nNETAREA INBOX in\r\nRULES fwd.rul\r\nSCAN INBOX\r\n");
  Write("fwd.rul", "FORWARD (AREA=NETMAIL FOOTER=foot.txt SUBJECT=\"Fwd: @SUBJECT@ ✓\")\r\nSTOP\r\n");
  RunResult run = Run();
  ASSERT_EQ(run.status, 0) << run.console << run.errors;
  ASSERT_EQ(MsgNumbers("net").size(), 1u);
  const std::string copy = MsgFile("net", MsgNumbers("net")[0]);
  EXPECT_EQ(GetField(copy, 72, 72), "Fwd: " + koi8Hello + " ?");
  const std::string text = TextOf(copy);
  EXPECT_EQ(Count(text, "\x01" "CHRS:"), 1u) << text;
  EXPECT_NE(text.find("\x01" "CHRS: KOI8-R 2\r"), std::string::npos) << text;
  // The original's body as it was: the UTF-8 bytes of ", мир" too.
  EXPECT_NE(text.find(koi8Hello + ", мир\r"), std::string::npos) << text;
  EXPECT_NE(text.find("-- \xD0\xC5\xD2\xC5\xD3\xCC\xC1\xCE\xCF \xC9\xDA INBOX: " + koi8Hello + "\r"), std::string::npos)
      << text;
  EXPECT_EQ(Count(run.errors, "WARNING: Characters KOI8-R cannot hold"), 1u) << run.errors;
}

// A copy of a message that declares nothing, from an area with a default:
// it gets a CHRS line for that default once it is not ASCII.
TEST_F(CharsetRun, ACopyOfUndeclaredMailSaysItsCharset) {
  WriteMsg("su", 1, MsgFixture{.from = kIvan, .subject = kHello, .text = kHowAreYou + "\r"});
  WriteMsg("su", 2, MsgFixture{.subject = "plain", .text = "plain\r"});
  Write("ossmek.cfg",
        "ADDRESS 2:280/5\r\nNETAREA SU su CHARSET=CP866\r\nNETAREA NETMAIL net\r\nRULES fwd.rul\r\nSCAN SU\r\n");
  Write("fwd.rul", "FORWARD (AREA=NETMAIL)\r\nSTOP\r\n");
  RunResult run = Run();
  ASSERT_EQ(run.status, 0) << run.console << run.errors;
  const std::vector<int> numbers = MsgNumbers("net");
  ASSERT_EQ(numbers.size(), 2u);
  const std::string russian = TextOf(MsgFile("net", numbers[0]));
  EXPECT_EQ(Count(russian, "\x01" "CHRS: CP866 2\r"), 1u) << russian;
  EXPECT_NE(russian.find(kHowAreYou + "\r"), std::string::npos) << russian;
  EXPECT_EQ(TextOf(MsgFile("net", numbers[1])).find("CHRS"), std::string::npos);
}

// A CP866 netmail tossed by crashmail, bounced by Ossmek with a UTF-8 header
// file, exported by crashmail: the packet's text is CP866 throughout, with
// one CHRS line.
class CharsetTosserRoundTrip : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    if (std::string missing = CrashmailMissing(); !missing.empty()) GTEST_SKIP() << missing;
    for (const char* sub : {"net", "bad", "inbound", "outbound", "packets", "tmp"})
      std::filesystem::create_directories(Path(sub));
    auto at = [&](const std::string& name) { return "\"" + Path(name).string() + "\""; };
    Write("cm.prefs", CrashmailSettings(at, CrashmailSystem{}) + "AREA \"BAD\" 2:280/5.0 MSG " + at("bad") + "\n");
  }

  int Crashmail(const std::string& arguments) {
    return RunCrashmail(Path("").string(), Path("cm.prefs").string(), arguments);
  }

  std::string Diagnostics() const { return Read("cm.console") + Read("cm.log"); }

  std::vector<PackedMessage> Exported() const {
    std::vector<PackedMessage> messages;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Path(""))) {
      const std::string top = std::filesystem::relative(entry.path(), Path("")).begin()->string();
      if (!entry.is_regular_file() || !(top.starts_with("outbound") || top == "packets")) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (bytes.size() < kPacketHeaderSize || GetWord(bytes, 18) != 2) continue;
      for (const PackedMessage& m : ReadPacket(bytes)) messages.push_back(m);
    }
    return messages;
  }
};

std::string Word(std::uint16_t value) {
  std::string bytes(2, '\0');
  PutWord(bytes, 0, value);
  return bytes;
}

// A packet from 1:105/2 to 2:280/5 with one netmail message.
std::string OnePacket(const PackedMessage& m) {
  std::string bytes(kPacketHeaderSize, '\0');
  PutWord(bytes, 0, 2);
  PutWord(bytes, 2, 5);
  PutWord(bytes, 4, 2026);
  PutWord(bytes, 18, 2);
  PutWord(bytes, 20, 105);
  PutWord(bytes, 22, 280);
  PutWord(bytes, 34, 1);
  PutWord(bytes, 36, 2);
  std::string dateTime = m.dateTime;
  dateTime.resize(20, '\0');
  bytes += Word(2) + Word(m.origNode) + Word(m.destNode) + Word(m.origNet) + Word(m.destNet) + Word(m.attribute) +
           Word(0) + dateTime + m.to + '\0' + m.from + '\0' + m.subject + '\0' + m.text + '\0';
  return bytes + Word(0);
}

TEST_F(CharsetTosserRoundTrip, ABounceOfCp866MailStaysCp866) {
  const PackedMessage incoming{.origNode = 2, .destNode = 5, .origNet = 105, .destNet = 280,
                               .dateTime = "21 Dec 26  07:00:00", .to = "Sysop", .from = kIvan,
                               .subject = kHello,
                               .text = "\x01" "INTL 2:280/5 1:105/2\r\x01" "MSGID: 1:105/2 0badcafe\r"
                                       "\x01" "CHRS: CP866 2\r" + kHowAreYou + "\r"};
  Write("inbound/00000001.pkt", OnePacket(incoming));
  ASSERT_EQ(Crashmail("TOSSDIR '" + Path("inbound").string() + "' NOSECURITY"), 0) << Diagnostics();
  ASSERT_EQ(MsgNumbers("net").size(), 1u) << Diagnostics();

  Write("head.txt", "Ваше письмо \"@SUBJECT@\" от @FROM@ не доставлено.\r\n");
  Write("ossmek.cfg", "ADDRESS 2:280/5\r\nNETAREA NETMAIL net\r\nRULES bounce.rul\r\nSCAN NETMAIL\r\n");
  Write("bounce.rul",
        "IF FROM == \"иван петров\" THEN BOUNCE (AREA=NETMAIL HEADER=head.txt LOCAL=TRUE) DELETEMSG END\r\n"
        "STOP\r\n");
  RunResult run = Run();
  ASSERT_EQ(run.status, 0) << run.console << run.errors;
  ASSERT_EQ(MsgNumbers("net").size(), 1u) << run.console;

  ASSERT_EQ(Crashmail("SCAN"), 0) << Diagnostics();
  const std::vector<PackedMessage> packed = Exported();
  ASSERT_EQ(packed.size(), 1u) << Diagnostics();
  const PackedMessage& bounce = packed[0];
  EXPECT_EQ(bounce.to, kIvan);
  EXPECT_EQ(bounce.subject, kHello);
  const std::string& text = bounce.text;
  EXPECT_EQ(Count(text, "\x01" "CHRS:"), 1u) << text;
  EXPECT_NE(text.find("\x01" "CHRS: CP866 2\r"), std::string::npos) << text;
  // "Ваше письмо "Привет" от Иван Петров не доставлено." in CP866.
  EXPECT_NE(text.find("\x82\xA0\xE8\xA5 \xAF\xA8\xE1\xEC\xAC\xAE \"" + kHello + "\" \xAE\xE2 " + kIvan +
                      " \xAD\xA5 \xA4\xAE\xE1\xE2\xA0\xA2\xAB\xA5\xAD\xAE.\r"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(kHowAreYou + "\r"), std::string::npos) << text;
  // Nothing of the header's UTF-8 came through.
  EXPECT_EQ(text.find_first_of("\xD0\xD1"), std::string::npos) << text;
  EXPECT_EQ(run.errors, "");
}

}  // namespace
}  // namespace ossmek::e2e
