// Every change to a Hudson base with any one of its file operations failing
// as a full disk would, or the run killed just before it: every message that
// was whole stays whole, the one being saved is whole or absent, a delete is
// done or not as its result says, and the next run's change works and leaves
// the counters right.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "area/deferred_commits.h"
#include "hudson_fixture.h"
#include "platform/file.h"
#include "support/fault_sweep.h"
#include "support/test_bases.h"

namespace ossmek {
namespace {

namespace fs = std::filesystem;
using hudsontest::BoardAt;
using hudsontest::StoredMsg;
using hudsontest::WholeText;
using hudsontest::WriteBase;
using testing::Ended;
using testing::ScratchDir;

// What a reader finds of one message.
struct Seen {
  std::string subject, text;
  bool deleted = false, sent = false;
  bool operator==(const Seen&) const = default;
};
void PrintTo(const Seen& seen, std::ostream* out) {
  *out << "{" << seen.subject << ", " << seen.text.size() << " characters" << (seen.deleted ? ", deleted" : "")
       << (seen.sent ? ", sent" : "") << "}";
}
using Messages = std::map<std::int32_t, Seen>;  // by number, every board

constexpr int kBoardsUsed[] = {1, 2};

Messages ReadAll(const ScratchDir& dir) {
  Messages messages;
  for (int board : kBoardsUsed) {
    HudsonArea area(ossmek::testing::TestBases());
    area.SetPath(hudsontest::BoardPath(board, dir.str()));
    EXPECT_EQ(area.OpenArea(), 0) << "board " << board;
    for (area.SeekFrom(1); area.Found(); area.SeekNext()) {
      area.ReadMessage();
      EXPECT_EQ(area.ReadError(), 0) << "message " << area.GetMsgNum();
      // Deleted in its header: deleted for every reader that checks it.
      if (area.Has(Flag::Deleted)) continue;
      messages[area.GetMsgNum()] = Seen{area.GetSubject().str(), WholeText(area), area.Has(Flag::Deleted), area.Has(Flag::Sent)};
    }
  }
  return messages;
}

void PutBase(const ScratchDir& dir) {
  WriteBase(dir, {StoredMsg{.number = 1, .subject = "one", .text = "first text\r"},
                  StoredMsg{.number = 2, .subject = "two", .text = std::string(400, 'b') + "\r"},
                  StoredMsg{.number = 3, .board = 2, .subject = "three", .text = "third text\r"}});
}

void Compose(HudsonArea& area, const std::string& subject, MailKind kind = MailKind::Local) {
  area.SetAreaKind(kind);
  area.NewMessage();
  area.SetFrom(Text("Alice"));
  area.SetTo(Text("Bob"));
  area.SetSubject(Text(subject));
  area.Set(Flag::Echoed, kind != MailKind::Local);
  area.WriteLine(Text("a line of the new message"));
  for (int i = 0; i < 300; ++i) area.WriteChar('n');
  area.WriteChar('\r');
}
const std::string kComposedText = "a line of the new message\r" + std::string(300, 'n') + "\r";

// Positions on message `number` of board 1 the way a scan does.
void ReadNumber(HudsonArea& area, std::int32_t number) {
  for (area.SeekFrom(1); area.Found() && area.GetPosition() >= 0; area.SeekNext()) {
    area.ReadMessage();
    if (area.GetMsgNum() == number) return;
  }
  ADD_FAILURE() << "message " << number << " not found";
}

// The result of a change that was made whole but could not be committed to disk.
constexpr std::int16_t kNotCommitted = -1;

// A save, and the commit the scan's end makes of it.
std::int16_t Committed(std::int16_t saved) {
  const bool failed = !ossmek::testing::TestBases().commits.CommitDeferred().empty();
  return saved == 0 && failed ? kNotCommitted : saved;
}

// One change, its result, and what the base may hold afterwards.
struct Operation {
  const char* name;
  bool commits;
  std::function<std::int16_t(const ScratchDir&)> change;
  // The states a reader may find after it, besides the one before: the
  // last is the whole change, earlier ones are steps that are whole on their own.
  std::function<std::vector<Messages>(Messages before)> changed;
};

const Operation kOperations[] = {
    {"save", true,
     [](const ScratchDir& dir) {
       auto area = BoardAt(1, dir.str());
       Compose(*area, "new");
       return Committed(area->SaveNew());
     },
     [](Messages m) {
       m[4] = Seen{"new", kComposedText};
       return std::vector<Messages>{m};
     }},
    {"save with an export list", true,
     [](const ScratchDir& dir) {
       auto area = BoardAt(1, dir.str());
       Compose(*area, "echo", MailKind::Echomail);
       return Committed(area->SaveNew());
     },
     [](Messages m) {
       m[4] = Seen{"echo", kComposedText};
       return std::vector<Messages>{m};
     }},
    {"two saves under one lock", true,
     [](const ScratchDir& dir) {
       auto area = BoardAt(1, dir.str());
       if (!area->Lock()) return std::int16_t{HudsonArea::kLockFailed};
       Compose(*area, "new");
       std::int16_t rc = area->SaveNew();
       Compose(*area, "newer");
       if (rc == 0) rc = area->SaveNew();
       if (!area->Unlock() && rc == 0) rc = kNotCommitted;
       return rc;
     },
     [](Messages m) {
       m[4] = Seen{"new", kComposedText};
       Messages first = m;
       m[5] = Seen{"newer", kComposedText};
       return std::vector<Messages>{first, m};
     }},
    {"delete", false,
     [](const ScratchDir& dir) {
       auto area = BoardAt(1, dir.str());
       ReadNumber(*area, 2);
       return area->DeleteMessage();
     },
     [](Messages m) {
       m.erase(2);
       return std::vector<Messages>{m};
     }},
    {"write-back", false,
     [](const ScratchDir& dir) {
       auto area = BoardAt(1, dir.str());
       ReadNumber(*area, 1);
       area->Set(Flag::Sent, true);
       area->SetSubject(Text("changed"));
       return area->UpdateMessage();
     },
     [](Messages m) {
       m[1].sent = true;
       m[1].subject = "changed";
       return std::vector<Messages>{m};
     }},
    {"last-read pointer", false,
     [](const ScratchDir& dir) {
       auto area = BoardAt(1, dir.str());
       area->SetLastRead(3, 2);
       return area->LastError();
     },
     [](Messages m) { return std::vector<Messages>{m}; }},
};

// The counters MSGINFO.BBS holds against the messages the readers find.
void ExpectCountersRight(const ScratchDir& dir, const std::string& what) {
  const Messages messages = ReadAll(dir);
  const std::string info = dir.Get("msginfo.bbs");
  std::map<int, int> perBoard;
  int total = 0, high = 0;
  for (int board : kBoardsUsed) {
    auto area = BoardAt(board, dir.str());
    for (area->SeekFrom(1); area->Found(); area->SeekNext()) {
      area->ReadMessage();
      if (area->Has(Flag::Deleted)) continue;
      ++perBoard[board];
      ++total;
      high = std::max(high, area->GetMsgNum());
    }
  }
  EXPECT_EQ(hudsontest::WordAt(info, 4), total) << what;
  for (int board : kBoardsUsed) EXPECT_EQ(hudsontest::WordAt(info, 6 + 2 * (board - 1)), perBoard[board]) << what;
  EXPECT_GE(hudsontest::WordAt(info, 2), high) << what;
  EXPECT_EQ(messages.size(), static_cast<std::size_t>(total)) << what;
}

// The next run: a scan of board 1 that reads every message, then a save.
void NextRunWorks(const ScratchDir& dir, const std::string& what) {
  auto area = BoardAt(1, dir.str());
  for (area->SeekFrom(1); area->Found(); area->SeekNext()) area->ReadMessage();
  Compose(*area, "after");
  ASSERT_EQ(area->SaveNew(), 0) << what;
  const std::int32_t number = area->GetMsgNum();
  const Messages messages = ReadAll(dir);
  ASSERT_TRUE(messages.contains(number)) << what;
  EXPECT_EQ(messages.at(number), (Seen{"after", kComposedText})) << what;
  ExpectCountersRight(dir, what + ", after the next change");
}

std::map<std::string, std::string> FilesIn(const ScratchDir& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir.path())) files[entry.path().filename()] = dir.Get(entry.path().filename().string());
  return files;
}

