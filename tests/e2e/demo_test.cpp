// Runs the bundled example (examples/demo) through its own run-demo.sh with
// the built binary and checks what it leaves behind: console lines, the
// *.MSG files and the Squish base of the areas (read byte by byte,
// independently of the drivers), the files written by APPEND and TOUCH, and
// the log.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "drivers/jam_fixture.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using ossmek::testing::ReadBytes;
using ossmek::testing::ScratchDir;

// The outcome of one script run. The status stays -1 when the pipe cannot be opened or the shell
// does not exit normally, so a check for 0 fails in both cases.
struct RunResult {
  int status = -1;
  std::string output;
};

// The script is the one place that prepares the scratch copy; the test uses
// it exactly as `make demo` does. LC_ALL=C keeps the console bytes CP437.
RunResult RunDemo(const fs::path& scratch) {
  // Both macros must expand to string literals, because they are joined to their neighbours at
  // compile time. The single quotes let the paths hold spaces, but no path may itself contain a
  // single quote. 2>&1 folds the error stream into the output, so a failed test can print the
  // reason.
  const std::string command = "LC_ALL=C sh '" OSSMEK_SOURCE_DIR "/examples/demo/run-demo.sh' '" OSSMEK_BINARY
                              "' '" + scratch.string() + "' 2>&1";
  RunResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  // The pipe is drained to its end before pclose, so the script cannot block on a full pipe.
  // Appending with an explicit length keeps NUL bytes in the output.
  std::size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
  // pclose returns a wait status, not the exit code; the exit code can be taken out only when the
  // shell exited normally.
  const int raw = pclose(pipe);
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return result;
}

// One FTS-0001 message file: 190-byte header, then the text up to its NUL.
struct StoredMessage {
  // The number comes from the file name in a *.MSG area and from the index entry in a Squish base.
  // The text still holds the control lines and the bare CR line ends.
  long number = 0;
  std::string from, to, subject, text;
  std::uint16_t origNet = 0, origNode = 0, destNet = 0, destNode = 0, attribute = 0;
};

// Cuts a fixed-size field at its first NUL. A field filled to the last byte has no NUL; find then
// returns npos and the whole field is kept. The offset must lie within the bytes, or substr
// throws, so the callers check the size first.
std::string HeaderText(const std::string& bytes, std::size_t offset, std::size_t size) {
  const std::string field = bytes.substr(offset, size);
  return field.substr(0, field.find('\0'));
}

// Reads a 16-bit little-endian number. The casts to unsigned char stop bytes from 0x80 up from
// being sign-extended into the high byte. Bytes 18 01 give 0x18 | 0x0100 = 280, the net number of
// 2:280/5. Both bytes must exist; there is no range check here.
std::uint16_t HeaderWord(const std::string& bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[offset]) |
                                    static_cast<unsigned char>(bytes[offset + 1]) << 8);
}

// Collects the messages of one directory in number order. Other files are passed over, while a
// numbered *.MSG file that is too short counts as a test failure but does not stop the reading of
// the rest.
std::vector<StoredMessage> ReadMsgArea(const fs::path& directory) {
  std::vector<StoredMessage> messages;
  for (const auto& entry : fs::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    const std::size_t dot = name.find('.');
    if (dot == std::string::npos || dot == 0) continue;
    // The extension starts after the first dot, so "1.msg.bak" yields "MSG.BAK" and is skipped.
    // Upper-casing accepts "1.msg" and "1.MSG" alike.
    std::string extension = name.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(), ::toupper);
    // The first non-digit must be the dot itself, so the stem is all digits and std::stol below
    // has a number to parse. "12a.msg" gives position 2 against a dot at 3 and is skipped.
    if (extension != "MSG" || name.find_first_not_of("0123456789") != dot) continue;
    const std::string bytes = ReadBytes(entry.path());
    // Every fixed offset read below lies under 190, so this one check covers them all.
    if (bytes.size() < 190) {
      ADD_FAILURE() << name << " is shorter than a message header";
      continue;
    }
    StoredMessage m;
    m.number = std::stol(name.substr(0, dot));
    m.from = HeaderText(bytes, 0, 36);
    m.to = HeaderText(bytes, 36, 36);
    m.subject = HeaderText(bytes, 72, 72);
    // The address words are not laid out in matching pairs: the destination node comes before the
    // origin node, but the origin net comes before the destination net. Swapping two offsets would
    // silently exchange sender and receiver.
    m.destNode = HeaderWord(bytes, 166);
    m.origNode = HeaderWord(bytes, 168);
    m.origNet = HeaderWord(bytes, 172);
    m.destNet = HeaderWord(bytes, 174);
    m.attribute = HeaderWord(bytes, 186);
    // EXPECT_NE does not end the function, so the substr below must also cope with a missing NUL;
    // it then takes everything after the header.
    const std::size_t end = bytes.find('\0', 190);
    EXPECT_NE(end, std::string::npos) << name << ": text without its NUL";
    m.text = bytes.substr(190, end == std::string::npos ? std::string::npos : end - 190);
    messages.push_back(m);
  }
  // Directory iteration has no defined order. Sorting by the numeric value puts 10 after 9, which
  // a sort by name would not, and lets the tests index messages by position.
  std::sort(messages.begin(), messages.end(),
            [](const StoredMessage& a, const StoredMessage& b) { return a.number < b.number; });
  return messages;
}

