// What a scan records for ISDUPE. One message has one duplicate key whatever kind of base holds it: each
// kind is given the message as its own tossers store it (a *.MSG file with
// CR LF line ends, its echo's AREA line on top, control lines below it, a
// zone-less header with the uplink's address and a SEAdog date; the binary
// kinds through their drivers, control lines in JAM subfields and Squish
// control information, Hudson without seconds).
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "actions/action_commands.h"
#include "area/area_table.h"
#include "area/run_state.h"
#include "drivers/drivers.h"
#include "drivers/msg_fixture.h"
#include "rules/duplicates.h"
#include "runctl/area_scan.h"
#include "runctl_fixture.h"
#include "support/driver_kinds.h"
#include "support/memory_state_store.h"
#include "support/scratch_dir.h"

namespace ossmek {
namespace {

using testing::DriverKind;
using testing::ScratchDir;

struct Variant {
  const char* name;
  bool msgId;
  bool originLine;  // echomail with an origin line; otherwise netmail without one
};

const Variant kVariants[] = {
    {"echomail with MSGID", true, true},
    {"echomail without MSGID", false, true},
    {"netmail without MSGID or origin line", false, false},
};

constexpr const char* kMsgIdLine = "\x01MSGID: 2:280/7 12345678";
constexpr const char* kOriginLine = " * Origin: A test system (2:280/7)";

// The *.MSG file another tosser wrote.
std::unique_ptr<MessageArea> MsgFileAsTossed(const ScratchDir& dir, const Variant& v) {
  dir.MakeDir("msgs");
  std::string text = v.originLine ? "AREA:FIDOTEST\r\n" : "";
  if (v.msgId) text += std::string(kMsgIdLine) + "\r\n";
  text += "\x01PID: Tosser 1\r\nHello there  \r\n\r\nSecond line\r\n";
  if (v.originLine) text += std::string(kOriginLine) + "\r\nSEEN-BY: 280/1 7\r\n\x01PATH: 280/1\r\n";
  msgtest::HeaderSpec header{.from = "Sender", .to = "Sysop", .subject = "A subject",
                             .dateTime = "Fri  4 Jul 97  9:05"};
  header.origNet = 280;
  header.origNode = v.originLine ? 1 : 7;  // an echo's header may name the uplink
  msgtest::WriteMessage(dir.path() / "msgs" / "1.msg", header, text);
  return msgtest::AreaAt(dir / "msgs");
}

// The same message saved through the driver of a binary kind.
std::unique_ptr<MessageArea> SavedByDriver(const DriverKind& driver, const ScratchDir& dir, const Variant& v) {
  auto area = driver.make();
  area->SetPath(Text(driver.path(dir)));
  EXPECT_EQ(area->CreateArea(0, 0), 0);
  EXPECT_EQ(area->OpenArea(), 0);
  area->SetAreaKind(v.originLine ? MailKind::Echomail : MailKind::Netmail);
  area->NewMessage();
  area->SetFrom("Sender");
  area->SetTo("Sysop");
  area->SetSubject("A subject");
  area->SetDate("07-04-97");
  area->SetTime("09:05:00");
  area->SetOrig(FtnAddress{2, 280, 7, 0});
  area->SetDest(FtnAddress{2, 280, 5, 0});
  if (v.msgId) area->WriteKludge(Text(kMsgIdLine));
  area->WriteKludge("\x01PID: Tosser 1");
  area->WriteText("Hello there\rSecond line\r");
  if (v.originLine) area->WriteText((Text(kOriginLine) + "\r").view());
  EXPECT_EQ(area->SaveNew(), 0);
  return area;
}

TEST(DuplicateKey, IsOneForOneMessageInEveryKindOfBase) {
  std::set<std::string> keysOfVariants;
  for (const Variant& v : kVariants) {
    std::set<std::string> keys;
    for (const DriverKind& driver : testing::kDriverKinds) {
      ScratchDir dir;
      std::unique_ptr<MessageArea> area =
          std::string(driver.name) == "Msg" ? MsgFileAsTossed(dir, v) : SavedByDriver(driver, dir, v);
      area->SeekFrom(1);
      ASSERT_TRUE(area->Found()) << driver.name << ", " << v.name;
      area->ReadMessage();
      RunState state;
      const std::string key = DuplicateKey(state, *area);
      keys.insert(key);
      if (v.msgId) {
        EXPECT_EQ(key, "MSGID 2:280/7 12345678") << driver.name << ", " << v.name;
      } else {
        EXPECT_TRUE(key.starts_with("HASH ")) << key;
      }
      ASSERT_EQ(area->CloseArea(), 0);
    }
    EXPECT_EQ(keys.size(), 1u) << v.name << ": the kinds give different keys";
    keysOfVariants.insert(*keys.begin());
  }
  EXPECT_EQ(keysOfVariants.size(), std::size(kVariants)) << "different messages share a key";
}

// Recording every message costs a scan whose rules never test ISDUPE its
// speed for nothing: only rules that may test it have the messages recorded.
class ScanSightings : public testing::RunctlTest {
 public:
  void SetUp() override {
    RunctlTest::SetUp();
    RegisterDrivers();
    RegisterActionCommands(state_);
    state_.Addresses.entries = {{2, 280, 5, 0}};
    NetAreaKeyword(state_, Text("SRC src"));
    state_.State = [this] { return static_cast<StateStore*>(&store_); };
    std::filesystem::create_directories(Path("src"));
    for (int n = 1; n <= 3; ++n)
      msgtest::WriteMessage(Path("src") / (std::to_string(n) + ".msg"),
                            msgtest::HeaderSpec{.from = "A", .to = "B", .subject = "s" + std::to_string(n)}, "Hi\r");
  }

 protected:
  RunState state_;
  testing::MemoryStateStore store_;
};

TEST_F(ScanSightings, AreRecordedOnlyWhenTheRulesTestIsDupe) {
  struct Case {
    const char* rules;
    bool onlyNew;
    std::size_t recorded;
  } cases[] = {
      {"STOP\r\n", false, 0},
      {"STOP\r\n", true, 0},
      {"IF SUBJECT == \"s2\" THEN DISPLAY \"two\" END\r\nSTOP\r\n", false, 0},
      {"IF ISDUPE THEN DISPLAY \"dupe\" END\r\nSTOP\r\n", false, 3},
      {"IF SUBJECT == \"s9\" THEN\r\n  if isdupe then stop end\r\nEND\r\nSTOP\r\n", true, 3},
  };
  for (const Case& c : cases) {
    store_.seen.clear();
    store_.marks.clear();
    store_.handled.clear();  // each case scans as the first
    state_.RulesText = std::string(c.rules) + std::string(1, '\0');
    state_.RulesLoaded = true;
    ScanArea(state_, Text("SRC"), c.onlyNew);
    EXPECT_EQ(state_.Report.Counters.Scanned, 3u) << c.rules;
    EXPECT_EQ(store_.seen.size(), c.recorded) << c.rules;
    EXPECT_EQ(store_.marks.size(), c.onlyNew ? 1u : 0u) << c.rules;
  }
}

}  // namespace
}  // namespace ossmek
