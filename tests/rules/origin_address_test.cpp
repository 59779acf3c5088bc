/*
 * Stores one message per case in a memory area, makes it current and compares the address
 * OriginAddress finds with the expected one. The cases fix the order of sources: a header address
 * with a net number stays, next comes the last origin line with a usable address, then the MSGID
 * line, and failing these the header comes back unchanged.
 */
#include "rules/origin_address.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/memory_area.h"

namespace ossmek {
namespace {

using testing::MemoryArea;
using testing::MemoryBase;
using testing::MemoryMessage;

TEST(OriginAddressTest, EmptyHeaderAddressComesFromOriginLineOrMsgId) {
  // With 300 characters before the address, the origin line checks that a long line is still read
  // to its closing bracket.
  const std::string longName(300, 'n');
  const struct {
    FtnAddress header;
    std::string text;
    FtnAddress expected;
  } cases[] = {
      {{2, 280, 5, 0}, "Hi\r * Origin: Far (1:9/9)\r", {2, 280, 5, 0}},  // the header's own stays
      {{1, 0, 0, 0}, "Hi\r * Origin: Far (2:280/7.1)\rSEEN-BY: 280/5\r", {2, 280, 7, 1}},
      {{1, 0, 0, 0}, " * Origin: quoted (3:3/3)\rHi\r * Origin: Far (2:280/8)\r", {2, 280, 8, 0}},
      {{1, 0, 0, 0}, " * Origin: My (old) BBS (2:280/9@fidonet)\r", {2, 280, 9, 0}},
      {{2, 0, 0, 0}, " * Origin: No zone (280/10)\r", {2, 280, 10, 0}},
      {{1, 0, 0, 0}, " * Origin: " + longName + " (2:280/11)\r", {2, 280, 11, 0}},
      {{1, 0, 0, 0}, "\x01" "MSGID: 2:280/12.3@fidonet 1234abcd\rHi\r * Origin: none (here)\r", {2, 280, 12, 3}},
      {{1, 0, 0, 0}, "\x01" "MSGID: 2:280/13 1234abcd\rHi\r", {2, 280, 13, 0}},
      {{1, 0, 0, 0}, "\x01" "MSGID: <abc@example.org> 1\rHi\r", {1, 0, 0, 0}},
      {{1, 0, 0, 0}, "Hi\rno address at all (0:0/0)\r", {1, 0, 0, 0}},
      {{1, 0, 0, 0}, "Text (2:2/2) * Origin: (1:1/1)\r", {1, 0, 0, 0}},  // an origin line starts a line
      {{1, 0, 0, 0}, " * Origin: Unended (2:280/14)", {2, 280, 14, 0}},
  };
  for (const auto& c : cases) {
    auto base = std::make_shared<MemoryBase>();
    MemoryMessage m;
    m.orig = c.header;
    m.text = c.text;
    MemoryArea::Add(*base, m);
    MemoryArea area(base);
    // SeekFrom and ReadMessage make message 1 current; the checks below expect its text still at
    // position 0.
    area.SeekFrom(1);
    area.ReadMessage();
    RunState state;
    EXPECT_EQ(FormatAddress(OriginAddress(state, area)), FormatAddress(c.expected)) << c.text.substr(0, 40);
    // Reading goes on where it stood.
    EXPECT_EQ(area.GetTextPos(), 0);
    EXPECT_FALSE(area.TextEnd());
  }
}

}  // namespace
}  // namespace ossmek