// Joins two little-endian words, low word first: bytes 53 44 AE AF give 0x4453 and 0xAFAE,
// together 0xAFAE4453. The high word is widened before the shift, since a 16-bit value would
// otherwise be promoted to signed int and could overflow.
std::uint32_t Get32(const std::string& bytes, std::size_t offset) {
  return static_cast<std::uint32_t>(HeaderWord(bytes, offset)) | static_cast<std::uint32_t>(HeaderWord(bytes, offset + 2)) << 16;
}

// A Squish base: the messages the index names, in its order, each read from
// its frame (28-byte frame header, 238-byte message header, control
// information and text up to the text's NUL).
std::vector<StoredMessage> ReadSquishArea(const fs::path& base) {
  // The base is named without an extension; the data file and the index sit side by side under the
  // same stem.
  const std::string sqd = ReadBytes(base.string() + ".sqd");
  const std::string sqi = ReadBytes(base.string() + ".sqi");
  std::vector<StoredMessage> messages;
  // An index entry takes 12 bytes, of which the first two 32-bit values are used here: the frame's
  // offset in the data file and the message number.
  EXPECT_EQ(sqi.size() % 12, 0u);
  EXPECT_GE(sqd.size(), 256u);
  if (sqd.size() < 256) return messages;
  EXPECT_EQ(Get32(sqd, 4), sqi.size() / 12) << "the base header counts the index entries";
  for (std::size_t at = 0; at + 12 <= sqi.size(); at += 12) {
    const std::uint32_t frame = Get32(sqi, at);
    // The size test comes first, so the signature and frame type are read only when the headers
    // fit in the file. A frame type of 0 marks a stored message; any other value means the index
    // points at something else.
    if (frame + 28 + 238 > sqd.size() || Get32(sqd, frame) != 0xAFAE4453 || HeaderWord(sqd, frame + 24) != 0) {
      ADD_FAILURE() << "index entry " << at / 12 << " names no message frame";
      continue;
    }
    // The length covers the message header, the control information and the text together, which
    // is why 238 is taken off it below to get the size of the body.
    const std::uint32_t length = Get32(sqd, frame + 16), control = Get32(sqd, frame + 20);
    const std::string header = sqd.substr(frame + 28, 238);
    StoredMessage m;
    m.number = Get32(sqi, at + 4);
    m.from = HeaderText(header, 4, 36);
    m.to = HeaderText(header, 40, 36);
    m.subject = HeaderText(header, 76, 72);
    m.attribute = HeaderWord(header, 0);
    m.origNet = HeaderWord(header, 150);
    m.origNode = HeaderWord(header, 152);
    m.destNet = HeaderWord(header, 158);
    m.destNode = HeaderWord(header, 160);
    const std::string body = sqd.substr(frame + 28 + 238, length - 238);
    // The search starts behind the control information, so a NUL within that part does not end the
    // text early. The text kept below still begins with the control information, which lets a test
    // check the control lines.
    const std::size_t end = body.find('\0', control);
    EXPECT_NE(end, std::string::npos) << "text without its NUL";
    m.text = body.substr(0, end);
    messages.push_back(m);
  }
  return messages;
}

