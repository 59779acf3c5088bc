// Whole rules runs that forward, bounce and post between *.MSG areas on disk,
// checking the stored files byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "action_fixture.h"
#include "drivers/drivers.h"
#include "rules/interpreter.h"

namespace ossmek::testing {
namespace {

// The message text starts at this offset. The last header field written by MsgFile is the word at
// 186, so bytes 188 and 189 stay zero.
constexpr std::size_t kHeaderSize = 190;

// The tests fill this by position, so the order of the members matters: after the four strings, 2,
// 3, 4, 5 mean from 2/3 to 4/5.
struct MsgHeader {
  std::string from, to, subject, dateTime;
  std::uint16_t origNet = 0, origNode = 0, destNet = 0, destNode = 0, attribute = 0;
};

// No terminator is written; it comes from the zeroed buffer. A text must be shorter than its
// field, for example at most 35 bytes for the sender, or it runs into the field behind.
void PutText(std::string& bytes, std::size_t offset, const std::string& text) {
  bytes.replace(offset, text.size(), text);
}

// The low byte goes first: 280 is 0x0118 and is stored as 0x18, 0x01.
void PutWord(std::string& bytes, std::size_t offset, std::uint16_t value) {
  bytes[offset] = static_cast<char>(value & 0xFF);
  bytes[offset + 1] = static_cast<char>(value >> 8);
}

// Date and time in the Opus layout: the packed DOS date word, then the time word.
void PutPacked(std::string& bytes, std::size_t offset, std::uint16_t date, std::uint16_t time) {
  PutWord(bytes, offset, date);
  PutWord(bytes, offset + 2, time);
}

// Builds the expected file: a zeroed header with its fields filled in, the text, and one closing
// NUL. The address words do not follow the order of MsgHeader, and without stamped the eight bytes
// from 176 stay zero.
std::string MsgFile(const MsgHeader& h, const std::string& text, bool stamped) {
  std::string bytes(kHeaderSize, '\0');
  PutText(bytes, 0, h.from);
  PutText(bytes, 36, h.to);
  PutText(bytes, 72, h.subject);
  PutText(bytes, 144, h.dateTime);
  PutWord(bytes, 166, h.destNode);
  PutWord(bytes, 168, h.origNode);
  PutWord(bytes, 172, h.origNet);
  PutWord(bytes, 174, h.destNet);
  PutWord(bytes, 186, h.attribute);
  if (stamped) {
    // 5 March 2024: written and arrived 14:07:08 (the seconds in 2-second steps).
    constexpr std::uint16_t kDate = (44 << 9) | (3 << 5) | 5;
    // Hours start at bit 11 and minutes at bit 5, which gives 28672 + 224 = 28896; the 4 added
    // below stands for 8 seconds.
    constexpr std::uint16_t kMinute = (14 << 11) | (7 << 5);
    PutPacked(bytes, 176, kDate, kMinute | 4);
    PutPacked(bytes, 180, kDate, kMinute | 4);
  }
  return bytes + text + '\0';
}

class MsgRunsTest : public ActionTest {
 protected:
  // The base set-up comes first because dir and state are used here. Both directories are made up
  // front, so MessageFiles can list an area that never receives a message; iterating a missing
  // directory would throw.
  void SetUp() override {
    ActionTest::SetUp();
    RegisterDrivers();
    std::filesystem::create_directories(dir / "echo");
    std::filesystem::create_directories(dir / "net");
    EchoAreaKeyword(state, Text("MECHO " + (dir / "echo").string()));
    NetAreaKeyword(state, Text("MNET " + (dir / "net").string()));
  }

