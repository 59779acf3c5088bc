#include "rules/control_lines.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace ossmek