// Reduces messages to "from / subject" strings, which can be compared as a list and read easily in
// a failure message.
std::vector<std::string> Senders(const std::vector<StoredMessage>& messages) {
  std::vector<std::string> senders;
  for (const auto& m : messages) senders.push_back(m.from + " / " + m.subject);
  return senders;
}

// Returns the first message whose subject matches exactly, or nullptr. The pointer refers into the
// caller's vector, so that vector must outlive it and stay unchanged; passing a temporary would
// leave it dangling.
const StoredMessage* FindBySubject(const std::vector<StoredMessage>& messages, const std::string& subject) {
  for (const auto& m : messages)
    if (m.subject == subject) return &m;
  return nullptr;
}

// Splits on CR LF and marks a last line that lacks it: "a\r\nb" gives "a" and "b<no CR LF>". A
// closing CR LF adds no empty line, and empty input gives no lines, so the size of the result is
// the number of lines written.
std::vector<std::string> CrLfLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t end = bytes.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(bytes.substr(start) + "<no CR LF>");
      break;
    }
    lines.push_back(bytes.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// Moves on by one byte after each match, so overlapping matches count too: "aa" occurs twice in
// "aaa".
std::size_t CountOccurrences(const std::string& haystack, const std::string& needle) {
  std::size_t count = 0;
  for (std::size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++count;
  return count;
}

// Runs the demo once for the whole suite and shares the result, so the tests must only read the
// shared directory. Tests that need another run or want to change files use a sibling directory
// under the same root.
class DemoTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The root has to exist before the run, because Scratch() dereferences it to build the path
    // handed to the script.
    root_ = new ScratchDir;
    run_ = new RunResult(RunDemo(Scratch()));
  }
  static void TearDownTestSuite() {
    delete run_;
    delete root_;
  }
  static fs::path Scratch() { return root_->path() / "demo"; }
  static const RunResult& Run() { return *run_; }

 private:
  static ScratchDir* root_;
  static RunResult* run_;
};

ScratchDir* DemoTest::root_ = nullptr;
RunResult* DemoTest::run_ = nullptr;

TEST_F(DemoTest, RunsToTheEndWithoutErrors) {
  const std::string& out = Run().output;
  EXPECT_EQ(Run().status, 0) << out;
  // Each text starts with a line feed, so it matches only at the start of a console line. Those
  // spanning several lines also check that the lines follow one another directly. 0xFE is the
  // square bullet in CP437.
  for (const char* line : {"\n \xFE Scanning *.msg echomail area FIDOTEST\n", "\n \xFE Scanning *.msg netmail area NETMAIL\n",
                           "\n \xFE Scanning *.msg bad area BAD\n", "\n \xFE Scanning Squish dupe area DUPES\n",
                           "\n   \xFE Processing areas.cfg Done\n", "\n   \xFE Executing file: post.rul\n",
                           "\n   \xFE Reading Rules file: rules.rul\n", "\n \xFE Ossmek done\n",
                           "\n   Bob Miller (1:105/2) to Jane Doe (2:280/5): Files for the weekend\n"
                           "     no user 'Jane Doe' here: bounced to 1:105/2\n   \xFE Deleting message ",
                           "\n     written with GoldED+/LNX 1.1.5\n", "\n     from outside net 2:280\n",
                           "\n     duplicate of 2:280/9 6a2f0001: moved to DUPES\n   \xFE Deleting message ",
                           "\n   netmail.flg exists: a mailer would now send the new netmail\n"})
    EXPECT_NE(out.find(line), std::string::npos) << "missing: " << line << "\nin:\n" << out;
  // The searches above would not notice an extra deletion; the exact count does.
  EXPECT_EQ(CountOccurrences(out, "\n   \xFE Deleting message "), 3u) << out;
  for (const char* bad : {"FATAL ERROR", "WARNING", "Unexpected panic"})
    EXPECT_EQ(out.find(bad), std::string::npos) << out;
}

