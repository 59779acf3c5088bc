// The drivers that keep points in FMPT and TOPT control lines (*.MSG and
// Hudson) read them alike: one line, one reading, whatever the base.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/driver_kinds.h"
#include "support/scratch_dir.h"

namespace ossmek {
namespace {

using testing::DriverKind;
using testing::ScratchDir;

struct PointCase {
  std::string text;
  std::uint16_t orig, dest;
};

const PointCase kPointCases[] = {
    {"\x01" "FMPT 3\r\x01TOPT 12\rHi\r", 3, 12},
    {"\x01" "fmpt 3\r\x01topt 4\r", 3, 4},          // the keyword in any case
    {"\x01" "FMPT 70000\r\x01TOPT -1\r", 0, 0},      // no point of 16 bits
    {"\x01" "FMPT5\r\x01TOPT\t7\r", 0, 7},           // the number is the second word
    {"\x01" "FMPT ;5\r\x01TOPT x\r", 0, 0},
    {"Hi\r\x01" "FMPT 4\r\n\x01TOPT 2\r", 4, 2},     // wherever a control line stands
    {"x\x01" "FMPT 9\r\x8D\x01TOPT 8\r", 0, 8},      // a ^A inside a line starts none
    {"\x01" "FMPT 1\r\x01" "FMPT 2\r", 2, 0},        // the last one counts
};

std::unique_ptr<MessageArea> SavedAndRead(const DriverKind& driver, const std::string& text, const ScratchDir& dir) {
  testing::PrepareAreaDirectory(driver, dir);
  auto area = driver.make();
  area->SetPath(Text(driver.path(dir)));
  EXPECT_EQ(area->CreateArea(0, 0), 0);
  EXPECT_EQ(area->OpenArea(), 0);
  area->SetAreaKind(MailKind::Netmail);
  area->NewMessage();
  area->SetOrig({2, 280, 5, 0});
  area->SetDest({2, 280, 6, 0});
  area->SetDate("01-02-03");
  area->SetTime("04:05:06");
  area->WriteText(Text(std::string_view(text)));
  EXPECT_EQ(area->SaveNew(), 0);
  area->SeekFrom(1);
  area->ReadMessage();
  return area;
}

TEST(PointLines, MsgAndHudsonReadThemAlike) {
  for (const DriverKind& driver : testing::kDriverKinds) {
    const std::string kind = driver.name;
    if (kind != "Msg" && kind != "Hudson") continue;
    for (const PointCase& c : kPointCases) {
      ScratchDir dir;
      auto area = SavedAndRead(driver, c.text, dir);
      EXPECT_EQ(area->GetOrig().point, c.orig) << kind << " " << c.text;
      EXPECT_EQ(area->GetDest().point, c.dest) << kind << " " << c.text;
      EXPECT_EQ(area->GetOrig().node, 5) << kind;
      ASSERT_EQ(area->CloseArea(), 0);
    }
  }
}

}  // namespace
}  // namespace ossmek