  // The message files of an area directory, in number order.
  std::vector<std::filesystem::path> MessageFiles(const std::string& area) const {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir / area)) files.push_back(entry.path());
    // Names are compared as numbers, since as text 10.MSG would sort before 2.MSG. std::stoi stops
    // at the dot, but throws for a name that does not begin with a number.
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
      return std::stoi(a.filename().string()) < std::stoi(b.filename().string());
    });
    return files;
  }

  // One rules run over message 1 of MECHO, as a scan makes it.
  void RunOnFirstMessage(const std::string& script) {
    // A failed ASSERT in this helper returns from the helper alone, and the calling test goes on.
    // An exception from RunRules passes through to the caller, as FailedComposeLeavesNoFile
    // expects; the unique_ptr then destroys the area.
    std::unique_ptr<MessageArea> area = OpenAreaSpec(AreaSpecOf(state, "MECHO"), state.Bases);
    ASSERT_NE(area, nullptr);
    area->SeekFrom(1);
    ASSERT_TRUE(area->Found());
    area->ReadMessage();
    RunRules(state, area.get(), "MECHO", script);
    EXPECT_TRUE(CloseAreaSpec(area));
  }
};

// The tear, origin, SEEN-BY and PATH lines are here because forwarding and bouncing have to alter
// or drop them.
constexpr char kSourceText[] =
    "\x01" "MSGID: 1:2/3 abcd\r\x01" "PID: X\rHello\r--- Ed\r * Origin: Far (1:2/3)\rSEEN-BY: 2/3\r"
    "\x01" "PATH: 2/3\r";

TEST_F(MsgRunsTest, ForwardBounceAndPostStoreExactFiles) {
  MsgHeader source{"Alice", "Bob", "Greetings", "01 Jan 24  10:00:00", 2, 3, 4, 5, 0x0101};
  std::string sourceBytes = MsgFile(source, kSourceText, false);
  WriteFile("echo/1.MSG", sourceBytes);
  std::string foot = WriteFile("foot.txt", "Bye @FROM@\r\n");
  std::string news = WriteFile("news.txt", "News line\r\n");

  // The three commands share one run, so their new ids are numbered 1, 2 and 3 in command order,
  // although the last message goes to another area.
  RunOnFirstMessage("FORWARD (AREA=mnet MSGID=REPLY TO=Carol FOOTER='" + foot + "')\r\n" +
                    "BOUNCE (AREA=MNET)\r\n" + "POST (FILE='" + news + "' AREA=MECHO)\r\nSTOP\r\n");

  std::vector<std::filesystem::path> net = MessageFiles("net");
  ASSERT_EQ(net.size(), 2u);
  EXPECT_EQ(net[0].stem(), "2");
  EXPECT_EQ(net[1].stem(), "3");

  // Compared with the source, only the addressee and the date change; both addresses and the
  // attribute word are carried over.
  MsgHeader forwarded{"Alice", "Carol", "Greetings", "05 Mar 24  14:07:08", 2, 3, 4, 5, 0x0101};
  // MSGID=REPLY turns the old id into a REPLY line below the new one. The quoted tear, origin and
  // SEEN-BY lines are defused as "-!-", " @ Origin" and "SEEN+BY", PATH is dropped, and @FROM@ in
  // the footer becomes Alice ahead of the new tear line.
  EXPECT_EQ(ReadFile(net[0]),
            MsgFile(forwarded,
                    NewId("2:280/5", 1) + "\x01" "INTL 1:4/5 1:2/3\r\x01" "REPLY: 1:2/3 abcd\r\x01" "PID: X\rHello\r"
                    "-!- Ed\r @ Origin: Far (1:2/3)\rSEEN+BY: 2/3\rBye Alice\r--- Tear 1.0\r",
                    true));

  // A bounce swaps names and addresses, so 2/3 to 4/5 becomes 4/5 to 2/3. The old control lines
  // stay visible as text, with @ in place of \x01, and PATH is kept this time.
  MsgHeader bounced{"Bob", "Alice", "Greetings", "05 Mar 24  14:07:08", 4, 5, 2, 3, 0x0101};
  EXPECT_EQ(ReadFile(net[1]),
            MsgFile(bounced,
                    NewId("2:280/5", 2) + "\x01" "INTL 1:2/3 1:4/5\r\x01" "REPLY: 1:2/3 abcd\r@MSGID: 1:2/3 abcd\r"
                    "@PID: X\rHello\r"
                    "-!- Ed\r @ Origin: Far (1:2/3)\rSEEN+BY: 2/3\r@PATH: 2/3\r--- Tear 1.0\r",
                    true));

  std::vector<std::filesystem::path> echo = MessageFiles("echo");
  ASSERT_EQ(echo.size(), 2u);
  EXPECT_EQ(ReadFile(echo[0]), sourceBytes) << "the scanned message is left as it was";
  MsgHeader posted{"Ossmek", "Sysop", "Automated Posting", "05 Mar 24  14:07:08", 280, 5, 280, 5, 0x0100};
  EXPECT_EQ(ReadFile(echo[1]),
            MsgFile(posted,
                    NewId("2:280/5", 3) + "News line\r--- Tear 1.0\r * Origin: My Origin (2:280/5)\r",
                    true));
}