TEST_F(DemoTest, EchoAreaKeepsTheWantedMessagesAndMovesTheOthersAside) {
  const auto echo = ReadMsgArea(Scratch() / "echo" / "fidotest");
  // The entries are compared as prefixes: rfind(prefix, 0) looks only at position 0. That leaves
  // open how the subject of the posted rules goes on after the comma.
  const std::vector<std::string> kept = {"Mike Brown / Welcome to FIDOTEST", "Alice Cooper / Question for the sysop",
                                         "Area Moderator / FIDOTEST rules, "};
  ASSERT_EQ(echo.size(), kept.size()) << testing::PrintToString(Senders(echo));
  for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(Senders(echo)[i].rfind(kept[i], 0), 0u) << Senders(echo)[i];

  // A posted echomail message keeps its own tear line and origin when they end the file...
  EXPECT_NE(echo[0].text.find("\rMike\r--- GoldED+/LNX 1.1.5\r * Origin: Brown's Point (2:280/9)\r"), std::string::npos)
      << echo[0].text;
  // ...and one without them gets Ossmek's, with the primary address.
  EXPECT_NE(echo[2].text.find("- Be nice.\r--- Ossmek demo\r * Origin: The Ossmek demo system (2:280/5)\r"),
            std::string::npos)
      << echo[2].text;

  const auto bad = ReadMsgArea(Scratch() / "bad");
  // A fatal assertion, because the lines below index the first element and must not run on an
  // empty area.
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad[0].from, "Cheap Deals");
  EXPECT_EQ(bad[0].origNet, 105);
  EXPECT_EQ(bad[0].origNode, 666);
  // MSGID=PRESERVE keeps the control line; the header goes before the first text line.
  EXPECT_NE(bad[0].text.find("\x01MSGID: 1:105/666 deadbeef\r\x01PID: SpamMaster 9000\r"
                             "[Moved here from FIDOTEST by Ossmek: the sender is on the twit list.]\r\r"
                             "Dear friend,"),
            std::string::npos)
      << bad[0].text;

  // DUPES is a Squish base, created by the first FORWARD into it.
  const auto dupes = ReadSquishArea(Scratch() / "squish" / "dupes");
  ASSERT_EQ(dupes.size(), 1u);
  EXPECT_EQ(dupes[0].number, 1);
  EXPECT_EQ(dupes[0].subject, "Welcome to FIDOTEST");
  // Squish keeps the control lines in the control information, ^A-separated.
  EXPECT_EQ(dupes[0].text.rfind("\x01MSGID: 2:280/9 6a2f0001\x01", 0), 0u) << testing::PrintToString(dupes[0].text);
}

