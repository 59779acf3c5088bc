// The JAM attribute word shared with other JAM programs: each flag the rules
// know is the bit of the published JAM list, and no change Ossmek makes to a
// message loses a bit (or the second attribute word) another program set.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "drivers/jam/jam_area.h"
#include "drivers/jam/jam_format.h"
#include "jam_fixture.h"
#include "support/fixed_clock.h"
#include "support/test_bases.h"

namespace ossmek {
namespace {

using jamtest::BuildBase;
using jamtest::GetU32;
using jamtest::MessageSpec;
using jamtest::Plain;
using jamtest::ReadStored;
using jamtest::StoredBase;
using jamtest::WriteBase;

// The bits of the published JAM attribute list.
constexpr std::uint32_t kPublishedBits[] = {
    0x00000001,  // local
    0x00000002,  // in transit
    0x00000004,  // private
    0x00000008,  // read
    0x00000010,  // sent
    0x00000020,  // kill/sent
    0x00000040,  // archive/sent
    0x00000080,  // hold
    0x00000100,  // crash
    0x00000200,  // immediate
    0x00000400,  // direct
    0x00000800,  // gate
    0x00001000,  // file request
    0x00002000,  // file attach
    0x00004000,  // truncate file
    0x00008000,  // kill file
    0x00010000,  // receipt request
    0x00020000,  // confirmation receipt request
    0x00040000,  // orphan
    0x00080000,  // encrypted
    0x00100000,  // compressed
    0x00200000,  // escaped
    0x00400000,  // forced pickup
    0x00800000,  // local mail
    0x01000000,  // echomail
    0x02000000,  // netmail
    0x20000000,  // no display
    0x40000000,  // locked
};

struct FlagCase {
  const char* name;
  ossmek::Flag flag;
  std::uint32_t bit;
};

// The rules' flags and the bits they stand for.
const FlagCase kFlags[] = {
    {"LOCAL", ossmek::Flag::Local, 0x00000001},
    {"PRIV", ossmek::Flag::Private, 0x00000004},
    {"RCVD", ossmek::Flag::Received, 0x00000008},
    {"SENT", ossmek::Flag::Sent, 0x00000010},
    {"KILLSENT", ossmek::Flag::KillSent, 0x00000020},
    {"CRASH", ossmek::Flag::Crash, 0x00000100},
    {"FREQ", ossmek::Flag::FileRequest, 0x00001000},
    {"FATTACH", ossmek::Flag::FileAttach, 0x00002000},
    {"REQRCT", ossmek::Flag::ReturnReceiptRequest, 0x00010000},
    {"REQAUD", ossmek::Flag::AuditRequest, 0x00020000},
};

std::unique_ptr<JamArea> OpenBase(const std::string& base) {
  auto area = std::make_unique<JamArea>(ossmek::testing::TestBases());
  area->SetPath(Text(base));
  EXPECT_EQ(area->OpenArea(), 0);
  return area;
}

class JamAttributes : public ::testing::Test {
 protected:
  testing::FixedClock clock_{LocalTime{.year = 2026, .month = 12, .day = 21, .hour = 1, .minute = 2, .second = 3}};
  testing::ScratchDir dir_;
};

TEST_F(JamAttributes, EachFlagIsItsBitOfThePublishedList) {
  for (const FlagCase& f : kFlags) {
    WriteBase(dir_.path() / "b", BuildBase({}));
    auto area = OpenBase(dir_ / "b");
    area->SetAreaKind(MailKind::Netmail);
    area->NewMessage();
    area->SetTo("Sysop");
    area->Set(f.flag, true);
    ASSERT_EQ(area->SaveNew(), 0) << f.name;
    StoredBase stored = ReadStored(dir_ / "b");
    EXPECT_EQ(GetU32(stored.jhr, stored.Index()[0].offset + 52), f.bit | jam::kAttrTypeNet) << f.name;

    auto reader = OpenBase(dir_ / "b");
    reader->SeekFrom(1);
    reader->ReadMessage();
    for (const FlagCase& g : kFlags) EXPECT_EQ(reader->Has(g.flag), g.bit == f.bit) << f.name << " read as " << g.name;
  }
  // No flag of the rules stands for "is return receipt" in JAM.
  WriteBase(dir_.path() / "b", BuildBase({}));
  auto area = OpenBase(dir_ / "b");
  area->NewMessage();
  area->Set(ossmek::Flag::IsReturnReceipt, true);
  ASSERT_EQ(area->SaveNew(), 0);
  StoredBase stored = ReadStored(dir_ / "b");
  EXPECT_EQ(GetU32(stored.jhr, stored.Index()[0].offset + 52), jam::kAttrTypeLocal);
}

// Every flag set and cleared on a message that carries all the other bits
// another program may set (and a second attribute word): only that bit moves.
TEST_F(JamAttributes, FlagChangesKeepEveryOtherBitAndTheSecondWord) {
  std::uint32_t foreign = 0;
  for (std::uint32_t bit : kPublishedBits) foreign |= bit;
  foreign |= 0x04000000 | 0x08000000 | 0x10000000;  // bits the list leaves unused
  constexpr std::uint32_t kSecondWord = 0x00000800;  // set by some editors
  for (const FlagCase& f : kFlags) {
    for (bool startsOn : {false, true}) {
      MessageSpec m = Plain("a", "Sysop", "s", "text\r");
      m.attribute = startsOn ? foreign : foreign & ~f.bit;
      jamtest::BaseFiles files = BuildBase({m});
      const std::uint32_t offset = GetU32(files.jdx, 4);
      jamtest::PutU32(files.jhr, offset + 56, kSecondWord);
      WriteBase(dir_.path() / "b", files);

      auto area = OpenBase(dir_ / "b");
      area->SeekFrom(1);
      area->ReadMessage();
      area->Set(f.flag, !startsOn);
      ASSERT_EQ(area->UpdateMessage(), 0) << f.name;
      StoredBase after = ReadStored(dir_ / "b");
      EXPECT_EQ(GetU32(after.jhr, offset + 52), startsOn ? foreign & ~f.bit : foreign) << f.name;
      EXPECT_EQ(GetU32(after.jhr, offset + 56), kSecondWord) << f.name;
      std::string rest = after.jhr;
      rest.replace(offset + 52, 4, files.jhr.substr(offset + 52, 4));
      EXPECT_EQ(rest, files.jhr) << f.name;

      // Deleting it afterwards adds the deleted bit and keeps the others.
      auto again = OpenBase(dir_ / "b");
      again->SeekFrom(1);
      again->ReadMessage();
      ASSERT_EQ(again->DeleteMessage(), 0) << f.name;
      EXPECT_EQ(GetU32(ReadStored(dir_ / "b").jhr, offset + 52),
                (startsOn ? foreign & ~f.bit : foreign) | jam::kAttrDeleted)
          << f.name;
    }
  }
}

}  // namespace
}  // namespace ossmek
