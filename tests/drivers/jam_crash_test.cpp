// Every change to a JAM base stopped at each of its writes, by a full disk
// and by a killed run: what was whole stays whole, the change is whole or
// absent as its result says, and the next change works and leaves the
// counters right.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "drivers/jam/jam_area.h"
#include "drivers/jam/jam_format.h"
#include "jam_fixture.h"
#include "support/area_reading.h"
#include "support/fault_sweep.h"
#include "support/fixed_clock.h"

namespace ossmek {
namespace {

using jamtest::BuildBase;
using jamtest::Plain;
using jamtest::ReadStored;
using jamtest::StoredBase;

struct Seen {
  std::string subject;
  std::vector<std::string> lines;
  bool crash = false;
  bool operator==(const Seen&) const = default;
};

// The base as our reader sees it, by message number.
std::map<std::int32_t, Seen> ReadAll(const std::string& base) {
  std::map<std::int32_t, Seen> seen;
  JamArea area;
  area.SetPath(Text(base));
  EXPECT_EQ(area.OpenArea(), 0);
  for (area.SeekFrom(1); area.Found(); area.SeekNext()) {
    area.ReadMessage();
    EXPECT_EQ(area.ReadError(), 0) << "message " << area.GetMsgNum();
    seen[area.GetMsgNum()] = Seen{area.GetSubject().str(), testing::CallerLines(area), area.IsCrash()};
  }
  EXPECT_EQ(area.CloseArea(), 0);
  return seen;
}

// Read as the published layout says, independently of the driver: every
// record that is not emptied leads to a header whose text lies in the text
// file. The result is the number of live messages.
std::uint32_t CheckLayout(const std::string& base) {
  StoredBase s = ReadStored(base);
  std::uint32_t live = 0;
  for (const jamtest::StoredIndex& entry : s.Index()) {
    if (entry.offset == 0xFFFFFFFF) continue;
    EXPECT_GE(entry.offset, 1024u);
    jamtest::StoredHeader h = s.HeaderAt(entry.offset);
    EXPECT_EQ(h.raw.substr(0, 4), std::string("JAM\0", 4));
    if (h.Field(52) & jam::kAttrDeleted) continue;
    EXPECT_LE(std::uint64_t{h.Field(60)} + h.Field(64), s.jdt.size());
    ++live;
  }
  return live;
}

std::unique_ptr<JamArea> Open(const std::string& base) {
  auto area = std::make_unique<JamArea>();
  area->SetPath(Text(base));
  EXPECT_EQ(area->OpenArea(), 0);
  return area;
}

std::int16_t SaveOne(const std::string& base, const std::string& subject) {
  auto area = Open(base);
  area->SetAreaKind(MailKind::Echomail);
  area->NewMessage();
  area->SetFrom("Ossmek");
  area->SetTo("All");
  area->SetSubject(Text(subject));
  area->WriteKludge("\x01MSGID: 2:280/5 12345678");
  for (int i = 0; i < 50; ++i) area->WriteLine(Text("line " + std::to_string(i) + " of " + subject));
  return area->SaveNew();
}

std::int16_t AtMessage(const std::string& base, std::int32_t number,
                       const std::function<std::int16_t(JamArea&)>& change) {
  auto area = Open(base);
  area->SeekFrom(number);
  area->ReadMessage();
  return change(*area);
}

struct Operation {
  const char* name;
  std::function<std::int16_t(const std::string&)> run;
  // What the base must read as when the change was made whole.
  std::function<void(std::map<std::int32_t, Seen>&)> expectDone;
};

const Operation kOperations[] = {
    {"save", [](const std::string& b) { return SaveOne(b, "new"); },
     [](std::map<std::int32_t, Seen>& m) {
       Seen s{"new", {"\x01MSGID: 2:280/5 12345678"}, false};
       for (int i = 0; i < 50; ++i) s.lines.push_back("line " + std::to_string(i) + " of new");
       m[5] = s;
     }},
    {"delete", [](const std::string& b) { return AtMessage(b, 2, [](JamArea& a) { return a.DeleteMessage(); }); },
     [](std::map<std::int32_t, Seen>& m) { m.erase(2); }},
    {"update",
     [](const std::string& b) {
       return AtMessage(b, 3, [](JamArea& a) {
         a.SetCrash(true);
         return a.UpdateMessage();
       });
     },
     [](std::map<std::int32_t, Seen>& m) { m[3].crash = true; }},
    {"last-read",
     [](const std::string& b) {
       auto area = Open(b);
       area->SetLastRead(5, 3);
       return area->LastError();
     },
     [](std::map<std::int32_t, Seen>&) {}},
};

class JamCrash : public ::testing::Test {
 protected:
  std::string FreshBase() {
    const std::string base = dir_ / ("b" + std::to_string(++copies_));
    jamtest::WriteBase(base, BuildBase({Plain("a", "All", "one", "One\r"), Plain("b", "All", "two", "Two\r"),
                                        Plain("c", "All", "three", "Three\r"), Plain("d", "All", "four", "Four\r")}));
    return base;
  }