TEST_F(DemoTest, NetmailHoldsTheForwardTheBounceAndTheCrashMail) {
  const auto net = ReadMsgArea(Scratch() / "netmail");
  ASSERT_EQ(net.size(), 4u) << testing::PrintToString(Senders(net));
  EXPECT_EQ(FindBySubject(net, "Files for the weekend"), nullptr) << "the bounced original is deleted";

  const StoredMessage* point = FindBySubject(net, "Meeting on Friday");
  ASSERT_NE(point, nullptr);
  // The match has to be at position 0, so the control lines must open the text in exactly this
  // order. INTL names the destination first and then the origin.
  EXPECT_EQ(point->text.rfind("\x01TOPT 1\r\x01INTL 2:280/5 2:280/8\r\x01MSGID: 2:280/8 5f3a0001\rHi,\r", 0), 0u)
      << point->text;

  const StoredMessage* transit = FindBySubject(net, "URGENT: your node is down");
  ASSERT_NE(transit, nullptr);
  EXPECT_EQ(transit->attribute & 0x0002, 0x0002) << "SETFLAG CRASH is saved in the message file";
  EXPECT_EQ(transit->attribute & 0x0100, 0x0100) << "posted messages are local";

  const StoredMessage* forward = FindBySubject(net, "Fwd: Question for the sysop");
  ASSERT_NE(forward, nullptr);
  EXPECT_EQ(forward->from, "Alice Cooper");
  EXPECT_EQ(forward->to, "Sysop");
  EXPECT_EQ(forward->destNode, 5);
  // This is the same local bit that the transit message above must have set.
  EXPECT_EQ(forward->attribute & 0x0100, 0) << "a copy for our own sysop is not mail to send";
  // The footer follows the text, so the original tear line and origin are
  // defused; the copy is closed with Ossmek's tear line and, in netmail, no origin.
  const std::string forwardTail =
      "\rThanks, Alice\r-!- timEd 1.10\r @ Origin: Alice's Wonderland (2:280/7)\r\r[Forwarded from FIDOTEST by "
      "2:280/5 on ";
  // The expected text stops after "on " and the next check resumes at "]", so whatever the footer
  // prints between them is left open.
  EXPECT_NE(forward->text.find(forwardTail), std::string::npos) << forward->text;
  EXPECT_NE(forward->text.find("]\rSysop of the Ossmek demo system, 2:280/5\r--- Ossmek demo\r"), std::string::npos)
      << forward->text;
  // The defused line reads " @ Origin:" and does not match, so this fails only if a real origin
  // line is present.
  EXPECT_EQ(forward->text.find(" * Origin:"), std::string::npos) << forward->text;
  EXPECT_EQ(forward->text.rfind("\x01INTL 2:280/5 2:280/7\r\x01MSGID: 2:280/7 11aa0001\rHello Sysop,\r", 0), 0u)
      << forward->text;

  const StoredMessage* bounce = FindBySubject(net, "Undeliverable: Files for the weekend");
  ASSERT_NE(bounce, nullptr);
  EXPECT_EQ(bounce->from, "Jane Doe");
  EXPECT_EQ(bounce->to, "Bob Miller");
  EXPECT_EQ(bounce->destNet, 105);
  EXPECT_EQ(bounce->destNode, 2);
  EXPECT_EQ(bounce->origNet, 280);
  EXPECT_EQ(bounce->origNode, 5);
  // The bounce is a new message: a MSGID of its own comes first.
  EXPECT_EQ(bounce->text.rfind("\x01MSGID: 2:280/5 ", 0), 0u) << bounce->text;
  // Position 24 follows from the MSGID line before it: 1 byte for ^A, 7 for "MSGID: ", 8 for
  // "2:280/5 " and 8 for the serial number. The CR ending that line is therefore byte 24, which
  // also pins the serial to eight characters.
  EXPECT_EQ(bounce->text.find("\r\x01INTL 1:105/2 2:280/5\r\x01REPLY: 1:105/2 00c0ffee\rHello Bob Miller,\r"), 24u)
      << bounce->text;
  // The original is quoted with its control lines made visible: each ^A appears as "@", so they
  // are plain text in the bounce.
  EXPECT_NE(bounce->text.find("\r@INTL 2:280/5 1:105/2\r@MSGID: 1:105/2 00c0ffee\r@PID: timEd 1.10\rJane,\r"),
            std::string::npos)
      << bounce->text;
  EXPECT_NE(bounce->text.find("\rBob\r--- Ossmek demo\r"), std::string::npos) << bounce->text;
}

