#include "rules/message_facts.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "rules/control_lines.h"
#include "rules/rules_caches.h"
#include "support/memory_area.h"

namespace ossmek {
namespace {

using testing::MemoryArea;
using testing::MemoryBase;
using testing::MemoryMessage;

std::unique_ptr<MemoryArea> AreaWithText(const std::string& text, bool inOnePiece) {
  auto base = std::make_shared<MemoryBase>();
  MemoryMessage m;
  m.text = text;
  MemoryArea::Add(*base, m);
  auto area = std::make_unique<MemoryArea>(base);
  area->SetTextInOnePiece(inOnePiece);
  area->SeekFrom(1);
  area->ReadMessage();
  return area;
}

std::vector<std::string> Leading(MessageFactsStack& facts, MessageArea& area) {
  const auto lines = LeadingControlLinesOf(facts, area);
  return std::vector<std::string>(lines.begin(), lines.end());
}

struct Facts {
  std::vector<std::string> leading, body, controls;
  std::size_t size = 0;
  bool operator==(const Facts&) const = default;
};

// Everything learnt of the message, in the order a rules run may ask:
// the leading control lines first (then the rest is read on from them), or
// every line at once.
Facts Learnt(MessageFactsStack& stack, MessageArea& area, bool leadingFirst) {
  Facts facts;
  if (leadingFirst) facts.leading = Leading(stack, area);
  const MessageLines& lines = LinesOf(stack, area);
  facts.body = lines.body;
  facts.controls = lines.controls;
  if (!leadingFirst) facts.leading = Leading(stack, area);
  facts.size = TextSizeOf(stack, area);
  return facts;
}

// A text split in one piece gives the lines reading it line by line gives,
// inside a run's session (in either order) and outside one.
TEST(MessageFactsTest, OnePieceAndLineByLineReadingsAgree) {
  const std::string longLine = "\x01PID: " + std::string(244, 'a') + "  " + std::string(300, 'b');
  const struct {
    std::string text;
    std::size_t leading;
  } cases[] = {
      {"\x01PID: X\r\x01MSGID: 1:2/3 abc\rHi\r\x01PATH: 1\rSEEN-BY: 1/2\rend", 2},
      {"\n\x01PID: lf\r\x8D\x01X: soft\rbo\ndy\n\r\x8Dtail\r", 2},
      {std::string("\x01" "A: nul\0x\rbody\0\r\0", 17), 1},
      {longLine + "\r" + longLine + "\rbody\r", 2},
      {"", 0},
      {"\r\r\x01PID: x\r", 0},
      {"body only", 0},
      {"\x01ONLY", 1},
      {"\x01" "A\r\n", 1},
      {"\x01" "A\r\r", 1},
      {"\x01" "A\r" + std::string(600, 'z') + "\r\x01" "B\r", 1},
  };
  for (const auto& c : cases) {
    auto reference = AreaWithText(c.text, false);
    MessageFactsStack stack;
    const Facts expected = Learnt(stack, *reference, false);
    EXPECT_EQ(expected.leading.size(), c.leading) << c.text.substr(0, 20);
    for (bool inOnePiece : {false, true}) {
      for (bool leadingFirst : {false, true}) {
        auto area = AreaWithText(c.text, inOnePiece);
        EXPECT_EQ(Learnt(stack, *area, leadingFirst), expected) << c.text.substr(0, 20) << inOnePiece << leadingFirst;
        MessageFactsSession run(stack, area.get());
        EXPECT_EQ(Learnt(stack, *area, leadingFirst), expected) << c.text.substr(0, 20) << inOnePiece << leadingFirst;
        EXPECT_EQ(Learnt(stack, *area, !leadingFirst), expected) << c.text.substr(0, 20) << inOnePiece << leadingFirst;
      }
    }
  }
}

// KLUDGE and KLUDGES read the same line: a blank where a long line is read
// in two pieces is kept by both.
TEST(MessageFactsTest, ALongControlLineKeepsEveryBlankForTheLookups) {
  const std::string value = std::string(243, 'a') + "  b";  // the blanks where the first piece ends
  for (bool inOnePiece : {false, true}) {
    auto area = AreaWithText("\x01PID: " + value + "\rbody\r", inOnePiece);
    RunState state;
    MessageFactsSession run(FactsOf(state), area.get());
    EXPECT_EQ(FindKludge(state, *area, "\x01PID").str(), value);
    EXPECT_EQ(LinesOf(FactsOf(state), *area).controls.at(0), "PID: " + value);
  }
}

// A run reads its message once; an action that changes the message says so
// and the next lookup reads it again.
TEST(MessageFactsTest, AChangedMessageIsReadAgain) {
  for (bool inOnePiece : {false, true}) {
    auto area = AreaWithText("\x01PID: old\r\x01MSGID: 1:1/1 1\rbody\r", inOnePiece);
    RunState state;
    MessageFactsSession run(FactsOf(state), area.get());
    EXPECT_EQ(FindKludge(state, *area, "\x01PID").str(), "old");
    EXPECT_EQ(LinesOf(FactsOf(state), *area).body.size(), 1u);
    area->Record().text = "\x01PID: new\rbody\rmore\r";
    EXPECT_EQ(FindKludge(state, *area, "\x01PID").str(), "old");  // read once
    MessageChanged(state, *area);
    EXPECT_EQ(FindKludge(state, *area, "\x01PID").str(), "new");
    EXPECT_EQ(FindMsgId(state, *area).str(), "");
    EXPECT_EQ(LinesOf(FactsOf(state), *area).body.size(), 2u);
    EXPECT_EQ(TextSizeOf(FactsOf(state), *area), area->Record().text.size());
  }
}

}  // namespace
}  // namespace ossmek
