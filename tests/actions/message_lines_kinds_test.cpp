// The rules read a message's lines from the text whole where a driver holds
// it in one piece: on every kind of base they must be the lines that reading
// it line by line gives, for bytes a stranger may put there.
#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "rules/message_facts.h"
#include "support/driver_kinds.h"
#include "support/scratch_dir.h"

namespace ossmek {
namespace {

using testing::DriverKind;
using testing::ScratchDir;

// The texts mix line feeds, a \x8D, NULs, empty lines, a missing last line end and lines of 652
// and 600 bytes. The NUL text needs its explicit length, since a string built from a plain char
// pointer would stop at the first NUL.
const std::string kTexts[] = {
    "Hello\rsecond line\r\x01Via 2:280/5\r",
    "\x01PID: lf\n\x8D" "x\rbo\ndy\r\n\rtail without end",
    std::string("\x01TID: nul\0inside\rbody\0more\r", 28),
    "\x01PID: " + std::string(244, 'a') + "  " + std::string(400, 'b') + "\r" + std::string(600, 'c') + "\r",
    "\r\r\x01" "LATE: control\rSEEN-BY: 1/2\r",
};

// Lines as a reader of ReadLine pieces joins them.
std::vector<std::string> LinesReadOneByOne(MessageArea& area, bool controls) {
  std::vector<std::string> lines;
  area.RewindText();
  while (!area.TextEnd()) {
    // The wrapped flag is cleared before each read, so that what is tested afterwards comes from
    // that read and not from an earlier piece.
    area.SetLineWrapped(false);
    std::string line = area.ReadLine(Text::kMax).str();
    // An empty result at the end of the text is no line. An empty line with more text behind it is
    // kept, such as the two that open the last entry of kTexts.
    if (line.empty() && area.TextEnd()) break;
    while (area.LineWrapped() && !area.TextEnd()) {
      area.SetLineWrapped(false);
      line += area.ReadLine(Text::kMax).view();
    }
    const bool control = !line.empty() && line[0] == '\x01';
    // SEEN-BY lines go into neither list, and control lines lose their leading \x01. The last
    // entry of kTexts thus gives two empty body lines and the control line "LATE: control".
    if (control == controls && !line.starts_with("SEEN-BY:")) lines.push_back(control ? line.substr(1) : line);
  }
  // The rewind lets the next reader begin at the top; the tests call this twice in a row on one
  // message.
  area.RewindText();
  return lines;
}

TEST(MessageLinesOnEveryKind, OnePieceGivesTheLinesReadOneByOne) {
  for (const DriverKind& driver : testing::kDriverKinds) {
    for (const std::string& text : kTexts) {
      ScratchDir dir;
      testing::PrepareAreaDirectory(driver, dir);
      auto area = driver.make();
      area->SetPath(Text(driver.path(dir)));
      ASSERT_EQ(area->CreateArea(0, 0), 0);
      ASSERT_EQ(area->OpenArea(), 0);
      area->SetAreaKind(MailKind::Echomail);
      area->NewMessage();
      area->SetDate("01-02-03");
      area->SetTime("04:05:06");
      area->WriteKludge("\x01MSGID: 2:280/5 1");
      area->WriteText(Text(std::string_view(text).substr(0, Text::kMax)));
      // The rest follows directly on the first piece, with no separator, so a line cut at
      // Text::kMax must come back as one line.
      if (text.size() > Text::kMax) area->WriteText(Text(std::string_view(text).substr(Text::kMax)));
      ASSERT_EQ(area->SaveNew(), 0);
      area->SeekFrom(1);
      area->ReadMessage();
      // Both expected lists are read before the facts object exists, so they owe nothing to what
      // it may keep.
      const std::vector<std::string> body = LinesReadOneByOne(*area, false);
      const std::vector<std::string> controls = LinesReadOneByOne(*area, true);
      MessageFactsStack facts;
      {
        MessageFactsSession run(facts, area.get());
        EXPECT_EQ(LeadingControlLinesOf(facts, *area).front(), "MSGID: 2:280/5 1") << driver.name;
        EXPECT_EQ(LinesOf(facts, *area).body, body) << driver.name << " " << text.substr(0, 12);
        EXPECT_EQ(LinesOf(facts, *area).controls, controls) << driver.name << " " << text.substr(0, 12);
      }
      // The same facts object is asked again after the session has ended, and must still give the
      // same body.
      EXPECT_EQ(LinesOf(facts, *area).body, body) << driver.name << " " << text.substr(0, 12);
      ASSERT_EQ(area->CloseArea(), 0);
    }
  }
}

// The control lines before the first ordinary line, as a reader of ReadLine pieces joins them.
std::vector<std::string> LeadingLinesReadOneByOne(MessageArea& area) {
  std::vector<std::string> lines;
  area.RewindText();
  while (!area.TextEnd()) {
    area.SetLineWrapped(false);
    std::string line = area.ReadLine(Text::kMax).str();
    if (line.empty() && area.TextEnd()) break;
    while (area.LineWrapped() && !area.TextEnd()) {
      area.SetLineWrapped(false);
      line += area.ReadLine(Text::kMax).view();
    }
    // The first empty or ordinary line ends the run, so a control line further down is not
    // collected. At the end of the text the loop stops by itself, which covers messages made of
    // control lines alone.
    if (line.empty() || line[0] != '\x01') break;
    lines.push_back(line.substr(1));
  }
  area.RewindText();
  return lines;
}

// The kludges are stored one by one through WriteKludge and the text through WriteText; a leading
// run may span both, as in the second case below.
struct LeadingCase {
  std::vector<std::string> kludges;
  std::string text;
};

// The PID kludges with 248 and 249 letters come to 254 and 255 bytes, counting the six of
// "\x01PID: ". Literals such as "\x01" "FLAGS DIR" are split because F is a hex digit and would
// otherwise become part of the escape.
const LeadingCase kLeadingCases[] = {
    {{"\x01MSGID: 2:280/5 1", "\x01PID: Ed 1", "\x01TZUTC: 0100"}, "body\r"},
    {{"\x01MSGID: 2:280/5 1"}, "\x01TID: in the text\r\x01" "CHRS: CP866 2\rbody\r"},
    {{"\x01MSGID: 2:280/5 1", "\x01PID: " + std::string(248, 'p')}, "body\r"},
    {{"\x01PID: " + std::string(249, 'p'), "\x01MSGID: 2:280/5 1"}, "body\r"},
    {{"\x01MSGID: 2:280/5 1", "\x01" "FLAGS DIR"}, ""},
    {{"\x01MSGID: 2:280/5 1", "\x01PATH: 280/5"}, ""},
    {{"\x01PID: Ed 1"}, "\x01" "ONLY: control\r"},
    {{}, "\x01TID: no kludge\rbody\r"},
};

// A rules run asks for the leading control lines before anything else reads
// the text (where a driver keeps them apart, without building the rest), and
// for every line after: both what reading line by line gives.
TEST(MessageLinesOnEveryKind, LeadingLinesFirstGiveTheLinesReadOneByOne) {
  for (const DriverKind& driver : testing::kDriverKinds) {
    for (const LeadingCase& c : kLeadingCases) {
      ScratchDir dir;
      testing::PrepareAreaDirectory(driver, dir);
      auto area = driver.make();
      area->SetPath(Text(driver.path(dir)));
      ASSERT_EQ(area->CreateArea(0, 0), 0);
      ASSERT_EQ(area->OpenArea(), 0);
      area->SetAreaKind(MailKind::Echomail);
      area->NewMessage();
      area->SetDate("01-02-03");
      area->SetTime("04:05:06");
      for (const std::string& kludge : c.kludges) area->WriteKludge(Text(kludge));
      area->WriteText(Text(c.text));
      ASSERT_EQ(area->SaveNew(), 0);
      // The same stored message is asked about twice, once in a session given the area and once in
      // a session given a null pointer; the answers must not differ.
      for (bool shared : {true, false}) {
        // Seeking and reading again gives the second pass a newly read message instead of one
        // whose text has already been walked through.
        area->SeekFrom(1);
        area->ReadMessage();
        std::vector<std::string> leading;
        MessageLines whole;
        MessageFactsStack facts;
        {
          MessageFactsSession run(facts, shared ? area.get() : nullptr);
          const std::span<const std::string> lines = LeadingControlLinesOf(facts, *area);
          // A span does not own its strings, so they are copied before LinesOf is called and
          // before facts goes out of scope.
          leading.assign(lines.begin(), lines.end());
          whole = LinesOf(facts, *area);
        }
        const std::string where = std::string(driver.name) + " " + c.text.substr(0, 12) + (shared ? " shared" : "");
        // The line-by-line readers run after the block on purpose: the request for the leading
        // lines has to be the first thing to touch the text.
        EXPECT_EQ(leading, LeadingLinesReadOneByOne(*area)) << where;
        EXPECT_EQ(whole.body, LinesReadOneByOne(*area, false)) << where;
        EXPECT_EQ(whole.controls, LinesReadOneByOne(*area, true)) << where;
      }
      ASSERT_EQ(area->CloseArea(), 0);
    }
  }
}

}  // namespace
}  // namespace ossmek
