// A batch of deletes or of saves in a Squish base cut off by a power failure
// at any point: what was synced is on the disk, and of what was not any part
// may be (each 512-byte sector of a write, a cut or not). Opening the base
// next mends every such state into the old base or the new one: no message
// lost or doubled, each with its own number, no new one kept half or on
// another's frame, and a header that programs reading without the lock
// accept.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "area/deferred_commits.h"
#include "platform/fault_switch.h"
#include "squish_fixture.h"
#include "squish_layout_reader.h"
#include "support/test_bases.h"

namespace ossmek::squishtest {
namespace {

constexpr std::size_t kSector = 512;
constexpr int kMessages = 50;  // an index of more than one sector
const std::set<std::string> kDeleted = {"m1", "m3"};

struct Files {
  std::string sqd, sqi;
  std::string& Of(bool index) { return index ? sqi : sqd; }
};

// Part of one change operation that reaches the disk or not, by itself.
struct Piece {
  std::size_t op = 0;
  bool index = false;
  bool cut = false;  // a truncate to `at`
  std::size_t at = 0;
  std::string bytes;
};

// What the operation between two snapshots of one file did: a cut, or a
// write of the bytes that differ, in sectors.
std::vector<Piece> PiecesOf(std::size_t op, bool index, const std::string& before, const std::string& after) {
  std::vector<Piece> pieces;
  if (before == after) return pieces;
  if (after.size() < before.size() && before.compare(0, after.size(), after) == 0) {
    pieces.push_back(Piece{op, index, true, after.size(), {}});
    return pieces;
  }
  std::size_t lo = 0;
  while (lo < before.size() && lo < after.size() && before[lo] == after[lo]) ++lo;
  std::size_t hi = after.size();
  if (after.size() <= before.size()) {
    while (hi > lo && before[hi - 1] == after[hi - 1]) --hi;
  }
  for (std::size_t at = lo; at < hi;) {
    const std::size_t end = std::min(hi, (at / kSector + 1) * kSector);
    pieces.push_back(Piece{op, index, false, at, after.substr(at, end - at)});
    at = end;
  }
  return pieces;
}

void Apply(Files& files, const Piece& p) {
  std::string& f = files.Of(p.index);
  if (p.cut) {
    f.resize(p.at, '\0');
    return;
  }
  if (f.size() < p.at + p.bytes.size()) f.resize(p.at + p.bytes.size(), '\0');
  f.replace(p.at, p.bytes.size(), p.bytes);
}

class SquishPowerLoss : public SquishTest {
 protected:
  Built Fresh() const {
    std::vector<FrameSpec> frames;
    for (int i = 1; i <= kMessages; ++i) frames.push_back(FrameSpec{.subject = "m" + std::to_string(i)});
    Built b = BuildBase(frames);
    Write(b);
    return b;
  }

  static void DeleteBatch(SquishArea& area) {
    for (area.SeekFrom(1); area.Found(); area.SeekNext()) {
      area.ReadMessage();
      if (kDeleted.count(area.GetSubject().str()) != 0) {
        EXPECT_EQ(area.DeleteMessage(), 0);
      }
    }
    EXPECT_EQ(area.CloseArea(), 0);
  }

  // The next run: opens the base, reads it through, closes it.
  void NextRun(std::map<std::string, std::int32_t>* numbers = nullptr) const {
    auto area = Open();
    for (area->SeekFrom(1); area->Found(); area->SeekNext()) {
      area->ReadMessage();
      EXPECT_EQ(area->ReadError(), 0) << area->GetMsgNum();
      const std::string subject = area->GetSubject().str();
      if (numbers != nullptr) {
        EXPECT_TRUE(numbers->emplace(subject, area->GetMsgNum()).second) << subject << " twice";
      }
    }
    EXPECT_EQ(area->CloseArea(), 0);
  }

  // The state as the next run leaves it.
  void CheckState(const Files& state, const std::string& what) const {
    SCOPED_TRACE(what);
    Put(state);
    std::map<std::string, std::int32_t> numbers;
    NextRun(&numbers);
    for (int i = 1; i <= kMessages; ++i) {
      const std::string subject = "m" + std::to_string(i);
      auto it = numbers.find(subject);
      if (it == numbers.end()) {
        EXPECT_EQ(kDeleted.count(subject), 1u) << "lost " << subject;
      } else {
        EXPECT_EQ(it->second, i) << subject << " renumbered";
      }
    }
    EXPECT_EQ(HeaderRefusal(Sqd()), "");
    ExpectConsistent(ReadForeign(Sqd(), Sqi()));
  }