// While a trial run lasts, every change is refused and reported as failed,
// and not a byte of the base changes; a board in an empty directory is not created.
TEST(HudsonFaults, TheTrialRunGuardRefusesEveryChange) {
  struct Guard {
    Guard() { ForbidChanges(true); }
    ~Guard() { ForbidChanges(false); }
  };
  for (const Operation& op : kOperations) {
    ScratchDir dir;
    PutBase(dir);
    const auto before = FilesIn(dir);
    std::int16_t rc = 0;
    {
      Guard guard;
      rc = op.change(dir);
    }
    EXPECT_NE(rc, 0) << op.name;
    EXPECT_EQ(FilesIn(dir), before) << op.name;
  }
  ScratchDir empty;
  {
    Guard guard;
    HudsonArea area(ossmek::testing::TestBases());
    area.SetPath(hudsontest::BoardPath(1, empty.str()));
    EXPECT_NE(area.OpenArea(), 0);
  }
  EXPECT_TRUE(fs::is_empty(empty.path()));
}

// A committed save whose commit fails says so, at every sync it makes.
TEST(HudsonFaults, AFailedCommitOfASaveIsReported) {
  for (const Operation& op : kOperations) {
    if (!op.commits) continue;
    ScratchDir probe;
    PutBase(probe);
    const std::uint64_t syncs = testing::CountOps(FileOp::Sync, [&] { EXPECT_EQ(op.change(probe), 0) << op.name; });
    EXPECT_GE(syncs, 5u) << op.name;
    for (std::uint64_t i = 1; i <= syncs; ++i) {
      ScratchDir dir;
      PutBase(dir);
      std::int16_t rc = 0;
      testing::FailingAt(FileOp::Sync, i, EIO, [&] { rc = op.change(dir); });
      EXPECT_EQ(rc, kNotCommitted) << op.name << ", sync " << i;
    }
  }
}

