// The origin of echomail on every kind of base: a header origin that is one
// of our own addresses (hpt stores ours for the echomail it tosses into
// Squish) gives way to the address of the origin line, as an empty header
// origin does; a BOUNCE then goes to the sender, not back to this system.
#include <gtest/gtest.h>

#include "rules/rules_caches.h"

#include "support/test_bases.h"

#include <memory>
#include <string>

#include "area/run_state.h"
#include "rules/message_facts.h"
#include "rules/origin_address.h"
#include "support/driver_kinds.h"
#include "support/scratch_dir.h"

namespace ossmek {
namespace {

using testing::DriverKind;
using testing::ScratchDir;

struct OriginCase {
  FtnAddress header;
  const char* text;
  FtnAddress origin;
};

const OriginCase kCases[] = {
    {{2, 280, 5, 0}, "Hi\r--- hpt\r * Origin: Far away (2:5020/1.4)\rSEEN-BY: 280/5\r", {2, 5020, 1, 4}},
    {{2, 280, 5, 0}, "Hi, our own\r", {2, 280, 5, 0}},  // no origin line: our own message
    {{2, 280, 5, 0}, "\x01MSGID: 2:5020/1 1\rHi\r", {2, 280, 5, 0}},  // a MSGID alone does not outweigh it
    {{2, 280, 9, 0}, "Hi\r * Origin: Far away (2:5020/1)\r", {2, 280, 9, 0}},  // another's header stands
};

TEST(OriginOnEveryKind, OurOwnHeaderOriginGivesWayToTheOriginLine) {
  testing::TestBases().primaryZone = 2;
  for (const DriverKind& driver : testing::kDriverKinds) {
    for (const OriginCase& c : kCases) {
      ScratchDir dir;
      testing::PrepareAreaDirectory(driver, dir);
      auto area = driver.make();
      area->SetPath(Text(driver.path(dir)));
      ASSERT_EQ(area->CreateArea(0, 0), 0);
      ASSERT_EQ(area->OpenArea(), 0);
      area->SetAreaKind(MailKind::Echomail);
      area->NewMessage();
      area->SetOrig(c.header);
      area->SetDest(FtnAddress{2, 280, 5, 0});
      area->SetDate("01-02-27");
      area->SetTime("05:03:00");
      area->WriteText(c.text);
      ASSERT_EQ(area->SaveNew(), 0);
      area->SeekFrom(1);
      area->ReadMessage();
      RunState state;
      state.Addresses.entries = {FtnAddress{2, 280, 5, 0}, FtnAddress{1, 103, 7, 0}};
      {
        MessageFactsSession run(FactsOf(state), area.get());
        EXPECT_EQ(FormatAddress(OriginAddress(state, *area)), FormatAddress(c.origin)) << driver.name << " " << c.text;
      }
      ASSERT_EQ(area->CloseArea(), 0);
    }
  }
  testing::TestBases().primaryZone = 1;
}

}  // namespace
}  // namespace ossmek