// Board 1 of the Hudson base in msgbase, read by its record layouts.
TEST_F(DemoTest, BbsBoardHoldsTheCopiesForAllMarkedReceivedAndListedForExport) {
  const fs::path base = Scratch() / "msgbase";
  EXPECT_NE(Run().output.find("\n \xFE Scanning Hudson echomail area BBS\n"), std::string::npos) << Run().output;
  const std::string hdr = ReadBytes(base / "msghdr.bbs");
  // A header record takes 187 bytes, so this proves there are exactly two and keeps the fixed
  // offsets below within the file.
  ASSERT_EQ(hdr.size(), 2u * 187);
  // The explicit length is needed because the literal contains NUL bytes, at which a plain
  // conversion would stop. Each 3-byte entry is a message number and a board: 1 on board 1, then 2
  // on board 1.
  EXPECT_EQ(ReadBytes(base / "msgidx.bbs"), std::string("\x01\x00\x01\x02\x00\x01", 6));
  // Reads a string stored with its length in the first byte. For the first subject, byte 114 holds
  // 19 and the 19 characters of "Welcome to FIDOTEST" follow it.
  auto counted = [](const std::string& bytes, std::size_t offset) {
    return bytes.substr(offset + 1, static_cast<unsigned char>(bytes[offset]));
  };
  EXPECT_EQ(counted(hdr, 114), "Welcome to FIDOTEST");
  EXPECT_EQ(counted(hdr, 187 + 114).rfind("FIDOTEST rules, ", 0), 0u);
  for (std::size_t record : {0u, 1u}) {
    const std::string h = hdr.substr(record * 187, 187);
    EXPECT_EQ(static_cast<unsigned char>(h[26]), 1) << "board";
    // Echomail to export, and received by the BBS scan's SETFLAG RCVD.
    EXPECT_EQ(static_cast<unsigned char>(h[24]) & 0x30, 0x30) << record;
    // The index of addressees has 36 bytes per message, a length byte and 35 characters, in the
    // same order as the headers.
    EXPECT_EQ(counted(ReadBytes(base / "msgtoidx.bbs"), record * 36), "* Received *");
  }
  const std::string info = ReadBytes(base / "msginfo.bbs");
  // The 406 bytes are three words followed by one word for each of 200 boards: 6 + 400. The count
  // for board 1 is therefore the word at offset 6.
  ASSERT_EQ(info.size(), 406u);
  EXPECT_EQ(HeaderWord(info, 2), 2) << "highest number";
  EXPECT_EQ(HeaderWord(info, 4), 2) << "messages";
  EXPECT_EQ(HeaderWord(info, 6), 2) << "board 1";
  // The export list holds 16-bit record positions counted from 0, so messages 1 and 2 appear as 0
  // and 1.
  EXPECT_EQ(ReadBytes(base / "echomail.bbs"), std::string("\x00\x00\x01\x00", 4));
  // The text of the first copy keeps its MSGID and ends with the original tear line and origin.
  const std::string txt = ReadBytes(base / "msgtxt.bbs");
  // The text file uses length-prefixed blocks as well; only the first block is read, which is
  // enough to check how the first message starts.
  const std::string first = txt.substr(1, static_cast<unsigned char>(txt[0]));
  EXPECT_EQ(first.rfind("\x01MSGID: 2:280/9 6a2f0001\r", 0), 0u) << first;
}

TEST_F(DemoTest, JamArchiveHoldsTheKeptEchomailWithItsControlLines) {
  const std::string& out = Run().output;
  EXPECT_NE(out.find("\n \xFE Scanning Jam echomail area ARCHIVE\n"
                     "   archived: Mike Brown: Welcome to FIDOTEST\n"
                     "     MSGID 2:280/9 6a2f0001, read back from the JAM header\n"
                     "     written with GoldED+/LNX 1.1.5\n"),
            std::string::npos)
      << out;
  const ossmek::jamtest::StoredBase archive = ossmek::jamtest::ReadStored((Scratch() / "jam" / "archive").string());
  std::vector<std::string> subjects, msgIds;
  // Walking the index gives the messages in stored order, so the two lists can be checked by
  // position.
  for (const auto& entry : archive.Index()) {
    const ossmek::jamtest::StoredHeader h = archive.HeaderAt(entry.offset);
    EXPECT_EQ(h.Field(52) & 0x08u, 0x08u) << "the archive scan marks each copy read";
    for (const auto& sub : h.subfields) {
      // Subfield 6 carries the subject and 4 the MSGID. A message lacking one would shorten its
      // list, which the size assertions below catch before an element is used.
      if (sub.id == 6) subjects.push_back(sub.data);
      if (sub.id == 4) msgIds.push_back(sub.data);
    }
  }
  ASSERT_EQ(subjects.size(), 3u);
  EXPECT_EQ(subjects[0], "Welcome to FIDOTEST");
  EXPECT_EQ(subjects[1], "Question for the sysop");
  EXPECT_EQ(subjects[2].rfind("FIDOTEST rules, ", 0), 0u);
  // The posted area rules carry a MSGID of their own, made by Ossmek.
  ASSERT_EQ(msgIds.size(), 3u);
  // Only the first two identifiers come from the sample messages and can be compared in full; the
  // third has a generated serial, so just its address is checked.
  EXPECT_EQ(std::vector<std::string>(msgIds.begin(), msgIds.begin() + 2),
            (std::vector<std::string>{"2:280/9 6a2f0001", "2:280/7 11aa0001"}));
  EXPECT_EQ(msgIds[2].rfind("2:280/5 ", 0), 0u) << msgIds[2];
  EXPECT_EQ(archive.Active(), 3u);
}

