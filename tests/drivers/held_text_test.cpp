// A driver that works on the held text whole (the check for eight-bit bytes,
// reading on to the end) must give what reading it a piece at a time gives,
// on every kind of base: control lines, a byte above 127 in the body or a
// control line, a NUL with bytes behind it.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "support/driver_kinds.h"
#include "support/scratch_dir.h"

namespace ossmek {
namespace {

using testing::DriverKind;
using testing::ScratchDir;

struct Case {
  const char* name;
  const char* kludge;  // nullptr: none
  std::string text;
  std::optional<bool> ascii;  // nullopt: only agreement with the byte reading is asked
};

const Case kCases[] = {
    {"Plain", "\x01MSGID: 2:280/5 1", "Hello there\rsecond line\r", true},
    {"EightBitInBody", "\x01MSGID: 2:280/5 1", "Gr\xFC\xDF" "e\r", false},
    {"EightBitInControlLine", "\x01PID: Ed\xE9t 1", "plain\r", false},
    {"EightBitLastByte", nullptr, "plain\r\xE9", false},
    {"Empty", nullptr, "", true},
    {"BytesBehindNul", nullptr, std::string("plain\r\0\xE9\r", 9), std::nullopt},
};

class HeldText : public ::testing::TestWithParam<std::tuple<DriverKind, Case>> {};

// The case's message, saved into a new base of the driver's kind, read.
std::unique_ptr<MessageArea> SavedAndRead(const DriverKind& driver, const Case& c, const ScratchDir& dir) {
  testing::PrepareAreaDirectory(driver, dir);
  auto area = driver.make();
  area->SetPath(Text(driver.path(dir)));
  EXPECT_EQ(area->CreateArea(0, 0), 0);
  EXPECT_EQ(area->OpenArea(), 0);
  area->SetAreaKind(MailKind::Echomail);
  area->NewMessage();
  area->SetFrom("Sender");
  area->SetTo("Sysop");
  area->SetSubject("subject");
  area->SetDate("01-02-03");
  area->SetTime("04:05:06");
  if (c.kludge != nullptr) area->WriteKludge(Text(c.kludge));
  area->WriteText(Text(std::string_view(c.text)));
  EXPECT_EQ(area->SaveNew(), 0);
  area->SeekFrom(1);
  EXPECT_TRUE(area->Found());
  area->ReadMessage();
  return area;
}

TEST_P(HeldText, AsciiCheckAgreesWithReadingByteByByte) {
  const auto& [driver, c] = GetParam();
  ScratchDir dir;
  auto area = SavedAndRead(driver, c, dir);
  const bool byBytes = area->MessageArea::TextIsAscii();
  const bool whole = area->TextIsAscii();
  EXPECT_EQ(whole, byBytes);
  if (c.ascii.has_value()) {
    EXPECT_EQ(whole, *c.ascii);
  }
  // The text reads from its start afterwards, as after a rewind.
  area->RewindText();
  const char first = area->ReadChar();
  (void)area->TextIsAscii();
  EXPECT_EQ(area->ReadChar(), first);
  ASSERT_EQ(area->CloseArea(), 0);
}

// From the start and from the middle of the text: the end reached, at the
// position line-by-line reading leaves, and nothing more to read.
TEST_P(HeldText, ReadingToTheEndStopsWhereLineReadingStops) {
  const auto& [driver, c] = GetParam();
  ScratchDir dir;
  auto area = SavedAndRead(driver, c, dir);
  for (int linesFirst : {0, 1}) {
    area->RewindText();
    for (int i = 0; i < linesFirst; ++i) (void)area->ReadLine(Text::kMax);
    const std::int32_t from = area->GetTextPos();
    area->MessageArea::ReadToTextEnd();
    const std::int32_t byLines = area->GetTextPos();
    area->RewindText();
    area->SetTextPos(from);
    area->ReadToTextEnd();
    EXPECT_TRUE(area->TextEnd()) << linesFirst;
    EXPECT_EQ(area->GetTextPos(), byLines) << linesFirst;
    EXPECT_EQ(area->ReadLine(Text::kMax).str(), "") << linesFirst;
  }
  ASSERT_EQ(area->CloseArea(), 0);
}

// The text in one piece, where a driver offers it, is every byte ReadChar
// gives from the start, and ReadLine skips a NUL in it exactly when the
// piece says so; the reading position is left where it was.
TEST_P(HeldText, TextInOnePieceIsWhatReadingGives) {
  const auto& [driver, c] = GetParam();
  ScratchDir dir;
  auto area = SavedAndRead(driver, c, dir);
  area->RewindText();
  (void)area->ReadLine(Text::kMax);
  const std::int32_t pos = area->GetTextPos();
  const std::optional<MessageArea::TextPiece> piece = area->TextInOnePiece();
  if (!piece) {
    ASSERT_EQ(area->CloseArea(), 0);
    return;
  }
  EXPECT_EQ(area->GetTextPos(), pos);
  const std::string bytes(piece->bytes);
  area->RewindText();
  std::string read;
  for (char ch = area->ReadChar(); !(ch == 0 && area->TextEnd()); ch = area->ReadChar()) read += ch;
  EXPECT_EQ(bytes, read);
  if (bytes.find('\0') != std::string::npos) {
    std::string lines;
    area->RewindText();
    while (!area->TextEnd()) lines += area->ReadLine(Text::kMax).view();
    EXPECT_EQ(lines.find('\0') == std::string::npos, piece->skipsNul);
  }
  ASSERT_EQ(area->CloseArea(), 0);
}

INSTANTIATE_TEST_SUITE_P(EveryKind, HeldText, ::testing::Combine(::testing::ValuesIn(testing::kDriverKinds), ::testing::ValuesIn(kCases)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace ossmek