// However many saves go into a base during a scan, its files are committed once.
TEST(HudsonFaults, SavesIntoABaseAreCommittedOncePerScan) {
  ScratchDir dir;
  PutBase(dir);
  const std::uint64_t syncs = testing::CountOps(FileOp::Sync, [&] {
    for (int i = 0; i < 10; ++i) {
      auto area = BoardAt(1, dir.str());
      Compose(*area, "new", MailKind::Echomail);
      ASSERT_EQ(area->SaveNew(), 0);
    }
    EXPECT_TRUE(ossmek::testing::TestBases().commits.CommitDeferred().empty());
  });
  EXPECT_EQ(syncs, 6u) << "four data files, the export list, MSGINFO.BBS";
}

TEST(HudsonFaults, EveryChangeSurvivesAFailureOrAKillAtEachOfItsFileOperations) {
  for (const Operation& op : kOperations) {
    ScratchDir probe;
    PutBase(probe);
    const Messages before = ReadAll(probe);
    std::vector<Messages> states = op.changed(before);
    const Messages after = states.back();
    states.insert(states.begin(), before);
    auto isState = [&](const Messages& now, bool whole) {
      if (whole) return now == after;
      return std::find(states.begin(), states.end() - 1, now) != states.end() - 1 || now == after;
    };
    const std::uint64_t n = testing::CountChanges([&] { EXPECT_EQ(op.change(probe), 0) << op.name; });
    ASSERT_GT(n, 0u) << op.name;
    EXPECT_EQ(ReadAll(probe), after) << op.name;
    for (std::uint64_t i = 1; i <= n; ++i) {
      const std::string what = std::string(op.name) + ", operation " + std::to_string(i) + " of " + std::to_string(n);
      {
        ScratchDir dir;
        PutBase(dir);
        std::int16_t rc = 0;
        testing::FailingAt(FileOp::AnyChange, i, ENOSPC, [&] { rc = op.change(dir); });
        const Messages now = ReadAll(dir);
        // The result tells which: a failure leaves no part of the failed step.
        if (rc == 0 || rc == kNotCommitted) EXPECT_EQ(now, after) << what << " failed, result " << rc;
        else EXPECT_TRUE(isState(now, false) && (now != after || after == before)) << what << " failed, result " << rc;
        NextRunWorks(dir, what + " failed");
      }
      {
        ScratchDir dir;
        PutBase(dir);
        EXPECT_EQ(testing::KilledAt(FileOp::AnyChange, i, [&] { static_cast<void>(op.change(dir)); }), Ended::Killed)
            << what;
        EXPECT_TRUE(isState(ReadAll(dir), false)) << what << " killed";
        NextRunWorks(dir, what + " killed");
      }
    }
  }
}

}  // namespace
}  // namespace ossmek
