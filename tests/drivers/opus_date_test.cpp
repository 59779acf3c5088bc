// The Opus "date written" words of a new *.MSG message hold the time of the
// text date, seconds included (in the DOS time word's 2-second steps).
#include <gtest/gtest.h>

#include <string>

#include "msg_fixture.h"

namespace ossmek::msgtest {
namespace {

std::uint16_t WordAt(const std::string& bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[offset]) |
                                    static_cast<unsigned char>(bytes[offset + 1]) << 8);
}

struct OpusCase {
  const char* time;
  std::uint16_t timeWord;
};

TEST(OpusDateWritten, KeepsTheSecondsOfTheTextDate) {
  const OpusCase cases[] = {
      {"06:55:28", 6 << 11 | 55 << 5 | 14},
      {"06:55:29", 6 << 11 | 55 << 5 | 14},
      {"23:59:59", 23 << 11 | 59 << 5 | 29},
      {"12:00", 12 << 11},
  };
  for (const OpusCase& c : cases) {
    SCOPED_TRACE(c.time);
    testing::ScratchDir dir;
    auto area = AreaAt(dir.str());
    area->NewMessage();
    area->SetFrom(Text("A"));
    area->SetTo(Text("B"));
    area->SetSubject(Text("S"));
    area->SetDate(Text("02-04-98"));
    area->SetTime(Text(c.time));
    area->WriteLine(Text("Hi"));
    ASSERT_EQ(area->SaveNew(), 0);
    std::string bytes;
    for (const auto& entry : fs::directory_iterator(dir.path())) bytes = testing::ReadBytes(entry.path());
    ASSERT_GE(bytes.size(), 190u);
    EXPECT_EQ(WordAt(bytes, 176), (1998 - 1980) << 9 | 2 << 5 | 4);
    EXPECT_EQ(WordAt(bytes, 178), c.timeWord);
  }
}

}  // namespace
}  // namespace ossmek::msgtest