  // The next run's change works and leaves the active count right.
  void ExpectNextChangeWorks(const std::string& base, const std::string& what) {
    const std::map<std::int32_t, Seen> before = ReadAll(base);
    ASSERT_EQ(SaveOne(base, "after"), 0) << what;
    std::map<std::int32_t, Seen> after = ReadAll(base);
    EXPECT_EQ(after.size(), before.size() + 1) << what;
    after.erase(after.rbegin()->first);
    EXPECT_EQ(after, before) << what;
    EXPECT_EQ(ReadStored(base).Active(), CheckLayout(base)) << what;
  }

  testing::FixedClock clock_{LocalTime{.year = 2026, .month = 12, .day = 21, .hour = 1, .minute = 2, .second = 3}};
  testing::ScratchDir dir_;
  int copies_ = 0;
};

TEST_F(JamCrash, EveryWriteOfEveryChangeFailedOrStopped) {
  for (const Operation& op : kOperations) {
    const std::map<std::int32_t, Seen> original = ReadAll(FreshBase());
    std::map<std::int32_t, Seen> done = original;
    op.expectDone(done);
    const std::uint64_t writes = testing::CountChanges([&] { EXPECT_EQ(op.run(FreshBase()), 0) << op.name; });
    ASSERT_GT(writes, 0u) << op.name;
    for (std::uint64_t n = 1; n <= writes; ++n) {
      const std::string what = std::string(op.name) + " at write " + std::to_string(n);
      // (a) A full disk: the change is whole when it reports success, and
      // absent when it reports failure.
      const std::string full = FreshBase();
      std::int16_t rc = 0;
      testing::FailingAt(FileOp::AnyChange, n, ENOSPC, [&] { rc = op.run(full); });
      const std::map<std::int32_t, Seen> afterFull = ReadAll(full);
      EXPECT_EQ(afterFull, rc == 0 ? done : original) << what << " (full disk, result " << rc << ")";
      CheckLayout(full);
      ExpectNextChangeWorks(full, what + " (full disk)");

      // (c) A disk that stays full from that write on: putting back fails too.
      const std::string stuck = FreshBase();
      testing::FailingAt(FileOp::AnyChange, n, ENOSPC, [&] {
        for (std::uint64_t later = 1; later <= 16; ++later) ArmFault(FileOp::AnyChange, n + later, ENOSPC);
        rc = op.run(stuck);
      });
      EXPECT_EQ(ReadAll(stuck), rc == 0 ? done : original) << what << " (disk stays full, result " << rc << ")";
      CheckLayout(stuck);
      ExpectNextChangeWorks(stuck, what + " (disk stays full)");

      // (b) A killed run: the change is whole or absent.
      const std::string killed = FreshBase();
      EXPECT_EQ(testing::KilledAt(FileOp::AnyChange, n, [&] { op.run(killed); }), testing::Ended::Killed) << what;
      const std::map<std::int32_t, Seen> afterKill = ReadAll(killed);
      EXPECT_TRUE(afterKill == original || afterKill == done) << what << " (killed)";
      CheckLayout(killed);
      ExpectNextChangeWorks(killed, what + " (killed)");
    }
  }
}

}  // namespace
}  // namespace ossmek
