#include "state/sqlite_state_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "platform/fault_switch.h"
#include "platform/file.h"
#include "support/scratch_dir.h"

namespace ossmek {
namespace {

using testing::ReadBytes;
using testing::ScratchDir;
using testing::WriteBytes;

// In seconds, like the times and age limits passed to the store.
constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kNow = 1'700'000'000;

class StateStoreTest : public ::testing::Test {
 protected:
  std::unique_ptr<SqliteStateStore> OpenStore(bool writable = true) {
    std::string error;
    auto store = SqliteStateStore::Open(file, writable, error);
    EXPECT_TRUE(store) << error;
    return store;
  }

  // Must stay declared before `file`, whose initializer uses it.
  ScratchDir dir;
  std::string file = dir / "ossmek.db";
};

TEST_F(StateStoreTest, SerialsRiseAcrossRunsAndRunsSharingTheFile) {
  std::set<std::uint32_t> given;
  std::uint32_t last = 0;
  const std::uint32_t clock = 0x12345678;
  for (int run = 0; run < 3; ++run) {
    auto first = OpenStore();
    auto beside = OpenStore();  // another run on the same state at the same time
    for (int i = 0; i < 300; ++i) {
      for (SqliteStateStore* store : {first.get(), beside.get()}) {
        const std::optional<std::uint32_t> serial = store->NextMsgIdSerial(clock);
        ASSERT_TRUE(serial);
        EXPECT_GE(*serial, clock);
        EXPECT_TRUE(given.insert(*serial).second) << "serial " << *serial << " given twice";
        if (store == first.get()) {
          EXPECT_GT(*serial, last);
          last = *serial;
        }
      }
    }
  }
  // A clock ahead of every serial kept is taken as it is.
  EXPECT_EQ(OpenStore()->NextMsgIdSerial(0x7F000000), 0x7F000000u);
  EXPECT_EQ(OpenStore()->NextMsgIdSerial(0x7F100001), 0x7F100002u) << "a state's serials are even";
  for (std::uint32_t serial : given) EXPECT_EQ(serial % 2, 0u) << serial;
}

TEST_F(StateStoreTest, TakesOverTheOldSerialFileOnce) {
  OpenStore()->TakeOverSerialFile("/etc/fido/ossmek.msgid", 0x50000000);
  EXPECT_EQ(OpenStore()->NextMsgIdSerial(0x10000000), 0x50000002u);
  // Read again (an older version wrote it meanwhile): not taken over twice.
  OpenStore()->TakeOverSerialFile("/etc/fido/ossmek.msgid", 0x60000000);
  EXPECT_LT(*OpenStore()->NextMsgIdSerial(0x10000000), 0x60000000u);
}

TEST_F(StateStoreTest, WhatAScanRecordsIsKeptOnlyWhenItCommits) {
  {
    auto store = OpenStore();
    store->SetMark("M:/a", AreaMark{7, "MSGID 1:2/3 1"});
    store->Record("MSGID 1:2/3 1", "M:/a", 7, kNow);
    EXPECT_TRUE(store->Mark("M:/a"));  // its own scan sees it at once
    // The argument is the age limit: records older than 60 days before kNow go, and the one made
    // at kNow stays.
    ASSERT_TRUE(store->Commit(kNow - 60 * kDay));
    store->SetMark("M:/a", AreaMark{9, "HASH x"});
    store->Record("HASH x", "M:/a", 9, kNow);
  }  // ended without its commit, as a killed run would
  auto store = OpenStore();
  const std::optional<AreaMark> mark = store->Mark("M:/a");
  ASSERT_TRUE(mark);
  EXPECT_EQ(mark->number, 7);
  EXPECT_EQ(mark->key, "MSGID 1:2/3 1");
  EXPECT_FALSE(store->Mark("M:/b"));
  // Asked on behalf of a message in another area, so the record counts as elsewhere; a `since` of
  // 0 accepts a record of any age.
  EXPECT_TRUE(store->SeenElsewhere("MSGID 1:2/3 1", "J:/b", 1, 0));
  EXPECT_FALSE(store->SeenElsewhere("HASH x", "J:/b", 1, 0));
}

// The messages a SCAN ... NEW handled, by area, number and key: kept with a
// commit, given above a number, dropped below one.
TEST_F(StateStoreTest, HandledMessagesAreKeptByAreaNumberAndKey) {
  const auto above = [](StateStore& store, const std::string& area, std::int32_t number) {
    std::string listed;
    for (const HandledMessage& m : store.HandledAbove(area, number))
      listed += std::to_string(m.number) + "=" + m.key + " ";
    return listed;
  };
  {
    auto store = OpenStore();
    for (int n = 1; n <= 4; ++n) store->RecordHandled("M:/a", n, "HASH " + std::to_string(n));
    EXPECT_EQ(above(*store, "M:/a", 0), "") << "kept only by the commit";
    ASSERT_TRUE(store->Commit(0));
    store->RecordHandled("M:/a", 5, "HASH 5");
  }  // ended without its commit
  auto store = OpenStore();
  EXPECT_EQ(above(*store, "M:/a", 0), "1=HASH 1 2=HASH 2 3=HASH 3 4=HASH 4 ");
  EXPECT_EQ(above(*store, "M:/a", 2), "3=HASH 3 4=HASH 4 ");
  EXPECT_EQ(above(*store, "M:/a", 4), "");
  EXPECT_EQ(above(*store, "J:/b", 0), "");

  // Another message under a number replaces what was kept there.
  store->RecordHandled("M:/a", 4, "HASH new");
  store->ForgetHandledBelow("M:/a", 3);
  ASSERT_TRUE(store->Commit(0));
  EXPECT_EQ(above(*store, "M:/a", 0), "3=HASH 3 4=HASH new ");
}

TEST_F(StateStoreTest, UnconfirmedSavesOutliveAnInterruptedRunOnly) {
  using Starts = std::vector<std::int32_t>;
  int asked = 0;
  const auto start = [&asked](std::int32_t number) {
    return [&asked, number] {
      ++asked;
      return number;
    };
  };
  {
    auto store = OpenStore();
    ASSERT_TRUE(store->KeepUnconfirmedSaves("S:/a", start(4)));
    ASSERT_TRUE(store->KeepUnconfirmedSaves("S:/a", start(5)));
    EXPECT_EQ(asked, 1) << "once per batch";
    EXPECT_EQ(store->UnconfirmedSaveStarts("S:/a"), Starts{}) << "its own are none that an interrupted run left";
    ASSERT_TRUE(store->Commit(0));
    ASSERT_TRUE(store->KeepUnconfirmedSaves("S:/a", start(9)));
    ASSERT_TRUE(store->KeepUnconfirmedSaves("J:/b", start(2)));
  }  // killed before its next commit
  auto rerun = OpenStore();
  EXPECT_EQ(rerun->UnconfirmedSaveStarts("S:/a"), Starts{9});
  EXPECT_EQ(rerun->UnconfirmedSaveStarts("J:/b"), Starts{2});
  ASSERT_TRUE(rerun->KeepUnconfirmedSaves("S:/a", start(12)));
  EXPECT_EQ(rerun->UnconfirmedSaveStarts("S:/a"), Starts{9});
  rerun->EndUnconfirmedSaves();
  auto next = OpenStore();
  EXPECT_EQ(next->UnconfirmedSaveStarts("S:/a"), Starts{});
  EXPECT_EQ(next->UnconfirmedSaveStarts("J:/b"), Starts{});
}

TEST_F(StateStoreTest, AMessageIsADuplicateOfAnotherOneNeverOfItself) {
  auto store = OpenStore();
  store->Record("K", "M:/a", 3, kNow);
  ASSERT_TRUE(store->Commit(0));
  store->Record("K", "M:/a", 3, kNow + 5);  // scanned again
  struct Case {
    const char* area;
    std::int32_t number;
    bool dupe;
  } cases[] = {{"M:/a", 3, false}, {"M:/a", 4, true}, {"S:/b", 3, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(store->SeenElsewhere("K", c.area, c.number, 0), c.dupe) << c.area << " " << c.number;
    store->Record("L", c.area, c.number, kNow);  // pending records count the same
  }
  EXPECT_FALSE(store->SeenElsewhere("L", "M:/a", 3, 0)) << "the first is no duplicate of those seen after it";
  EXPECT_TRUE(store->SeenElsewhere("L", "S:/b", 3, 0));
  EXPECT_FALSE(store->SeenElsewhere("other", "M:/a", 4, 0));
}

TEST_F(StateStoreTest, OnlyAMessageSeenBeforeMakesADuplicate) {
  // Two in one second are ordered as they were recorded; an earlier time
  // comes first however late it was recorded.
  for (const bool committed : {false, true}) {
    std::filesystem::remove(file);
    auto store = OpenStore();
    store->Record("K", "M:/a", 1, kNow);
    store->Record("K", "M:/b", 1, kNow);
    store->Record("K", "M:/c", 1, kNow - 1);
    if (committed) {
      ASSERT_TRUE(store->Commit(0));
      store = OpenStore();
      store->Record("K", "M:/b", 1, kNow + 9);  // scanned again in a later run
      store->Record("K", "M:/d", 1, kNow + 9);
    }
    struct Case {
      const char* area;
      bool dupe;
    } cases[] = {{"M:/c", false}, {"M:/a", true}, {"M:/b", true}, {"M:/new", true}};
    for (const Case& c : cases)
      EXPECT_EQ(store->SeenElsewhere("K", c.area, 1, 0), c.dupe) << c.area << (committed ? " committed" : "");
    // What is older than DUPEDAYS does not count.
    EXPECT_FALSE(store->SeenElsewhere("K", "M:/a", 1, kNow)) << committed;
  }
}

TEST_F(StateStoreTest, OrderHoldsAcrossCommitsInOneSecond) {
  auto store = OpenStore();
  store->Record("K", "M:/a", 2, kNow);
  ASSERT_TRUE(store->Commit(0));
  store->Record("K", "M:/a", 1, kNow);
  ASSERT_TRUE(store->Commit(0));
  auto later = OpenStore();
  EXPECT_FALSE(later->SeenElsewhere("K", "M:/a", 2, 0));
  EXPECT_TRUE(later->SeenElsewhere("K", "M:/a", 1, 0));
}

TEST_F(StateStoreTest, OurOwnCopiesCountNeitherWay) {
  for (const bool committed : {false, true}) {
    std::filesystem::remove(file);
    auto store = OpenStore();
    store->RecordOwnCopy("K", "M:/net", 4, kNow - 5);  // written before its original was recorded
    store->Record("K", "M:/a", 1, kNow);
    if (committed) {
      ASSERT_TRUE(store->Commit(0));
      store = OpenStore();
    }
    store->Record("K", "M:/net", 4, kNow + 1);  // the copy's area scanned
    EXPECT_FALSE(store->SeenElsewhere("K", "M:/a", 1, 0)) << committed;
    EXPECT_FALSE(store->SeenElsewhere("K", "M:/net", 4, 0)) << committed;
    EXPECT_TRUE(store->SeenElsewhere("K", "M:/net", 5, 0)) << "a true second copy, " << committed;
    ASSERT_TRUE(store->Commit(0));
    EXPECT_FALSE(OpenStore()->SeenElsewhere("K", "M:/net", 4, 0)) << "a later sighting keeps it ours";
  }
}

TEST_F(StateStoreTest, AFileFromBeforeSightingsWereOrderedStillOpens) {
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE meta(name TEXT PRIMARY KEY, value) WITHOUT ROWID;"
                           "CREATE TABLE marks(area TEXT PRIMARY KEY, number INTEGER NOT NULL,"
                           " key TEXT NOT NULL) WITHOUT ROWID;"
                           "CREATE TABLE seen(key TEXT NOT NULL, area TEXT NOT NULL, number INTEGER NOT NULL,"
                           " first_seen INTEGER NOT NULL, PRIMARY KEY(key, area, number)) WITHOUT ROWID;"
                           "INSERT INTO seen VALUES ('K', 'M:/a', 1, 1700000000);"
                           "PRAGMA user_version=1;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  // Read only, as a trial run does: nothing is changed, what it holds counts.
  auto reader = OpenStore(false);
  EXPECT_TRUE(reader->SeenElsewhere("K", "M:/b", 1, 0));
  EXPECT_FALSE(reader->SeenElsewhere("K", "M:/a", 1, 0));
  reader.reset();

  auto store = OpenStore();
  store->Record("K", "M:/b", 1, kNow);
  ASSERT_TRUE(store->Commit(0));
  auto later = OpenStore();
  EXPECT_FALSE(later->SeenElsewhere("K", "M:/a", 1, 0)) << "the old sighting is still the first";
  EXPECT_TRUE(later->SeenElsewhere("K", "M:/b", 1, 0));
}

TEST_F(StateStoreTest, ALongScansSightingsGoAheadAndKeepTheirOrder) {
  // More sightings than a scan holds: the first ones reach the file before
  // the scan's commit, as another run sees, and still come first.
  constexpr int kMany = 10000;
  auto store = OpenStore();
  store->Record("K", "M:/a", 1, kNow);
  for (int i = 0; i < kMany; ++i) store->Record("F" + std::to_string(i), "M:/a", i + 2, kNow);
  store->Record("K", "M:/b", 1, kNow);
  EXPECT_TRUE(OpenStore(false)->SeenElsewhere("F0", "M:/c", 1, 0)) << "held until the commit";
  auto beside = OpenStore();
  for (SqliteStateStore* reader : {store.get(), beside.get()}) {
    EXPECT_FALSE(reader->SeenElsewhere("K", "M:/a", 1, 0));
    EXPECT_TRUE(reader->SeenElsewhere("K", "M:/b", 1, 0));
    EXPECT_FALSE(reader->SeenElsewhere("F7", "M:/a", 9, 0));
  }
  ASSERT_TRUE(store->Commit(0));
  auto later = OpenStore();
  EXPECT_FALSE(later->SeenElsewhere("K", "M:/a", 1, 0));
  EXPECT_TRUE(later->SeenElsewhere("K", "M:/b", 1, 0));
  EXPECT_TRUE(later->SeenElsewhere("F" + std::to_string(kMany - 1), "M:/c", 1, 0));
}

// A file whose records and marks an earlier version made, under its keys of
// messages without MSGID ("HASH " then, "HASH1 " now).
class EarlierKeysTest : public StateStoreTest {
 protected:
  void SetUp() override {
    auto store = OpenStore();
    store->Record("HASH abc", "M:/a", 1, kNow);
    store->Record("MSGID 1:2/3 4", "M:/a", 2, kNow);
    store->SetMark("M:/a", AreaMark{1, "HASH abc"});
    ASSERT_TRUE(store->Commit(0));
    store.reset();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "DELETE FROM meta WHERE name IN ('dupe_keys', 'earlier_keys')", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
};

TEST_F(EarlierKeysTest, CountUnderTheirOwnNameAndNeverMeetAPresentKey) {
  for (const bool writable : {false, true}) {
    auto store = OpenStore(writable);
    EXPECT_TRUE(store->HoldsEarlierKeys()) << writable;
    EXPECT_TRUE(store->SeenElsewhere("HASH1 abc", "M:/b", 1, 0)) << writable;
    EXPECT_FALSE(store->SeenElsewhere("HASH1 abc", "M:/a", 1, 0)) << writable;
    EXPECT_TRUE(store->SeenElsewhere("MSGID 1:2/3 4", "M:/b", 1, 0)) << "a MSGID keeps its key, " << writable;
    EXPECT_EQ(store->Mark("M:/a")->key, "HASH1 abc") << writable;
    if (writable) {
      EXPECT_EQ(store->EarlierKeysFound(), 1);
      EXPECT_FALSE(store->SeenElsewhere("HASH abc", "M:/b", 1, 0));
    }
  }
  EXPECT_EQ(OpenStore()->EarlierKeysFound(), 0) << "converted once";
}

TEST_F(EarlierKeysTest, AMessageSeenUnderItsEarlierKeyKeepsItsFirstSighting) {
  {
    // A copy arrives and is scanned first; then the original, seen by the earlier version.
    auto store = OpenStore();
    store->Record("HASH new", "M:/c", 5, kNow + 50);
    store->TakeOverEarlierSighting("HASH1 abc", "HASH new", "M:/a", 1);
    store->Record("HASH new", "M:/a", 1, kNow + 100);
    EXPECT_FALSE(store->SeenElsewhere("HASH new", "M:/a", 1, 0)) << "the original";
    EXPECT_TRUE(store->SeenElsewhere("HASH new", "M:/c", 5, 0)) << "the copy";
    store->SetMark("M:/a", AreaMark{1, "HASH new"});
    ASSERT_TRUE(store->Commit(0));
  }
  auto store = OpenStore();
  EXPECT_FALSE(store->SeenElsewhere("HASH new", "M:/a", 1, 0));
  EXPECT_TRUE(store->SeenElsewhere("HASH new", "M:/c", 5, 0));
  EXPECT_TRUE(store->HoldsEarlierKeys()) << "until the earlier records age out";
  ASSERT_TRUE(store->Commit(kNow + 1));
  EXPECT_FALSE(store->HoldsEarlierKeys());
  EXPECT_FALSE(OpenStore()->HoldsEarlierKeys());
}

TEST_F(StateStoreTest, RecordsAgeOut) {
  {
    auto store = OpenStore();
    // 61 and 59 days lie on either side of the 60-day limit used below, while the commit's own
    // limit of 365 days keeps both.
    store->Record("old", "M:/a", 1, kNow - 61 * kDay);
    store->Record("young", "M:/a", 2, kNow - 59 * kDay);
    ASSERT_TRUE(store->Commit(kNow - 365 * kDay));
  }
  auto store = OpenStore();
  const std::int64_t since = kNow - 60 * kDay;
  // The old record is still in the file here; only `since` hides it, as the 90-day query below
  // shows.
  EXPECT_FALSE(store->SeenElsewhere("old", "M:/b", 1, since));
  EXPECT_TRUE(store->SeenElsewhere("young", "M:/b", 1, since));
  EXPECT_TRUE(store->SeenElsewhere("old", "M:/b", 1, kNow - 90 * kDay));  // a longer DUPEDAYS still sees it
  ASSERT_TRUE(store->Commit(since));  // which removes what is older
  EXPECT_FALSE(store->SeenElsewhere("old", "M:/b", 1, kNow - 90 * kDay));
  EXPECT_TRUE(store->SeenElsewhere("young", "M:/b", 1, kNow - 90 * kDay));
}

TEST_F(StateStoreTest, AStoreThatOnlyReadsWritesNothing) {
  {
    auto store = OpenStore();
    store->SetMark("M:/a", AreaMark{5, "k5"});
    store->Record("k5", "M:/a", 5, kNow);
    ASSERT_TRUE(store->Commit(0));
    ASSERT_TRUE(store->NextMsgIdSerial(100));
  }
  // Taken after the writer has closed, so the bytes hold everything it committed.
  const std::string before = ReadBytes(file);
  auto reader = OpenStore(false);
  EXPECT_EQ(reader->Mark("M:/a")->number, 5);
  EXPECT_TRUE(reader->SeenElsewhere("k5", "M:/b", 1, 0));
  reader->SetMark("M:/a", AreaMark{9, "k9"});
  reader->Record("k9", "M:/a", 9, kNow);
  // The writer was already given a serial of at least 100, so the reader must go above it even
  // though it cannot store the new one.
  EXPECT_GT(*reader->NextMsgIdSerial(100), 100u);
  EXPECT_TRUE(reader->Commit(0));
  EXPECT_EQ(reader->Mark("M:/a")->number, 9);  // its own later scans see what it did
  EXPECT_TRUE(reader->SeenElsewhere("k9", "M:/b", 1, 0));
  // Closed before the comparison, so that anything written while closing would show too.
  reader.reset();
  EXPECT_EQ(ReadBytes(file), before);
  // SQLite keeps these files beside a database in WAL mode, and even a read-only connection can
  // create them.
  EXPECT_FALSE(std::filesystem::exists(file + "-wal"));
  EXPECT_FALSE(std::filesystem::exists(file + "-shm"));
  EXPECT_EQ(OpenStore()->Mark("M:/a")->number, 5);

  // Without any file yet, a reader is an empty state and makes none.
  std::filesystem::remove(file);
  EXPECT_FALSE(OpenStore(false)->Mark("M:/a"));
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(StateStoreTest, AFileThatIsNoStateIsRefused) {
  WriteBytes(file, "these are not the pages of a database, just a text file of some length\n");
  // The writable open matters most here: it must not replace a file it does not recognise with a
  // new database.
  for (bool writable : {true, false}) {
    std::string error;
    EXPECT_FALSE(SqliteStateStore::Open(file, writable, error)) << writable;
    EXPECT_FALSE(error.empty());
  }
  EXPECT_EQ(ReadBytes(file), "these are not the pages of a database, just a text file of some length\n");
}

// What a reopened state holds after the scan below: its marks, and whether
// its records are there.
std::string StateSummary(SqliteStateStore& store) {
  // k250 is the last record ScanWithState makes, so a commit kept in part would show as a mix such
  // as "250 unrecorded" or "1 recorded".
  const std::optional<AreaMark> mark = store.Mark("M:/a");
  return (mark ? std::to_string(mark->number) : std::string("none")) + " " +
         (store.SeenElsewhere("k250", "other", 0, 0) ? "recorded" : "unrecorded");
}

// Always makes the records k1 to k250, whatever the mark, and one Commit covers them and the mark
// together. The limit of 0 lets no record age out.
void ScanWithState(SqliteStateStore& store, std::int32_t mark) {
  for (std::int32_t n = 1; n <= 250; ++n) store.Record("k" + std::to_string(n), "M:/a", n, kNow);
  store.SetMark("M:/a", AreaMark{mark, "k"});
  store.Commit(0);
}

// Goes to SQLite directly, so the check does not depend on the store under test. A failed step
// skips the later ones and leaves `stmt` null, which sqlite3_finalize accepts. The handle is
// closed even after a failed open, since SQLite usually hands one out then too.
bool IntegrityOk(const std::string& file) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK;
  sqlite3_stmt* stmt = nullptr;
  ok = ok && sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK &&
       sqlite3_step(stmt) == SQLITE_ROW &&
       std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))) == "ok";
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return ok;
}

// A commit on a full disk fails and says why; what it was to write waits
// for the next one.
TEST_F(StateStoreTest, ACommitThatCannotBeWrittenSaysWhy) {
  auto store = OpenStore();
  store->SetMark("M:/a", AreaMark{3, "k3"});
  store->RecordHandled("M:/a", 3, "k3");
  {
    FaultScope faults;
    ArmFault(FileOp::Write, 1, ENOSPC);
    EXPECT_FALSE(store->Commit(0));
  }
  EXPECT_NE(store->LastFailure().find("full"), std::string::npos) << store->LastFailure();
  ASSERT_TRUE(store->Commit(0));
  EXPECT_EQ(store->LastFailure(), "");
  auto reopened = OpenStore();
  ASSERT_TRUE(reopened->Mark("M:/a"));
  EXPECT_EQ(reopened->Mark("M:/a")->number, 3);
  EXPECT_EQ(reopened->HandledAbove("M:/a", 0).size(), 1u);
}

TEST_F(StateStoreTest, AKillDuringTheCommitLeavesTheStateBeforeOrAfter) {
  {
    auto store = OpenStore();
    store->SetMark("M:/a", AreaMark{1, "k"});
    ASSERT_TRUE(store->Commit(0));
  }
  const std::string settled = dir / "settled.db";
  std::filesystem::copy_file(file, settled);

  // Count the writes, truncates, syncs and deletes of one scan's commit (all
  // through the platform), then stop at each.
  std::uint64_t changes = 0;
  {
    auto store = OpenStore();
    FaultScope counting;
    ScanWithState(*store, 250);
    changes = CountedOps(FileOp::AnyChange);
  }
  ASSERT_GT(changes, 3u);
  for (std::uint64_t nth = 1; nth <= changes; ++nth) {
    std::filesystem::remove(file + "-wal");
    std::filesystem::remove(file + "-shm");
    std::filesystem::copy_file(settled, file, std::filesystem::copy_options::overwrite_existing);
    const pid_t child = ::fork();
    if (child == 0) {
      std::string error;
      auto store = SqliteStateStore::Open(file, true, error);
      if (!store) ::_exit(1);
      DisarmFaults();
      ArmFaultHook(FileOp::AnyChange, nth, [] { ::_exit(0); });
      ScanWithState(*store, 250);
      ::_exit(2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "at change " << nth;

    EXPECT_TRUE(IntegrityOk(file)) << "at change " << nth;
    auto store = OpenStore();
    ASSERT_TRUE(store) << "at change " << nth;
    const std::string found = StateSummary(*store);
    EXPECT_TRUE(found == "1 unrecorded" || found == "250 recorded") << found << " at change " << nth;
    // And the state goes on from there.
    ScanWithState(*store, 300);
    EXPECT_EQ(StateSummary(*store), "300 recorded") << "at change " << nth;
  }
}

// The state is the run's own: a new database and the files SQLite keeps
// beside it are for their owner alone, whatever the umask.
TEST_F(StateStoreTest, ANewDatabaseAndItsCompanionsAreForTheirOwnerAlone) {
  const mode_t old = ::umask(0);
  auto store = OpenStore();
  ::umask(old);
  ASSERT_TRUE(store);
  store->SetMark("NET", AreaMark{1, "k"});
  ASSERT_TRUE(store->Commit(kNow));
  for (const char* name : {"ossmek.db", "ossmek.db-wal", "ossmek.db-shm"}) {
    struct stat st {};
    ASSERT_EQ(::stat((dir / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
}

// A symlink where the database or one of its companions would be is never
// written through: it could point a root run's writes at any file.
TEST_F(StateStoreTest, ASymlinkAsTheDatabaseOrACompanionIsRefused) {
  for (const char* planted : {"ossmek.db", "ossmek.db-wal", "ossmek.db-shm", "ossmek.db-journal"}) {
    for (bool dangling : {false, true}) {
      ScratchDir scratch;
      WriteBytes(scratch.path() / "target", "kept");
      std::filesystem::create_symlink(scratch.path() / (dangling ? "missing" : "target"), scratch.path() / planted);
      for (bool writable : {true, false}) {
        std::string error;
        EXPECT_FALSE(SqliteStateStore::Open(scratch / "ossmek.db", writable, error)) << planted;
        const std::string said = std::string(planted) == "ossmek.db" ? "" : scratch / planted + ": ";
        EXPECT_EQ(error, said + "Symbolic link not followed") << planted;
      }
      EXPECT_EQ(ReadBytes(scratch.path() / "target"), "kept") << planted;
      EXPECT_FALSE(std::filesystem::exists(scratch.path() / "missing")) << planted;
    }
  }
}

// The operator's state directory may itself be reached through a symlink.
TEST_F(StateStoreTest, AStateDirectoryReachedThroughASymlinkIsUsed) {
  std::filesystem::create_directories(dir.path() / "real");
  std::filesystem::create_symlink(dir.path() / "real", dir.path() / "linked");
  std::string error;
  {
    auto store = SqliteStateStore::Open(dir / "linked/ossmek.db", true, error);
    ASSERT_TRUE(store) << error;
    store->SetMark("NET", AreaMark{7, "k"});
    ASSERT_TRUE(store->Commit(kNow));
  }
  auto reread = SqliteStateStore::Open(dir / "linked/ossmek.db", true, error);
  ASSERT_TRUE(reread) << error;
  ASSERT_TRUE(reread->Mark("NET"));
  EXPECT_EQ(reread->Mark("NET")->number, 7);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "real/ossmek.db"));
}

// The state's files go through the platform: a write or a sync that fails
// there fails the commit (the run then warns), and the state stays as it was.
TEST_F(StateStoreTest, AFailedWriteOrSyncOfTheStateFailsItsCommit) {
  for (FileOp op : {FileOp::Write, FileOp::Sync}) {
    for (int error : {EIO, ENOSPC}) {
      ScratchDir scratch;
      const std::string name = scratch / "ossmek.db";
      std::string failure;
      {
        auto store = SqliteStateStore::Open(name, true, failure);
        ASSERT_TRUE(store) << failure;
        store->SetMark("M:/a", AreaMark{1, "k1"});
        ASSERT_TRUE(store->Commit(0));
        FaultScope faults;
        ArmFault(op, 1, error);
        store->SetMark("M:/a", AreaMark{2, "k2"});
        EXPECT_FALSE(store->Commit(0)) << static_cast<int>(op) << " " << error;
        EXPECT_GE(CountedOps(op), 1u)
            << "the commit " << (op == FileOp::Write ? "wrote" : "synced") << " through the platform";
      }
      auto reopened = SqliteStateStore::Open(name, true, failure);
      ASSERT_TRUE(reopened) << failure;
      EXPECT_EQ(reopened->Mark("M:/a")->number, 1) << static_cast<int>(op) << " " << error;
    }
  }
}

// A new file is switched to WAL by a commit of its own: one whose sync
// fails is refused, not kept in another journal mode, and the next open
// makes it a WAL database.
TEST_F(StateStoreTest, ANewStateWhoseWalSwitchFailsIsRefused) {
  {
    FaultScope faults;
    ArmFault(FileOp::Sync, 1, EIO);
    std::string error;
    EXPECT_FALSE(SqliteStateStore::Open(file, true, error));
    EXPECT_EQ(error, "disk I/O error");
  }
  auto store = OpenStore();
  ASSERT_TRUE(store);
  store->SetMark("M:/a", AreaMark{1, "k"});
  ASSERT_TRUE(store->Commit(0));
  EXPECT_TRUE(std::filesystem::exists(file + "-wal")) << "the state is a WAL database";
}

// A trial run reads a state that another run left with its WAL and shared
// memory beside it (killed, or running now), and changes none of its files.
TEST_F(StateStoreTest, AStoreThatOnlyReadsLeavesAWalStateAsItIs) {
  {
    auto store = OpenStore();
    store->SetMark("M:/a", AreaMark{5, "k5"});
    ASSERT_TRUE(store->Commit(0));
  }
  // A connection that keeps its WAL when it closes leaves the files a killed run would.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  int persist = 1;
  ASSERT_EQ(sqlite3_file_control(db, nullptr, SQLITE_FCNTL_PERSIST_WAL, &persist), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "INSERT OR REPLACE INTO marks(area, number, key) VALUES ('M:/a', 6, 'k6')", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  ASSERT_TRUE(std::filesystem::exists(file + "-wal"));
  ASSERT_TRUE(std::filesystem::exists(file + "-shm"));

  auto snapshot = [this] {
    std::string all;
    for (const char* suffix : {"", "-wal", "-shm"}) {
      struct stat st {};
      EXPECT_EQ(::stat((file + suffix).c_str(), &st), 0) << suffix;
      all += std::string(suffix) + ":" + std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
             std::to_string(st.st_mtim.tv_nsec) + ":" + ReadBytes(file + suffix) + "\n";
    }
    return all;
  };
  const std::string before = snapshot();
  ForbidChanges(true);
  {
    auto reader = OpenStore(false);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->Mark("M:/a")->number, 6) << "the WAL's commit is read";
    reader->SetMark("M:/a", AreaMark{9, "k9"});
    EXPECT_TRUE(reader->Commit(0));
  }
  ForbidChanges(false);
  EXPECT_EQ(snapshot(), before);
}

// POSIX locks belong to the process: one connection closing must not drop
// the locks another connection to the same state still holds.
TEST_F(StateStoreTest, ClosingOneOfTwoConnectionsKeepsTheOthersLock) {
  auto first = OpenStore();
  auto second = OpenStore();
  ASSERT_TRUE(first && second);
  first->Mark("M:/a");  // a read: a connection in WAL mode then keeps its shared lock
  second->Mark("M:/a");
  second.reset();
  // Another process looks for a lock on the bytes SQLite takes for readers.
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open(file.c_str(), O_RDWR);
    struct flock look {};
    look.l_type = F_WRLCK;
    look.l_whence = SEEK_SET;
    look.l_start = 0x40000002;  // SQLite's shared range, after its pending and reserved bytes
    look.l_len = 510;
    ::_exit(fd >= 0 && ::fcntl(fd, F_GETLK, &look) == 0 && look.l_type != F_UNLCK ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the first connection's shared lock was dropped";
}

// A store held by a static object is closed during the process's exit, after
// the statics its first open made: the database's shared descriptors must
// still be there then. Run in a fresh process of this binary, so that the
// store comes first there.
TEST(StateStoreAtExit, AStoreHeldByAStaticClosesCleanly) {
  if (const char* name = std::getenv("OSSMEK_TEST_STATIC_STORE")) {
    static std::unique_ptr<SqliteStateStore> held;
    std::string failure;
    held = SqliteStateStore::Open(name, true, failure);
    ASSERT_TRUE(held) << failure;
    held->SetMark("M:/a", AreaMark{1, "k1"});
    ASSERT_TRUE(held->Commit(0));
    return;  // closed by the exit
  }
  ScratchDir scratch;
  const std::string name = scratch / "ossmek.db";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv("OSSMEK_TEST_STATIC_STORE", name.c_str(), 1);
    ::execl("/proc/self/exe", "state_test", "--gtest_filter=StateStoreAtExit.AStoreHeldByAStaticClosesCleanly",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace ossmek
