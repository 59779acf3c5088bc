// Every change to a JAM base stopped at each of its writes, by a full disk
// and by a killed run: what was whole stays whole, the change is whole or
// absent as its result says, and the next change works and leaves the
// counters right.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "area/deferred_commits.h"
#include "drivers/jam/jam_area.h"
#include "drivers/jam/jam_format.h"
#include "jam_fixture.h"
#include "support/area_reading.h"
#include "support/fault_sweep.h"
#include "support/fixed_clock.h"
#include "support/test_bases.h"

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
  JamArea area(ossmek::testing::TestBases());
  area.SetPath(Text(base));
  EXPECT_EQ(area.OpenArea(), 0);
  for (area.SeekFrom(1); area.Found(); area.SeekNext()) {
    area.ReadMessage();
    EXPECT_EQ(area.ReadError(), 0) << "message " << area.GetMsgNum();
    seen[area.GetMsgNum()] = Seen{area.GetSubject().str(), testing::CallerLines(area), area.Has(Flag::Crash)};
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
  auto area = std::make_unique<JamArea>(ossmek::testing::TestBases());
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
         a.Set(Flag::Crash, true);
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

// ---------------------------------------------------------------- power failure

// A base as a power failure may leave it before the commit of a save (the
// third message's), or as an older program's crash left it. The next change
// takes out what was never whole and gives no text two headers.
struct Damage {
  const char* what;
  void (*make)(std::vector<jamtest::MessageSpec>&, jamtest::BaseFiles&);
  // What message 3 reads as after the next change: absent; kept, showing
  // nothing of the new message; or (with a fourth message) absent while 4 stays.
  enum { Gone, KeptAlone, GoneFourStays } third;
  bool nextIsDelete = false;  // the next change deletes message 1 rather than saves
};

jamtest::MessageSpec Uncommitted(const std::string& subject, const std::string& text) {
  jamtest::MessageSpec m = Plain("c", "All", subject, text);
  m.reserved = jam::kUncommitted;
  return m;
}

std::uint32_t HeaderOffset(const jamtest::BaseFiles& f, int number) {
  return jamtest::GetU32(f.jdx, static_cast<std::size_t>(number - 1) * 8 + 4);
}

std::uint32_t TextOffset(const jamtest::BaseFiles& f, int number) {
  return jamtest::GetU32(f.jhr, HeaderOffset(f, number) + 60);
}

void Zero(std::string& bytes, std::size_t from, std::size_t to) {
  bytes.replace(from, to - from, std::string(to - from, '\0'));
}

const Damage kDamages[] = {
    {"its header never reached the disk", [](auto&, jamtest::BaseFiles& f) { f.jhr.resize(HeaderOffset(f, 3)); },
     Damage::Gone},
    {"its header reached the disk as zeros",
     [](auto&, jamtest::BaseFiles& f) { Zero(f.jhr, HeaderOffset(f, 3), f.jhr.size()); }, Damage::Gone},
    {"its index record reached the disk as zeros",
     [](auto&, jamtest::BaseFiles& f) { Zero(f.jdx, 16, 24); }, Damage::Gone},
    {"its text never reached the disk", [](auto&, jamtest::BaseFiles& f) { f.jdt.resize(TextOffset(f, 3)); },
     Damage::Gone},
    {"its text reached the disk as zeros",
     [](auto&, jamtest::BaseFiles& f) { Zero(f.jdt, TextOffset(f, 3), f.jdt.size()); }, Damage::Gone},
    {"its text was cut at a sector",
     [](auto&, jamtest::BaseFiles& f) { Zero(f.jdt, 512, f.jdt.size()); }, Damage::Gone},
    {"its header was cut inside its subfields",
     [](auto&, jamtest::BaseFiles& f) { Zero(f.jhr, f.jhr.size() - 12, f.jhr.size()); }, Damage::Gone},
    {"its text never reached the disk, and the next change is a delete",
     [](auto&, jamtest::BaseFiles& f) { f.jdt.resize(TextOffset(f, 3)); }, Damage::Gone, true},
    // A save of an earlier version put its text where a lost one's header
    // pointed: both show it. The earlier header is the one that lost its text.
    {"its header shows the text of a later message",
     [](std::vector<jamtest::MessageSpec>& m, jamtest::BaseFiles& f) {
       m[2] = Plain("c", "All", "three", "");
       m[2].textOffset = 8;  // where message 4's text starts
       m[2].textLength = 30;
       m.push_back(Plain("d", "All", "four", std::string(60, '4') + "\r"));
       f = BuildBase(m);
     },
     Damage::GoneFourStays},
    // Damage to a committed message is not mended (reading reports it); the
    // next text still goes past where its header points.
    {"committed, and its text cut off by damage",
     [](std::vector<jamtest::MessageSpec>& m, jamtest::BaseFiles& f) {
       m[2].reserved = 0;
       f = BuildBase(m);
       f.jdt.resize(TextOffset(f, 3));
     },
     Damage::KeptAlone},
};

struct Read {
  Seen seen;
  std::int16_t error = 0;
  bool operator==(const Read&) const = default;
};

std::map<std::int32_t, Read> ReadEach(const std::string& base) {
  std::map<std::int32_t, Read> read;
  auto area = Open(base);
  for (area->SeekFrom(1); area->Found(); area->SeekNext()) {
    area->ReadMessage();
    read[area->GetMsgNum()] = Read{Seen{area->GetSubject().str(), testing::CallerLines(*area), area->Has(Flag::Crash)},
                                   area->ReadError()};
  }
  EXPECT_EQ(area->CloseArea(), 0);
  return read;
}

// Every header in the header file, indexed or not and not deleted: no two
// have texts that overlap.
void ExpectNoSharedText(const std::string& base, const std::string& what) {
  StoredBase s = ReadStored(base);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> texts;
  for (std::size_t at = 1024; at + 76 <= s.jhr.size() && s.jhr.compare(at, 4, std::string("JAM\0", 4)) == 0;) {
    jamtest::StoredHeader h = s.HeaderAt(static_cast<std::uint32_t>(at));
    if (!(h.Field(52) & jam::kAttrDeleted) && h.Field(64) > 0)
      texts.emplace_back(h.Field(60), std::uint64_t{h.Field(60)} + h.Field(64));
    at += 76 + h.Field(8);
  }
  std::sort(texts.begin(), texts.end());
  for (std::size_t k = 1; k < texts.size(); ++k)
    EXPECT_LE(texts[k - 1].second, texts[k].first) << what << ": two headers share text at " << texts[k].first;
}

TEST_F(JamCrash, TheNextChangeMendsWhatAnUncommittedSaveLeft) {
  for (const Damage& d : kDamages) {
    std::vector<jamtest::MessageSpec> messages = {Plain("a", "All", "one", "One\r"), Plain("b", "All", "two", "Two\r"),
                                                  Uncommitted("three", std::string(600, '3') + "\r")};
    jamtest::BaseFiles files = BuildBase(messages);
    d.make(messages, files);
    const std::string base = dir_ / ("p" + std::to_string(++copies_));
    jamtest::WriteBase(base, files);
    const std::map<std::int32_t, Read> before = ReadEach(base);
    // Before the change mends it, a reader takes what is left of message 3
    // for damage (a text shared with a later message shows only to the check).
    if (before.count(3) && d.third != Damage::GoneFourStays) {
      EXPECT_NE(before.at(3).error, 0) << d.what;
    }

    if (d.nextIsDelete) {
      ASSERT_EQ(AtMessage(base, 1, [](JamArea& a) { return a.DeleteMessage(); }), 0) << d.what;
    } else {
      ASSERT_EQ(SaveOne(base, "after"), 0) << d.what;
    }
    std::map<std::int32_t, Read> after = ReadEach(base);
    if (!d.nextIsDelete) {
      ASSERT_FALSE(after.empty()) << d.what;
      EXPECT_EQ(after.rbegin()->second.seen.subject, "after") << d.what;
      EXPECT_EQ(after.rbegin()->second.seen.lines.size(), 51u) << d.what;
      EXPECT_EQ(after.rbegin()->second.error, 0) << d.what;
      after.erase(after.rbegin()->first);
    }
    EXPECT_EQ(after.count(1), d.nextIsDelete ? 0u : 1u) << d.what;
    if (!d.nextIsDelete) {
      EXPECT_EQ(after[1], before.at(1)) << d.what;
    }
    EXPECT_EQ(after[2], before.at(2)) << d.what;
    if (d.third == Damage::KeptAlone) {
      EXPECT_EQ(before.at(3).error, JamArea::kDamaged) << d.what;
      ASSERT_EQ(after.count(3), 1u) << d.what;
      for (const std::string& line : after[3].seen.lines)
        EXPECT_EQ(line.find("of after"), std::string::npos) << d.what << ": " << line;
    } else {
      EXPECT_EQ(after.count(3), 0u) << d.what;
    }
    if (d.third == Damage::GoneFourStays) {
      EXPECT_EQ(after[4], before.at(4)) << d.what;
    }
    ExpectNoSharedText(base, d.what);
    // The count is of the messages a reader finds.
    std::uint32_t live = 0;
    for (const jamtest::StoredIndex& entry : ReadStored(base).Index()) live += entry.offset != 0xFFFFFFFF;
    EXPECT_EQ(ReadStored(base).Active(), live) << d.what;
  }
}

// A header that reached the disk without its index record still points at
// its text, which never did: the next text goes past it, so a program that
// rebuilds the index from the headers finds no message showing another's text.
TEST_F(JamCrash, ANewTextGoesPastATextAnUnindexedHeaderPointsAt) {
  jamtest::BaseFiles files = BuildBase({Plain("a", "All", "one", "One\r"), Plain("b", "All", "two", "Two\r"),
                                        Uncommitted("three", std::string(700, '3') + "\r")});
  files.jdx.resize(16);
  files.jdt.resize(TextOffset(BuildBase({Plain("a", "All", "one", "One\r"), Plain("b", "All", "two", "Two\r"),
                                         Uncommitted("three", "x")}),
                              3));
  const std::string base = dir_ / "orphan";
  jamtest::WriteBase(base, files);
  ASSERT_EQ(SaveOne(base, "after"), 0);
  StoredBase after = ReadStored(base);
  ASSERT_EQ(after.Index().size(), 3u);
  EXPECT_GE(after.HeaderAt(after.Index()[2].offset).Field(60), files.jdt.size() + 701);
  ExpectNoSharedText(base, "unindexed header");
  EXPECT_EQ(ReadEach(base).at(3).seen.subject, "after");
}

// The commit syncs the text, header and index files, and only then clears
// the saves' marks; a failed sync leaves them all.
TEST_F(JamCrash, TheCommitClearsTheMarksOnlyAfterEverySync) {
  (void)ossmek::testing::TestBases().commits.CommitDeferred();  // what other tests left
  const std::uint64_t syncs = [&] {
    const std::string base = FreshBase();
    EXPECT_EQ(SaveOne(base, "new"), 0);
    return testing::CountOps(FileOp::Sync, [] { EXPECT_TRUE(ossmek::testing::TestBases().commits.CommitDeferred().empty()); });
  }();
  ASSERT_EQ(syncs, 3u);  // the text, header and index files
  for (std::uint64_t failing = 0; failing <= syncs; ++failing) {
    const std::string base = FreshBase();
    ASSERT_EQ(SaveOne(base, "new"), 0);
    ASSERT_EQ(SaveOne(base, "newer"), 0);
    auto marks = [&] {
      StoredBase s = ReadStored(base);
      int marked = 0;
      for (const jamtest::StoredIndex& entry : s.Index())
        marked += jamtest::GetU16(s.HeaderAt(entry.offset).raw, 6) == jam::kUncommitted;
      return marked;
    };
    EXPECT_EQ(marks(), 2);
    bool failed = false;
    if (failing == 0) {
      failed = !ossmek::testing::TestBases().commits.CommitDeferred().empty();
    } else {
      testing::FailingAt(FileOp::Sync, failing, EIO, [&] { failed = !ossmek::testing::TestBases().commits.CommitDeferred().empty(); });
    }
    EXPECT_EQ(failed, failing != 0) << failing;
    EXPECT_EQ(marks(), failing == 0 ? 0 : 2) << "sync " << failing << " failing";
  }
}

}  // namespace
}  // namespace ossmek
