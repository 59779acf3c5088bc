/*
 * Checks the conversion between texts such as "2:280/5.7" and addresses of four 16-bit parts. The
 * strict parser throws a FatalError whose text names what was wrong, while the loose one takes
 * missing parts from a default address and reports bad ones through an optional flag. Numbers too
 * large for 16 bits wrap in both instead of being refused. Formatting and list lookup are checked
 * against the same address values.
 */
#include "area/ftn_address.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/errors.h"

namespace ossmek {
namespace {

// A point of 0 stands for no point, so leaving the argument out gives the plain node address.
FtnAddress Addr(std::uint16_t zone, std::uint16_t net, std::uint16_t node, std::uint16_t point = 0) {
  return FtnAddress{zone, net, node, point};
}

// The fallback "(no error)" equals none of the expected texts, so a parse that wrongly succeeds
// fails the comparison.
std::string FatalTextOf(const Text& text) {
  try {
    ParseAddress(text);
  } catch (const FatalError& e) {
    return e.text();
  }
  return "(no error)";
}

struct GoodAddressCase {
  const char* text;
  FtnAddress expected;
};

TEST(ParseAddress, ReadsValidTexts) {
  // Blanks are skipped before a number but not after the node, and text behind a complete point is
  // ignored. 70000 wraps to 70000 - 65536 = 4464.
  const GoodAddressCase cases[] = {
      {"2:280/5", Addr(2, 280, 5)},
      {"2:280/5.7", Addr(2, 280, 5, 7)},
      {"2: 280/ 5", Addr(2, 280, 5)},
      {" 2:280/5. 7", Addr(2, 280, 5, 7)},
      {"\b2:280/5", Addr(2, 280, 5)},
      {"2:280/5.7 junk", Addr(2, 280, 5, 7)},
      {"70000:1/1", Addr(4464, 1, 1)},
      {"65535:65535/65535.65535", Addr(65535, 65535, 65535, 65535)},
      {"0:0/0", Addr(0, 0, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseAddress(c.text), c.expected);
  }
}

TEST(ParseAddress, BadTextsAreFatalWithTheirOwnText) {
  // Whatever follows the node must start with a point, so even one trailing blank is fatal. Where
  // a number is due, text that has run out gives "Number Required" and a wrong character gives
  // "Expected Digit".
  const std::pair<const char*, const char*> cases[] = {
      {"280/5", "Bad Address format - Missing \":\""},
      {"2:280", "Bad Address format - Missing \"/\""},
      {"2:280.5", "Bad Address format - Missing \"/\""},
      {"2:280/5 ", "Bad Address format - Expected \".\""},
      {"2:123/456 ", "Bad Address format - Expected \".\""},
      {"2:280/5x", "Bad Address format - Expected \".\""},
      {"2:280/5.", "Number Required"},
      {"", "Number Required"},
      {"2:", "Number Required"},
      {":280/5", "Expected Digit"},
      {"2:/5", "Expected Digit"},
      {"z:280/5", "Expected Digit"},
  };
  for (const auto& [text, fatal] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(FatalTextOf(text), fatal);
  }
}

TEST(TakeNumber, LeavesTheRestForTheCaller) {
  Text text = "  12345x";
  EXPECT_EQ(TakeNumber(text), 12345);
  EXPECT_EQ(text, "x");
  // The value wraps to 0, but all five digits are consumed, so the caller still finds its
  // separator first.
  Text wraps = "65536/";
  EXPECT_EQ(TakeNumber(wraps), 0);
  EXPECT_EQ(wraps, "/");
}

TEST(FormatAddress, OmitsAZeroPoint) {
  EXPECT_EQ(FormatAddress(Addr(2, 280, 5)), "2:280/5");
  EXPECT_EQ(FormatAddress(Addr(2, 280, 5, 7)), "2:280/5.7");
  EXPECT_EQ(FormatAddress(Addr(65535, 1, 1)), "65535:1/1");
  EXPECT_EQ(FormatAddress(Addr(0, 0, 0)), "0:0/0");
}

struct LooseCase {
  const char* text;
  FtnAddress expected;
  bool ok;
};

TEST(ParseAddressLoose, FillsMissingPartsFromTheDefault) {
  // The default's point of 30 shows up in no result: a missing point becomes 0, unlike a missing
  // zone, net or node.
  const FtnAddress fallback = Addr(2, 10, 20, 30);
  // A part that is no number becomes 0 and clears the flag, except a bad point, which leaves it
  // true. "$10" is read as hexadecimal 16, and -1 wraps to 65535.
  const LooseCase cases[] = {
      {"280/5", Addr(2, 280, 5), true},
      {"5", Addr(2, 10, 5), true},
      {"", Addr(2, 10, 20), true},
      {"   ", Addr(2, 10, 20), true},
      {"1:280/5.7", Addr(1, 280, 5, 7), true},
      {" 1 : 280/5 ", Addr(1, 280, 5), true},
      {"2:280/x", Addr(2, 280, 0), false},
      {"x:280/5", Addr(0, 280, 5), false},
      {"2:y/5", Addr(2, 0, 5), false},
      {"2:280/5.x", Addr(2, 280, 5, 0), true},
      {"2:280/.3", Addr(2, 280, 20, 3), true},
      {"$10:1/1", Addr(16, 1, 1), true},
      {"70000:1/-1", Addr(4464, 1, 65535), true},
      {"2:280/5 junk", Addr(2, 280, 0), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts as the opposite of the expected value, so the parser has to write the flag on success
    // as well as on failure.
    bool ok = !c.ok;
    EXPECT_EQ(ParseAddressLoose(c.text, fallback, &ok), c.expected);
    EXPECT_EQ(ok, c.ok);
  }
}

TEST(ParseAddressLoose, FlagIsOptional) {
  EXPECT_EQ(ParseAddressLoose("1:2/3", FtnAddress{}), Addr(1, 2, 3));
}

TEST(AddressList, ContainsComparesAllFourParts) {
  AddressList list;
  list.entries = {Addr(2, 280, 5), Addr(2, 280, 5, 7)};
  EXPECT_TRUE(list.Contains(Addr(2, 280, 5)));
  EXPECT_TRUE(list.Contains(Addr(2, 280, 5, 7)));
  EXPECT_FALSE(list.Contains(Addr(2, 280, 5, 8)));
  EXPECT_FALSE(list.Contains(Addr(1, 280, 5)));
  // An empty list must not match even the all-zero address.
  EXPECT_FALSE(AddressList{}.Contains(FtnAddress{}));
}

}  // namespace
}  // namespace ossmek
