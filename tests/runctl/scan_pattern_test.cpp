#include "runctl/scan_pattern.h"

#include <gtest/gtest.h>

#include <string>

#include "area/area_table.h"
#include "area/text_utils.h"
#include "platform/errors.h"

namespace ossmek {
namespace {

std::string Joined(const std::vector<Text>& tags) {
  std::string text;
  for (const Text& tag : tags) text += tag.str() + " ";
  return text;
}

TEST(ScanPattern, TagsInTheOrderOfTheAreaTable) {
  RunState state;
  EchoAreaKeyword(state, "RU.B b");
  EchoAreaKeyword(state, "SU.GENERAL su");
  EchoAreaKeyword(state, "RU.A a");
  EchoAreaKeyword(state, "ODD* odd");  // a tag that holds a wild card
  EchoAreaKeyword(state, "ru.b b2");   // defined again: named once, where first defined
  const struct {
    const char* written;
    const char* tags;
  } cases[] = {
      {"*", "RU.B SU.GENERAL RU.A ODD* "},
      {"ru.*", "RU.B RU.A "},
      {"R?.A", "RU.A "},
      {"*.GENERAL", "SU.GENERAL "},
      {"odd*", "odd* "},           // the area's own tag: that area only
      {"SU.GENERAL", "SU.GENERAL "},  // no wild card: the tag as written
      {"NOSUCH", "NOSUCH "},        // left to the scan, which names it unknown
  };
  for (const auto& c : cases) EXPECT_EQ(Joined(ScannedTags(state, Text(c.written))), c.tags) << c.written;
}

TEST(ScanPattern, APatternMatchingNothingIsFatal) {
  RunState state;
  EchoAreaKeyword(state, "RU.A a");
  for (const char* written : {"SU.*", "?", "RU.A?"}) {
    try {
      ScannedTags(state, Text(written));
      ADD_FAILURE() << written;
    } catch (const FatalError& error) {
      EXPECT_EQ(error.text(), "No area tag matches - " + UpperText(Text(written)).str());
    }
  }
}

}  // namespace
}  // namespace ossmek
