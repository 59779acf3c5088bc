// AGE on every kind of base, from the date and time the base stores: a
// message written before 10:00 (JAM shows its hour blank-padded) and one at
// the day's last minute are as old as their stored stamps say.
#include <gtest/gtest.h>

#include "support/test_bases.h"

#include <memory>
#include <optional>
#include <string>

#include "drivers/jam_fixture.h"
#include "rules/message_facts.h"
#include "support/driver_kinds.h"
#include "support/scratch_dir.h"

namespace ossmek {
namespace {

using testing::DriverKind;
using testing::ScratchDir;

struct AgeCase {
  const char* date;
  const char* time;
  LocalTime now;
  std::uint32_t days;
};

const AgeCase kCases[] = {
    {"01-02-27", "00:00:00", {2027, 1, 4, 0, 0, 0}, 2},
    {"01-02-27", "05:03:00", {2027, 1, 4, 5, 2, 58}, 1},  // two seconds short of two days
    {"01-02-27", "05:03:00", {2027, 1, 4, 5, 3, 0}, 2},
    {"01-02-27", "09:59:00", {2027, 1, 12, 10, 0, 0}, 10},
    {"12-31-26", "23:59:00", {2027, 1, 1, 23, 59, 0}, 1},
    {"12-31-26", "23:59:00", {2027, 1, 1, 23, 58, 59}, 0},  // not a whole day yet
};

std::optional<std::uint32_t> AgeOfSaved(const DriverKind& driver, const AgeCase& c) {
  ScratchDir dir;
  testing::PrepareAreaDirectory(driver, dir);
  auto area = driver.make();
  area->SetPath(Text(driver.path(dir)));
  EXPECT_EQ(area->CreateArea(0, 0), 0);
  EXPECT_EQ(area->OpenArea(), 0);
  area->SetAreaKind(MailKind::Echomail);
  area->NewMessage();
  area->SetDate(c.date);
  area->SetTime(c.time);
  area->WriteLine("body");
  EXPECT_EQ(area->SaveNew(), 0);
  area->SeekFrom(1);
  area->ReadMessage();
  const std::optional<std::uint32_t> age = AgeInDays(*area, c.now);
  EXPECT_EQ(area->CloseArea(), 0);
  return age;
}

TEST(AgeOnEveryKind, FromTheStoredDateAndTime) {
  for (const DriverKind& driver : testing::kDriverKinds) {
    for (const AgeCase& c : kCases) {
      EXPECT_EQ(AgeOfSaved(driver, c), std::optional<std::uint32_t>(c.days))
          << driver.name << " " << c.date << " " << c.time << " at " << c.now.day << " " << c.now.hour << ":"
          << c.now.minute << ":" << c.now.second;
    }
  }
}

// A JAM base another program wrote: its stamp read as stored, the hour
// before 10:00 that @TIME@ shows as " 9:25" included; a stamp of 0 was never
// set and is no readable date (not 1970, which a purge by age would take
// for very old).
TEST(AgeOnEveryKind, JamStampsAsAnotherProgramWroteThem) {
  ScratchDir dir;
  jamtest::MessageSpec set = jamtest::Plain("Alice", "Bob", "set", "Hi\r");
  jamtest::MessageSpec unset = jamtest::Plain("Alice", "Bob", "unset", "Hi\r");
  unset.dateWritten = 0;
  jamtest::WriteBase(dir.path() / "base", jamtest::BuildBase({set, unset}));
  JamArea area(testing::TestBases());
  area.SetPath(Text(dir.str() + "/base"));
  ASSERT_EQ(area.OpenArea(), 0);
  area.SeekFrom(1);
  area.ReadMessage();
  EXPECT_EQ(area.GetTime(), " 9:25");
  EXPECT_EQ(AgeInDays(area, LocalTime{1997, 7, 5, 9, 25, 0}), std::optional<std::uint32_t>(1));
  EXPECT_EQ(AgeInDays(area, LocalTime{1997, 7, 5, 9, 24, 59}), std::optional<std::uint32_t>(0));
  area.SeekFrom(2);
  area.ReadMessage();
  EXPECT_EQ(AgeInDays(area, LocalTime{2027, 1, 4, 12, 0, 0}), std::nullopt);
  ASSERT_EQ(area.CloseArea(), 0);
}

}  // namespace
}  // namespace ossmek