TEST_F(MsgRunsTest, ForwardIntoTheScannedAreaReadsBackThroughTheDriver) {
  MsgHeader source{"Alice", "Bob", "Greetings", "01 Jan 24  10:00:00", 2, 3, 4, 5, 0};
  WriteFile("echo/1.MSG", MsgFile(source, "Hello\r", false));
  // No AREA is given, so the copy goes into the scanned area itself, as message 2.
  RunOnFirstMessage("FORWARD (SUBJECT='Fwd: @SUBJECT@' DEST=1:4/5.6) STOP ");

  std::unique_ptr<MessageArea> area = OpenAreaSpec(AreaSpecOf(state, "MECHO"), state.Bases);
  ASSERT_NE(area, nullptr);
  area->SeekFrom(2);
  ASSERT_TRUE(area->Found());
  area->ReadMessage();
  EXPECT_EQ(area->GetSubject(), "Fwd: Greetings");
  // Echomail carries no address lines: the point of DEST is not stored.
  EXPECT_EQ(area->GetDest(), (FtnAddress{1, 4, 5, 0}));
  EXPECT_EQ(area->GetDate(), "03-05-24");
  std::vector<std::string> lines;
  area->RewindText();
  Text line = area->ReadLine(250);
  // A line is stored only if the end was not yet reached after reading it, so the read that meets
  // the end adds nothing.
  while (!area->TextEnd()) {
    lines.push_back(line.str());
    line = area->ReadLine(250);
  }
  // NewId ends with the line end that ReadLine strips, hence the cut of one character. The origin
  // line names the source's address 1:2/3, while the id uses 2:280/5.
  EXPECT_EQ(lines, (std::vector<std::string>{NewId("2:280/5").substr(0, NewId("2:280/5").size() - 1), "Hello",
                                             "--- Tear 1.0", " * Origin: My Origin (1:2/3)"}));
  EXPECT_TRUE(CloseAreaSpec(area));
}

TEST_F(MsgRunsTest, FailedComposeLeavesNoFile) {
  MsgHeader source{"Alice", "Bob", "Greetings", "01 Jan 24  10:00:00", 2, 3, 4, 5, 0};
  WriteFile("echo/1.MSG", MsgFile(source, "\x01" "MSGID: 1:2/3 1\rHello\r", false));
  // Unlike the FORWARD of the first test, this one has no MSGID option, though its source carries
  // a MSGID line.
  EXPECT_THROW(RunOnFirstMessage("FORWARD (AREA=MNET) STOP "), FatalError);
  std::string missing = (dir / "none.txt").string();
  EXPECT_THROW(RunOnFirstMessage("BOUNCE (AREA=MNET FOOTER='" + missing + "') STOP "), RunError);
  // One check after both failures is enough, since a file left by either of them would still be
  // there.
  EXPECT_TRUE(MessageFiles("net").empty());
}

}  // namespace
}  // namespace ossmek::testing