TEST_F(DemoTest, AppendedAndTouchedFilesRecordTheRun) {
  // The duplicate check keeps its memory in the run's state, beside demo.cfg.
  EXPECT_TRUE(std::filesystem::exists(Scratch() / "ossmek.db"));
  EXPECT_FALSE(std::filesystem::exists(Scratch() / "msgids.lst"));

  const auto echoLog = CrLfLines(ReadBytes(Scratch() / "echo.log"));
  // One line is expected for each message kept in the echo area, and each must start with the area
  // name.
  ASSERT_EQ(echoLog.size(), 3u) << testing::PrintToString(echoLog);
  EXPECT_NE(echoLog[0].find("Mike Brown: Welcome to FIDOTEST"), std::string::npos) << echoLog[0];
  for (const auto& line : echoLog) EXPECT_EQ(line.rfind("FIDOTEST ", 0), 0u) << line;

  const auto urgent = CrLfLines(ReadBytes(Scratch() / "urgent.log"));
  ASSERT_EQ(urgent.size(), 1u);
  EXPECT_NE(urgent[0].find(" crash mail from Alice Cooper to Mike Brown at 2:280/9"), std::string::npos) << urgent[0];

  ASSERT_TRUE(fs::exists(Scratch() / "netmail.flg"));
  // The flag file matters only by being there, so it must have no content.
  EXPECT_EQ(fs::file_size(Scratch() / "netmail.flg"), 0u);

  const std::string log = ReadBytes(Scratch() / "ossmek.log");
  for (const char* text : {" DEMO Ossmek v0.4 By Drummick\r\n", " DEMO Scanning *.msg echomail area FIDOTEST\r\n",
                           " DEMO      no user 'Jane Doe' here: bounced to 1:105/2\r\n", " DEMO Executing file: report.rul\r\n"})
    EXPECT_NE(log.find(text), std::string::npos) << "missing in log: " << text;
  // The closing text is 18 bytes long, CR LF included. The size is tested first because the
  // unsigned subtraction would wrap around on a shorter log. Comparing the tail shows that nothing
  // was logged after the completion line.
  EXPECT_TRUE(log.size() > 18 && log.compare(log.size() - 18, 18, " Ossmek Complete\r\n") == 0) << log;
}

TEST_F(DemoTest, RunsAgainFromAFreshCopy) {
  // A sibling of the shared directory, so the other tests see the first run unchanged whatever
  // order they run in.
  const fs::path again = Scratch().parent_path() / "again";
  ASSERT_EQ(RunDemo(again).status, 0);
  // Leftovers of an earlier run must not survive into the next one.
  std::ofstream(again / "netmail" / "99.msg") << "stale";
  // The temporary stream closes at the end of the statement, so the content is on disk before the
  // script starts again. If this line survived, the appended log would have four lines instead of
  // the three expected at the end.
  std::ofstream(again / "echo.log") << "stale\r\n";
  const RunResult second = RunDemo(again);
  ASSERT_EQ(second.status, 0) << second.output;
  EXPECT_FALSE(fs::exists(again / "netmail" / "99.msg"));
  // Only senders and subjects are compared with the shared run, since generated parts such as new
  // MSGIDs may differ between runs.
  for (const char* area : {"netmail", "echo/fidotest", "bad"})
    EXPECT_EQ(Senders(ReadMsgArea(again / area)), Senders(ReadMsgArea(Scratch() / area))) << area;
  EXPECT_EQ(Senders(ReadSquishArea(again / "squish" / "dupes")), Senders(ReadSquishArea(Scratch() / "squish" / "dupes")));
  EXPECT_EQ(CrLfLines(ReadBytes(again / "echo.log")).size(), 3u);
}

// The script must refuse a directory that already holds unrelated files: it exits with a status
// other than 0, leaves the existing file as it was and copies no configuration into it.
TEST_F(DemoTest, LeavesADirectoryThatIsNoDemoAlone) {
  const fs::path precious = Scratch().parent_path() / "precious";
  fs::create_directories(precious);
  std::ofstream(precious / "keep.txt") << "mine";
  const RunResult refused = RunDemo(precious);
  EXPECT_NE(refused.status, 0);
  EXPECT_EQ(ReadBytes(precious / "keep.txt"), "mine");
  EXPECT_FALSE(fs::exists(precious / "demo.cfg"));
}

}  // namespace
