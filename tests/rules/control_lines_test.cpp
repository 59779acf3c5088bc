#include "rules/control_lines.h"

#include <gtest/gtest.h>

#include <string>

#include "rules/message_facts.h"
#include "rules/rules_caches.h"
#include "support/memory_area.h"

namespace ossmek {
namespace {

using testing::MemoryArea;
using testing::MemoryBase;
using testing::MemoryMessage;

std::unique_ptr<MemoryArea> AreaWithText(const std::string& text) {
  auto base = std::make_shared<MemoryBase>();
  MemoryMessage m;
  m.text = text;
  MemoryArea::Add(*base, m);
  auto area = std::make_unique<MemoryArea>(base);
  area->SeekFrom(1);
  area->ReadMessage();
  return area;
}

TEST(ControlLinesTest, Lookups) {
  const struct {
    const char* text;
    const char* msgId;
    const char* reply;
    const char* pid;  // FindKludge with ^A "PID"
  } cases[] = {
      {"\x01PID: X\r\x01MSGID: 1:2/3 12345678\rHi\r", "1:2/3 12345678", "", "X"},
      {"Hi\r\x01MSGID: 1:2/3 12345678\r", "", "", ""},
      {"", "", "", ""},
      {"\x01REPLY: 2:2/2 abc\r\x01PIDX: y\r", "", "2:2/2 abc", " y"},
      {"\x01MSGID: no line end", "no line end", "", ""},
      {"\x01pid: lower\r", "", "", ""},
      {"\x01PID\r", "", "", ""},
      {"\r\x01PID: after empty line\r", "", "", ""},
  };
  for (const auto& c : cases) {
    auto area = AreaWithText(c.text);
    EXPECT_EQ(FindMsgId(*area).str(), c.msgId) << c.text;
    EXPECT_EQ(FindReplyId(*area).str(), c.reply) << c.text;
    EXPECT_EQ(FindKludge(*area, "\x01PID").str(), c.pid) << c.text;
  }
  auto area = AreaWithText("\x01MSGID: 1:2/3 abc\r");
  EXPECT_EQ(FindKludge(*area, "\x01MSG").str(), ": 1:2/3 abc");
}

TEST(ControlLinesTest, ReadingPositionIsRestored) {
  auto area = AreaWithText("\x01MSGID: a\rline1\rline2\r");
  area->RewindText();
  area->ReadLine(250);
  EXPECT_EQ(area->ReadLine(250).str(), "line1");
  EXPECT_EQ(FindMsgId(*area).str(), "a");
  EXPECT_EQ(FindKludge(*area, "\x01NONE").str(), "");
  EXPECT_EQ(area->ReadLine(250).str(), "line2");
  EXPECT_FALSE(area->TextEnd());
}

TEST(ControlLinesTest, WrapStateIsRestored) {
  auto area = AreaWithText("\x01MSGID: a\rfirst part  second\r");
  area->RewindText();
  area->ReadLine(250);
  EXPECT_EQ(area->ReadLine(11).str(), "first part ");
  ASSERT_TRUE(area->LineWrapped());
  FindReplyId(*area);
  EXPECT_TRUE(area->LineWrapped());
  EXPECT_EQ(area->ReadLine(250).str(), "second");  // the one leading space of the continuation is skipped
}

TEST(ControlLinesTest, LookupThatReachesTheEndDoesNotEndTheCallersReading) {
  auto area = AreaWithText("\x01PID: x\r\x01TID: y\r");
  area->RewindText();
  EXPECT_EQ(area->ReadLine(250).str(), "\x01PID: x");
  EXPECT_EQ(FindKludge(*area, "\x01NONE").str(), "");
  EXPECT_FALSE(area->TextEnd());
  EXPECT_EQ(area->ReadLine(250).str(), "\x01TID: y");
}

TEST(ControlLinesTest, CallerThatReachedTheEndStaysAtTheEnd) {
  auto area = AreaWithText("\x01MSGID: a\rline\r");
  area->RewindText();
  while (!area->TextEnd()) area->ReadLine(250);
  EXPECT_EQ(FindMsgId(*area).str(), "a");
  EXPECT_TRUE(area->TextEnd());
  EXPECT_EQ(FindKludge(*area, "\x01NONE").str(), "");
  EXPECT_TRUE(area->TextEnd());
  EXPECT_EQ(area->ReadLine(250).str(), "");
}

// A control line longer than a line is read in pieces and only the first
// starts with ^A; all of them are that one line.
TEST(ControlLinesTest, LongControlLinesAreOneLine) {
  const std::string x244(244, 'x');
  const struct {
    std::string text;
    std::string msgId;
    std::string pid;
  } cases[] = {
      {"\x01PID: " + std::string(300, 'x') + "\r\x01MSGID: 1:2/3 abc\rHi\r", "1:2/3 abc", std::string(249, 'x')},
      {"\x01INTL 9:99/99 2:280/5" + std::string(300, ' ') + "\r\x01MSGID: m\r", "m", ""},
      {"\x01PID: a" + std::string(260, ' ') + "b c\r\x01MSGID: m\r", "m", "a" + std::string(248, ' ')},
      {"\x01PID: " + x244 + "\x01MSGID: fake\r\x01MSGID: real\r", "real", x244 + "\x01MSGI"},  // cut at 255
      {"\x01PID: " + x244 + "\r\x01MSGID: m\r", "m", x244},  // exactly one piece, then the line end
      {std::string(300, 'y') + "\r\x01MSGID: m\r", "", ""},  // a long ordinary line still ends them
  };
  for (const auto& c : cases) {
    auto area = AreaWithText(c.text);
    EXPECT_EQ(FindMsgId(*area).str(), c.msgId) << c.text.substr(0, 30);
    EXPECT_EQ(FindKludge(*area, "\x01PID").str(), c.pid) << c.text.substr(0, 30);
    EXPECT_EQ(FindReplyId(*area).str(), "");
  }
  auto area = AreaWithText("\x01REPLY: " + std::string(300, 'r') + "\r");
  EXPECT_EQ(FindReplyId(*area).str(), std::string(247, 'r'));  // the whole line is cut at 255
}

TEST(ControlLinesTest, SharedReadingFollowsTheMessage) {
  auto area = AreaWithText("\x01MSGID: first\r\x01PID: p\rline1\rline2\r");
  MemoryMessage second;
  second.text = "\x01MSGID: second\rbody\r";
  MemoryArea::Add(*area->Base(), second);
  RunState state;
  MessageFactsSession session(FactsOf(state), area.get());
  EXPECT_EQ(FindMsgId(state, *area).str(), "first");
  EXPECT_EQ(FindKludge(state, *area, "\x01PID").str(), "p");

  // Other code moves the text position: the lookups read again, and leave
  // the position where that code had it.
  area->Record().text = "\x01MSGID: changed\rline1\rline2\r";
  area->RewindText();
  EXPECT_EQ(area->ReadLine(250).str(), "\x01MSGID: changed");
  EXPECT_EQ(FindMsgId(state, *area).str(), "changed");
  EXPECT_EQ(FindKludge(state, *area, "\x01PID").str(), "");
  EXPECT_EQ(area->ReadLine(250).str(), "line1");

  // Another message is read, its text at the same position as before.
  area->RewindText();
  EXPECT_EQ(FindMsgId(state, *area).str(), "changed");
  area->SeekNext();
  area->ReadMessage();
  EXPECT_EQ(FindMsgId(state, *area).str(), "second");

  // A session for one area shares nothing with another.
  auto other = AreaWithText("\x01MSGID: other\r");
  EXPECT_EQ(FindMsgId(state, *other).str(), "other");
  EXPECT_EQ(FindMsgId(state, *area).str(), "second");
}

}  // namespace
}  // namespace ossmek