  void Put(const Files& files) const {
    dir_.Put("base.sqd", files.sqd);
    dir_.Put("base.sqi", files.sqi);
  }

  using StateCheck = std::function<void(const Files& state, const std::string& what)>;

  // Runs `change` on `start`, then gives `check` every state a power failure
  // during it may leave: just before each sync and after the last operation,
  // each file as its last sync left it plus any part of what came after.
  void ForEveryPowerLoss(const Files& start, const std::function<void()>& change, const StateCheck& check) const {
    FaultScope scope;
    Put(start);
    change();
    const std::uint64_t ops = CountedOps(FileOp::AnyChange), syncs = CountedOps(FileOp::Sync);

    // The files just before each operation, and which operations are syncs.
    Put(start);
    DisarmFaults();
    std::vector<Files> snap(ops + 2);
    std::set<std::uint64_t> syncOps;
    for (std::uint64_t n = 1; n <= ops; ++n) ArmFaultHook(FileOp::AnyChange, n, [&, n] { snap[n] = {Sqd(), Sqi()}; });
    for (std::uint64_t k = 1; k <= syncs; ++k)
      ArmFaultHook(FileOp::Sync, k, [&] { syncOps.insert(CountedOps(FileOp::AnyChange)); });
    change();
    DisarmFaults();
    snap[ops + 1] = {Sqd(), Sqi()};
    ASSERT_EQ(syncOps.size(), syncs);

    // Each write and cut in pieces. A sync commits the file the last change
    // before it went to, or the other one when that one has nothing left to
    // commit (the driver syncs a file right after the changes it protects).
    std::vector<Piece> pieces;
    std::map<std::uint64_t, bool> syncedFile;
    bool lastIndex = false, pendingOf[2] = {false, false};
    for (std::uint64_t n = 1; n <= ops; ++n) {
      if (syncOps.count(n) != 0) {
        const bool index = pendingOf[lastIndex] ? lastIndex : !lastIndex;
        syncedFile[n] = index;
        pendingOf[index] = false;
        continue;
      }
      for (bool index : {false, true}) {
        std::vector<Piece> p = PiecesOf(n, index, snap[n].Of(index), snap[n + 1].Of(index));
        if (!p.empty()) {
          pendingOf[index] = true;
          lastIndex = index;
        }
        pieces.insert(pieces.end(), p.begin(), p.end());
      }
    }

    std::vector<std::uint64_t> cuts(syncOps.begin(), syncOps.end());
    cuts.push_back(ops + 1);
    for (std::uint64_t cut : cuts) {
      std::uint64_t durable[2] = {0, 0};  // the last sync of each file before the cut
      for (const auto& [n, index] : syncedFile)
        if (n < cut) durable[index] = n;
      Files base{durable[0] == 0 ? start.sqd : snap[durable[0]].sqd, durable[1] == 0 ? start.sqi : snap[durable[1]].sqi};
      std::vector<Piece> pending;
      for (const Piece& p : pieces)
        if (p.op < cut && p.op > durable[p.index]) pending.push_back(p);
      ASSERT_LE(pending.size(), 14u) << "too many unsynced pieces before operation " << cut;
      for (std::uint32_t subset = 0; subset < (1u << pending.size()); ++subset) {
        Files state = base;
        for (std::size_t i = 0; i < pending.size(); ++i)
          if ((subset >> i & 1) != 0) Apply(state, pending[i]);
        check(state, "power lost before operation " + std::to_string(cut) + " of " + std::to_string(ops) +
                         ", unsynced pieces kept " + std::to_string(subset) + " of " + std::to_string(pending.size()));
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
};

// Saves: one into a free frame whose old text is longer than the new one,
// one of more than a sector at the end of the file; then their commit.
class SquishSavePowerLoss : public SquishPowerLoss {
 protected:
  struct NewMessage {
    std::string subject, text;
  };
  const std::vector<NewMessage> kSaved = {{"new1", "short\r"}, {"new2", LongText()}};

  static std::string LongText() {
    std::string text;
    for (char c = 'a'; c < 'k'; ++c) text += std::string(69, c) + "\r";
    return text;
  }

  Built FreshWithFreeFrame() const {
    std::vector<FrameSpec> frames;
    for (int i = 1; i <= kMessages; ++i) frames.push_back(FrameSpec{.subject = "m" + std::to_string(i)});
    frames.push_back(FrameSpec{.free = true, .text = std::string(600, 'o')});
    Built b = BuildBase(frames);
    Write(b);
    return b;
  }

  // Each through an area object of its own, as FORWARD and POST save.
  void SaveBatch() const {
    for (const NewMessage& m : kSaved) {
      auto area = Open();
      EXPECT_EQ(SaveOne(*area, m), 0) << m.subject;
      EXPECT_EQ(area->CloseArea(), 0);
    }
    EXPECT_TRUE(ossmek::testing::TestBases().commits.CommitDeferred().empty());
  }

  static std::int16_t SaveOne(SquishArea& area, const NewMessage& m) {
    area.NewMessage();
    area.SetFrom(Text("Alice"));
    area.SetTo(Text("Bob"));
    area.SetSubject(Text(m.subject));
    area.SetDate(Text("07-04-97"));
    area.SetTime(Text("09:05:03"));
    for (std::size_t at = 0; at < m.text.size();) {  // a line at a time: one write holds 255 bytes at most
      const std::size_t end = m.text.find('\r', at);
      area.WriteLine(Text(m.text.substr(at, end - at)));
      at = end + 1;
    }
    return area.SaveNew();
  }

  // The next run reads every old message with its number and each new one
  // whole or not at all, and its saves go on.
  void CheckSavedState(const Files& state, const std::string& what) const {
    SCOPED_TRACE(what);
    Put(state);
    std::map<std::string, std::int32_t> numbers;
    std::map<std::string, std::string> texts;
    {
      auto area = Open();
      for (area->SeekFrom(1); area->Found(); area->SeekNext()) {
        area->ReadMessage();
        EXPECT_EQ(area->ReadError(), 0) << area->GetMsgNum();
        const std::string subject = area->GetSubject().str();
        EXPECT_TRUE(numbers.emplace(subject, area->GetMsgNum()).second) << subject << " twice";
        std::string text;
        for (const std::string& line : Lines(*area)) text += line + "\r";
        texts[subject] = text;
      }
      EXPECT_EQ(HeaderRefusal(Sqd()), "");
      EXPECT_EQ(SaveOne(*area, {"later", "later\r"}), 0);
      EXPECT_EQ(area->CloseArea(), 0);
    }
    (void)ossmek::testing::TestBases().commits.CommitDeferred();
    for (int i = 1; i <= kMessages; ++i) {
      const std::string subject = "m" + std::to_string(i);
      auto it = numbers.find(subject);
      if (it == numbers.end()) {
        ADD_FAILURE() << "lost " << subject;
        continue;
      }
      EXPECT_EQ(it->second, i) << subject << " renumbered";
    }
    for (const NewMessage& m : kSaved) {
      auto it = texts.find(m.subject);
      if (it != texts.end()) {
        EXPECT_EQ(it->second, m.text) << m.subject << " kept half";
        EXPECT_GT(numbers[m.subject], kMessages);
      }
    }
    EXPECT_EQ(numbers.size(), static_cast<std::size_t>(kMessages) + texts.count("new1") + texts.count("new2"));
    EXPECT_EQ(HeaderRefusal(Sqd()), "");
    ForeignBase after = ReadForeign(Sqd(), Sqi());
    ExpectConsistent(after);
    ASSERT_FALSE(after.chain.empty());
    EXPECT_EQ(after.chain.back().subject, "later");
  }
};

TEST_F(SquishSavePowerLoss, EveryStateASaveBatchMayLeaveIsMendedIntoTheOldOrTheNewBase) {
  const Built b = FreshWithFreeFrame();
  std::size_t states = 0;
  Files last;
  ForEveryPowerLoss({b.sqd, b.sqi}, [this] { SaveBatch(); }, [&](const Files& state, const std::string& what) {
    CheckSavedState(state, what);
    last = state;
    ++states;
  });
  EXPECT_GT(states, 16u);
  // Everything written reached the disk: both saves are there.
  Put(last);
  ForeignBase base = ReadForeign(Sqd(), Sqi());
  std::vector<std::string> subjects;
  for (const ForeignMessage& m : base.chain) subjects.push_back(m.subject);
  ASSERT_EQ(subjects.size(), static_cast<std::size_t>(kMessages) + 2);
  EXPECT_EQ(subjects[kMessages], "new1");
  EXPECT_EQ(subjects[kMessages + 1], "new2");
}

// The open that mends or commits what a power failure left of a batch of
// saves is cut off by another one: the run after that still finds every old
// message and each new one whole or not at all.
TEST_F(SquishSavePowerLoss, AMendOfSavesCutOffByAnotherPowerFailureLosesNothing) {
  const Built b = FreshWithFreeFrame();
  std::vector<Files> marked;
  std::set<std::pair<std::string, std::string>> seen;
  ForEveryPowerLoss({b.sqd, b.sqi}, [this] { SaveBatch(); }, [&](const Files& state, const std::string&) {
    if (Get16(state.sqd, 2) != 0 && seen.emplace(state.sqd, state.sqi).second) marked.push_back(state);
  });
  ASSERT_GE(marked.size(), 12u);
  // Every 11th of them (all of them take a minute), the last included.
  for (std::size_t i = (marked.size() - 1) % 11; i < marked.size(); i += 11) {
    SCOPED_TRACE("marked state " + std::to_string(i));
    ForEveryPowerLoss(marked[i], [this] { NextRun(); }, [this](const Files& state, const std::string& what) {
      CheckSavedState(state, what);
    });
    if (HasFailure()) return;
  }
}

// The syncs of a batch of saves do not grow with it: one at its first
// message, two at its commit, which clears the mark.
TEST_F(SquishSavePowerLoss, ABatchOfSavesSyncsThreeTimesWhateverItsSize) {
  for (int count : {1, 2, 20}) {
    SCOPED_TRACE(count);
    Put({FreshWithFreeFrame().sqd, FreshWithFreeFrame().sqi});
    FaultScope scope;
    for (int i = 0; i < count; ++i) {
      auto area = Open();
      EXPECT_EQ(SaveOne(*area, {"n" + std::to_string(i), "text\r"}), 0);
      EXPECT_EQ(area->CloseArea(), 0);
      EXPECT_NE(Get16(Sqd(), 2), 0) << "marked until the commit";
      EXPECT_EQ(HeaderRefusal(Sqd()), "");
    }
    EXPECT_EQ(CountedOps(FileOp::Sync), 1u);
    EXPECT_TRUE(ossmek::testing::TestBases().commits.CommitDeferred().empty());
    EXPECT_EQ(CountedOps(FileOp::Sync), 3u);
    EXPECT_EQ(Get16(Sqd(), 2), 0);
    ForeignBase base = ReadForeign(Sqd(), Sqi());
    ExpectConsistent(base);
    EXPECT_EQ(base.chain.size(), static_cast<std::size_t>(kMessages + count));
  }
}

TEST_F(SquishPowerLoss, EveryStateADiskMayKeepIsMendedIntoTheOldOrTheNewBase) {
  const Built b = Fresh();
  std::size_t states = 0;
  ForEveryPowerLoss({b.sqd, b.sqi}, [this] { DeleteBatch(*Open()); }, [&](const Files& state, const std::string& what) {
    CheckState(state, what);
    ++states;
  });
  EXPECT_GT(states, 16u);
}

// The mend of a base a power failure left marked is cut off by another one:
// the run after that still finds the old or the new base.
TEST_F(SquishPowerLoss, AMendCutOffByAnotherPowerFailureLosesNothing) {
  const Built b = Fresh();
  std::vector<Files> marked;
  std::set<std::pair<std::string, std::string>> seen;
  ForEveryPowerLoss({b.sqd, b.sqi}, [this] { DeleteBatch(*Open()); }, [&](const Files& state, const std::string&) {
    // A reserved word of the header set: a change was under way.
    if (Get16(state.sqd, 2) != 0 && seen.emplace(state.sqd, state.sqi).second) marked.push_back(state);
  });
  ASSERT_GE(marked.size(), 12u);
  // Every sixth of them (all of them take half a minute), the last included.
  for (std::size_t i = (marked.size() - 1) % 6; i < marked.size(); i += 6) {
    SCOPED_TRACE("marked state " + std::to_string(i));
    ForEveryPowerLoss(marked[i], [this] { NextRun(); }, [this](const Files& state, const std::string& what) {
      CheckState(state, what);
    });
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace ossmek::squishtest
