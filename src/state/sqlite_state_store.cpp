#include "state/sqlite_state_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <chrono>
#include <tuple>
#include <vector>

#include "platform/clock.h"
#include "platform/dos_error.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/system_error.h"
#include "state/platform_vfs.h"

namespace ossmek {

// One prepared statement; values are always bound, never written into SQL.
class SqliteStateStore::Statement {
 public:
  // A failed prepare leaves ok_ false, which turns Bind and Row into no-ops, so a chain of calls
  // needs only one test at its end. The persistent flag tells SQLite that the statement will be
  // kept and reused.
  Statement(sqlite3* db, const char* sql) {
    ok_ = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) == SQLITE_OK;
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int index, const std::string& text) {
    if (ok_)
      ok_ = sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) == SQLITE_OK;
    return *this;
  }
  Statement& Bind(int index, std::int64_t value) {
    if (ok_) ok_ = sqlite3_bind_int64(stmt_, index, value) == SQLITE_OK;
    return *this;
  }
  // True when a row came back; after the last row the statement is still ok
  // unless it failed.
  bool Row() {
    if (!ok_) return false;
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    ok_ = rc == SQLITE_DONE;
    return false;
  }
  // Runs a statement that returns no rows; false when it failed.
  bool Run() {
    Row();
    const bool ok = ok_;
    Reset();
    return ok;
  }
  bool Ok() const { return ok_; }
  std::int64_t Integer(int column) { return sqlite3_column_int64(stmt_, column); }
  std::string TextAt(int column) {
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return bytes == nullptr ? std::string()
                            : std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
  }
  void Reset() {
    if (stmt_ != nullptr) {
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
      ok_ = true;
    }
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  bool ok_ = false;
};

namespace {

constexpr int kSchemaVersion = 1;
// Other runs hold the file only while they write one scan's state.
constexpr int kBusyMilliseconds = 120000;
// Serials reserved in the file at a time: one write per so many new messages.
// They are even (a state's class), so a block spans twice as many numbers.
constexpr std::uint32_t kSerialBlock = 256;
constexpr std::uint32_t kSerialBlockSpan = 2 * (kSerialBlock - 1);
constexpr const char* kSerialName = "msgid_serial";
// The last `seq` given to a sighting in the file.
constexpr const char* kSeenOrderName = "seen_order";
// Sightings this run has not written yet come after every one in the file.
constexpr std::int64_t kPendingOrder = std::int64_t{1} << 62;
// The version of the duplicate keys the file's records are under; while
// records under the keys before it remain, "earlier_keys" is 1.
constexpr const char* kKeysName = "dupe_keys";
constexpr std::int64_t kKeysVersion = 2;
constexpr const char* kEarlierKeysName = "earlier_keys";
// Sightings a scan holds before a group of them goes ahead to the file.
constexpr std::size_t kWriteAheadSightings = 4096;
// The earlier keys of messages without MSGID, renamed under a prefix of their own.
constexpr const char* kConvertSeen =
    "UPDATE seen SET key = 'HASH1 ' || substr(key, 6) WHERE key >= 'HASH ' AND key < 'HASH!'";
constexpr const char* kConvertMarks =
    "UPDATE marks SET key = 'HASH1 ' || substr(key, 6) WHERE key >= 'HASH ' AND key < 'HASH!'";

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS meta(name TEXT PRIMARY KEY, value) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS marks(area TEXT PRIMARY KEY, number INTEGER NOT NULL,"
    " key TEXT NOT NULL) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS seen(key TEXT NOT NULL, area TEXT NOT NULL, number INTEGER NOT NULL,"
    " first_seen INTEGER NOT NULL, seq INTEGER NOT NULL DEFAULT 0, own INTEGER NOT NULL DEFAULT 0,"
    " PRIMARY KEY(key, area, number)) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS seen_by_age ON seen(first_seen);"
    "CREATE TABLE IF NOT EXISTS moved(area TEXT NOT NULL, source TEXT NOT NULL, target TEXT NOT NULL,"
     " number INTEGER NOT NULL, msgid TEXT NOT NULL, PRIMARY KEY(area, source, target, number)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS handled(area TEXT NOT NULL, number INTEGER NOT NULL, key TEXT NOT NULL,"
    " PRIMARY KEY(area, number)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS unconfirmed(id INTEGER PRIMARY KEY, target TEXT NOT NULL, start INTEGER NOT NULL);";

// The order of sightings (seq) and our own copies (own) came after the
// first files; a file without them gets them, its sightings all first.
constexpr const char* kSeenOrderColumns =
    "ALTER TABLE seen ADD COLUMN seq INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE seen ADD COLUMN own INTEGER NOT NULL DEFAULT 0;";

// Compares serials on a 32-bit circle, so the order survives wrapping: After(5, 0xFFFFFFFE) has
// the difference 7 and is true. It holds while the two are less than 2^31 apart; equal serials are
// not after each other.
bool After(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) > 0; }

bool FileExists(const std::string& name) { return PathExists(name); }

// The database as a URI. Without a run writing it (no WAL file), a store
// that only reads opens it as immutable: nothing at all, not even the
// shared-memory index, is then made beside it. With one, it reads the
// shared memory as it is (rebuilding none: that would write it), and as
// immutable when there is none to read.
std::string FileUri(const std::string& fileName, bool writable) {
  std::string uri = "file:";
  for (unsigned char c : fileName) {
    if (std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      uri += escaped;
    }
  }
  if (!writable)
    uri += FileExists(fileName + "-wal") && FileExists(fileName + "-shm") ? "?mode=ro&readonly_shm=1"
                                                                          : "?mode=ro&immutable=1";
  return uri;
}

std::string ErrorOf(sqlite3* db) { return db == nullptr ? "out of memory" : sqlite3_errmsg(db); }

bool IsBusy(sqlite3* db) {
  const int code = db == nullptr ? SQLITE_OK : sqlite3_extended_errcode(db) & 0xFF;
  return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

// The database and the files SQLite keeps beside it are never reached
// through a symlink: a run may be root, and a link would point its writes at
// any file. A database made here is its owner's alone (0600); SQLite gives
// its journal, WAL and shared-memory files the database's mode.
bool PrepareFile(const std::string& fileName, bool writable, std::string& error) {
  for (const char* companion : {"", "-wal", "-shm", "-journal"}) {
    if (!IsSymlink(fileName + companion)) continue;
    error = SystemErrorText(DosCodeForRefusedSymlink());
    if (*companion != '\0') error = fileName + companion + ": " + error;
    return false;
  }
  // An existing file is not opened here: its close would drop the locks
  // that this process's other connections to it hold.
  if (!writable || FileExists(fileName)) return true;
  File file;
  if (const int rc = file.OpenOrCreatePrivate(fileName); rc != kDosOk) {
    error = SystemErrorText(rc);
    return false;
  }
  (void)file.Close();
  return true;
}

}  // namespace

SqliteStateStore::SqliteStateStore(sqlite3* db, std::string fileName, bool writable)
    : db_(db), fileName_(std::move(fileName)), writable_(writable), writeAheadAt_(kWriteAheadSightings) {}

SqliteStateStore::~SqliteStateStore() {
  StopReading();
  getMeta_.reset();
  putMeta_.reset();
  getMark_.reset();
  putMark_.reset();
  findSeen_.reset();
  putSeen_.reset();
  ageSeen_.reset();
  putCopy_.reset();
  anyCopy_.reset();
  getCopies_.reset();
  dropCopies_.reset();
  putHandled_.reset();
  getHandled_.reset();
  dropHandled_.reset();
  getSeenAt_.reset();
  putUnconfirmed_.reset();
  getUnconfirmed_.reset();
  dropUnconfirmed_.reset();
  dropUnconfirmedOne_.reset();
  sqlite3_close(db_);
}

std::unique_ptr<SqliteStateStore> SqliteStateStore::Open(const std::string& fileName, bool writable,
                                                         std::string& error) {
  // Two runs that make or convert the database at one moment can meet where
  // SQLite answers "locked" at once rather than wait (a lock upgrade it takes
  // for a deadlock): the later one tries again, as it would have waited.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyMilliseconds);
  for (int attempt = 0;; ++attempt) {
    bool busy = false;
    error.clear();
    std::unique_ptr<SqliteStateStore> store = OpenOnce(fileName, writable, error, busy);
    if (store || !busy || std::chrono::steady_clock::now() >= deadline) return store;
    SleepMilliseconds(std::min(5 + attempt * 5, 100));
  }
}

std::unique_ptr<SqliteStateStore> SqliteStateStore::OpenOnce(const std::string& fileName, bool writable,
                                                             std::string& error, bool& busy) {
  if (!PrepareFile(fileName, writable, error)) return nullptr;
  if (!writable && !FileExists(fileName))
    return std::unique_ptr<SqliteStateStore>(new SqliteStateStore(nullptr, fileName, false));
  sqlite3* db = nullptr;
  // SQLite's own no-follow rule refuses a symlink anywhere in the name; the
  // operator's directories may be links, so it is given them resolved.
  const int flags = (writable ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY) |
                    SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE | SQLITE_OPEN_URI | SQLITE_OPEN_NOFOLLOW;
  if (sqlite3_open_v2(FileUri(WithDirectoriesResolved(fileName), writable).c_str(), &db, flags, PlatformVfsName()) !=
      SQLITE_OK) {
    error = ErrorOf(db);
    sqlite3_close(db);
    return nullptr;
  }
  std::unique_ptr<SqliteStateStore> store(new SqliteStateStore(db, fileName, writable));
  sqlite3_busy_timeout(db, kBusyMilliseconds);
  sqlite3_extended_result_codes(db, 1);
  const auto seenOrdered = [db] { return Statement(db, "SELECT seq, own FROM seen LIMIT 0").Ok(); };

  // The version first: it also tells a file that is no database at all.
  Statement version(db, "PRAGMA user_version");
  const bool read = version.Row();
  const std::int64_t found = read ? version.Integer(0) : -1;
  version.Reset();
  if (!read) {
    error = ErrorOf(db);
    busy = IsBusy(db);
    return nullptr;
  }
  if (found > kSchemaVersion) {
    error = "made by a newer version of the program";
    return nullptr;
  }
  if (writable) {
    // WAL: readers never wait for the one writer; FULL: a commit is on the
    // disk before the run goes on, as the mail it describes is.
    // The switch of a new file is committed after its row: a failed sync
    // there shows only when the statement is stepped to its end.
    Statement wal(db, "PRAGMA journal_mode=WAL");
    const bool walOn = wal.Row() && wal.TextAt(0) == "wal" && !wal.Row() && wal.Ok();
    wal.Reset();
    const bool made = walOn && store->Execute("PRAGMA synchronous=FULL") && store->Begin() && store->Execute(kSchema) &&
                      (seenOrdered() || store->Execute(kSeenOrderColumns)) &&
                      store->Execute("PRAGMA user_version=1") && store->ConvertEarlierKeys();
    if (!made) {
      error = ErrorOf(db);
      busy = IsBusy(db);
    }
    if (!store->Finish(made)) {
      if (error.empty()) {
        error = ErrorOf(db);
        busy = IsBusy(db);
      }
      return nullptr;
    }
  } else if (found == 0) {
    // An empty file (or one a run never finished making): nothing to read.
    sqlite3_close(db);
    store->db_ = nullptr;
  } else {
    store->seenOrdered_ = seenOrdered();
    store->keysConverted_ = store->MetaValue(kKeysName) == kKeysVersion;
    store->earlierKeys_ = !store->keysConverted_ || store->MetaValue(kEarlierKeysName) == 1;
  }
  return store;
}

bool SqliteStateStore::Execute(const char* sql) {
  return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

void SqliteStateStore::KeepReading() {
  if (!reading_ && db_ != nullptr && sqlite3_get_autocommit(db_) != 0) reading_ = Execute("BEGIN");
}

void SqliteStateStore::StopReading() {
  if (!reading_) return;
  reading_ = false;
  Execute("COMMIT");
}

bool SqliteStateStore::Begin() {
  StopReading();
  return Execute("BEGIN IMMEDIATE");
}

bool SqliteStateStore::Finish(bool ok) {
  if (ok && Execute("COMMIT")) return true;
  if (ok) failure_ = ErrorOf(db_);  // why the commit failed, before the rollback answers
  Execute("ROLLBACK");
  return false;
}

// Prepares at the first use and keeps the statement in its slot. Later calls ignore the SQL text,
// so a slot must always be used with the same one, and a call ends any read still open on it.
SqliteStateStore::Statement& SqliteStateStore::Prepared(std::unique_ptr<Statement>& slot, const char* sql) {
  if (!slot) slot = std::make_unique<Statement>(db_, sql);
  slot->Reset();
  return *slot;
}

std::optional<std::uint32_t> SqliteStateStore::StoredSerial() {
  if (db_ == nullptr) return std::nullopt;
  Statement& get = Prepared(getMeta_, "SELECT value FROM meta WHERE name = ?1");
  get.Bind(1, std::string(kSerialName));
  std::optional<std::uint32_t> serial;
  if (get.Row()) serial = static_cast<std::uint32_t>(get.Integer(0));
  get.Reset();
  return serial;
}

bool SqliteStateStore::StoreSerial(std::uint32_t serial) {
  Statement& put = Prepared(putMeta_, "INSERT OR REPLACE INTO meta(name, value) VALUES (?1, ?2)");
  // Bound as 64 bits, so serials above 2^31 - 1 are stored as positive numbers.
  return put.Bind(1, std::string(kSerialName)).Bind(2, std::int64_t{serial}).Run();
}

std::optional<std::uint32_t> SqliteStateStore::NextMsgIdSerial(std::uint32_t clockSerial) {
  if (last_) {
    const std::uint32_t next = KeptSerialFrom(After(clockSerial, *last_) ? clockSerial : *last_ + 1);
    if (!writable_ || !After(next, reserved_)) return last_ = next;
  } else if (!writable_) {
    // A trial run: above what the file keeps, but nothing is reserved.
    const std::optional<std::uint32_t> stored = StoredSerial();
    return last_ = KeptSerialFrom(stored && !After(clockSerial, *stored) ? *stored + 1 : clockSerial);
  }
  if (!Begin()) return std::nullopt;
  const std::optional<std::uint32_t> stored = StoredSerial();
  std::uint32_t first = clockSerial;
  if (stored && !After(first, *stored)) first = *stored + 1;
  if (last_ && !After(first, *last_)) first = *last_ + 1;
  first = KeptSerialFrom(first);
  if (!Finish(StoreSerial(first + kSerialBlockSpan))) return std::nullopt;
  reserved_ = first + kSerialBlockSpan;
  return last_ = first;
}

// Takes a serial file over once, marked by a meta row under its name. The stored serial only moves
// forward: with 500 stored, a file holding 700 raises it and one holding 300 does not. Row and
// serial share a transaction, so after a failure neither is kept and a later opening tries again.
void SqliteStateStore::TakeOverSerialFile(const std::string& serialFile, std::optional<std::uint32_t> serial) {
  if (!writable_ || !serial) return;
  const std::string name = "taken_over:" + serialFile;
  if (!Begin()) return;
  Statement& get = Prepared(getMeta_, "SELECT value FROM meta WHERE name = ?1");
  get.Bind(1, name);
  const bool taken = get.Row();
  get.Reset();
  bool ok = true;
  if (!taken) {
    std::optional<std::uint32_t> stored = StoredSerial();
    if (!stored || After(*serial, *stored)) ok = StoreSerial(*serial);
    Statement& put = Prepared(putMeta_, "INSERT OR REPLACE INTO meta(name, value) VALUES (?1, ?2)");
    ok = ok && put.Bind(1, name).Bind(2, std::int64_t{*serial}).Run();
  }
  Finish(ok);
}

std::optional<std::int64_t> SqliteStateStore::MetaValue(const char* name) {
  Statement& get = Prepared(getMeta_, "SELECT value FROM meta WHERE name = ?1");
  get.Bind(1, std::string(name));
  std::optional<std::int64_t> value;
  if (get.Row()) value = get.Integer(0);
  get.Reset();
  return value;
}

bool SqliteStateStore::PutMeta(const char* name, std::int64_t value) {
  Statement& put = Prepared(putMeta_, "INSERT OR REPLACE INTO meta(name, value) VALUES (?1, ?2)");
  return put.Bind(1, std::string(name)).Bind(2, value).Run();
}

// Once per file, in the transaction that opens it: the records and marks
// under the earlier keys are renamed, so that they still count (ISDUPE
// works their keys out too while they remain) and never meet a present key.
bool SqliteStateStore::ConvertEarlierKeys() {
  if (MetaValue(kKeysName) == kKeysVersion) {
    earlierKeys_ = MetaValue(kEarlierKeysName) == 1;
    return true;
  }
  if (!Execute(kConvertSeen)) return false;
  earlierKeysFound_ = sqlite3_changes(db_);
  if (!Execute(kConvertMarks)) return false;
  const std::int64_t marks = sqlite3_changes(db_);
  earlierKeys_ = earlierKeysFound_ + marks > 0;
  return PutMeta(kKeysName, kKeysVersion) && (!earlierKeys_ || PutMeta(kEarlierKeysName, 1));
}

// Whether records or marks under the earlier keys remain (they age out).
bool SqliteStateStore::StillHoldsEarlierKeys() {
  Statement seen(db_, "SELECT 1 FROM seen WHERE key >= 'HASH1 ' AND key < 'HASH1!' LIMIT 1");
  Statement marks(db_, "SELECT 1 FROM marks WHERE key >= 'HASH1 ' AND key < 'HASH1!' LIMIT 1");
  return seen.Row() || !seen.Ok() || marks.Row() || !marks.Ok();
}

std::string SqliteStateStore::FileKey(const std::string& key) const {
  if (keysConverted_ || !key.starts_with(kEarlierHashKeyPrefix)) return key;
  return std::string(kHashKeyPrefix) + key.substr(kEarlierHashKeyPrefix.size());
}

std::int64_t SqliteStateStore::StoredSeenOrder() {
  Statement& get = Prepared(getMeta_, "SELECT value FROM meta WHERE name = ?1");
  get.Bind(1, std::string(kSeenOrderName));
  const std::int64_t order = get.Row() ? get.Integer(0) : 0;
  get.Reset();
  return order;
}

std::optional<AreaMark> SqliteStateStore::Mark(const std::string& area) {
  failure_.clear();
  if (auto pending = marks_.find(area); pending != marks_.end()) return pending->second;
  if (db_ == nullptr) return std::nullopt;
  Statement& get = Prepared(getMark_, "SELECT number, key FROM marks WHERE area = ?1");
  get.Bind(1, area);
  std::optional<AreaMark> mark;
  if (get.Row()) mark = AreaMark{static_cast<std::int32_t>(get.Integer(0)), get.TextAt(1)};
  else if (!get.Ok()) failure_ = ErrorOf(db_);
  get.Reset();
  if (mark && !keysConverted_ && mark->key.starts_with(kHashKeyPrefix))
    mark->key = std::string(kEarlierHashKeyPrefix) + mark->key.substr(kHashKeyPrefix.size());
  return mark;
}

void SqliteStateStore::SetMark(const std::string& area, const AreaMark& mark) { marks_[area] = mark; }

void SqliteStateStore::RecordHandled(const std::string& area, std::int32_t number, const std::string& key) {
  handled_.emplace_back(area, HandledMessage{number, key});
}

void SqliteStateStore::ForgetHandledBelow(const std::string& area, std::int32_t number) {
  handledGoneBelow_[area] = number;
}

std::vector<HandledMessage> SqliteStateStore::HandledAbove(const std::string& area, std::int32_t number) {
  std::vector<HandledMessage> handled;
  if (db_ == nullptr) return handled;
  Statement& get = Prepared(getHandled_, "SELECT number, key FROM handled WHERE area = ?1 AND number > ?2");
  get.Bind(1, area).Bind(2, std::int64_t{number});
  while (get.Row()) handled.push_back(HandledMessage{static_cast<std::int32_t>(get.Integer(0)), get.TextAt(1)});
  get.Reset();
  return handled;
}

SqliteStateStore::Sighting* SqliteStateStore::Pending(const std::string& key, const std::string& area,
                                                     std::int32_t number) {
  auto [first, end] = sightings_.equal_range(key);
  for (auto it = first; it != end; ++it)
    if (it->second.number == number && *it->second.area == area) return &it->second;
  return nullptr;
}

void SqliteStateStore::AddPending(const std::string& key, const std::string& area, const Sighting& sighting) {
  Sighting added = sighting;
  added.area = &*areas_.insert(area).first;
  sightings_.emplace(key, added);
}

const std::vector<SqliteStateStore::StoredSighting>& SqliteStateStore::FileSightings(const std::string& key) {
  if (lookedUp_ == key) return fileSightings_;
  fileSightings_.clear();
  lookedUp_ = key;
  if (db_ == nullptr) return fileSightings_;
  KeepReading();
  Statement& find = Prepared(findSeen_, seenOrdered_
                                            ? "SELECT area, number, first_seen, seq, own FROM seen WHERE key = ?1"
                                            : "SELECT area, number, first_seen, 0, 0 FROM seen WHERE key = ?1");
  find.Bind(1, FileKey(key));
  while (find.Row())
    fileSightings_.push_back(StoredSighting{find.TextAt(0), static_cast<std::int32_t>(find.Integer(1)),
                                            find.Integer(2), find.Integer(3), find.Integer(4) != 0});
  find.Reset();
  return fileSightings_;
}

void SqliteStateStore::Record(const std::string& key, const std::string& area, std::int32_t number, std::int64_t now) {
  if (Pending(key, area, number) != nullptr) return;
  // Seen by an earlier scan: the file keeps its first sighting as it is.
  for (const StoredSighting& s : FileSightings(key))
    if (s.number == number && s.area == area) return;
  AddPending(key, area, Sighting{nullptr, number, now, ++recorded_, false});
  WriteAheadWhenMany();
}

void SqliteStateStore::RecordOwnCopy(const std::string& key, const std::string& area, std::int32_t number,
                                     std::int64_t now) {
  if (Sighting* pending = Pending(key, area, number)) {
    pending->ownCopy = true;
    return;
  }
  // Written as a sighting; one the file holds already keeps its time and order.
  AddPending(key, area, Sighting{nullptr, number, now, ++recorded_, true});
  WriteAheadWhenMany();
}

void SqliteStateStore::TakeOverEarlierSighting(const std::string& earlierKey, const std::string& key,
                                               const std::string& area, std::int32_t number) {
  if (db_ == nullptr || Pending(key, area, number) != nullptr) return;
  for (const StoredSighting& s : FileSightings(key))
    if (s.number == number && s.area == area) return;
  Statement& get = Prepared(getSeenAt_, seenOrdered_
                                            ? "SELECT first_seen, seq, own FROM seen WHERE key = ?1 AND area = ?2"
                                              " AND number = ?3"
                                            : "SELECT first_seen, 0, 0 FROM seen WHERE key = ?1 AND area = ?2"
                                              " AND number = ?3");
  KeepReading();
  get.Bind(1, FileKey(earlierKey)).Bind(2, area).Bind(3, std::int64_t{number});
  if (get.Row())
    AddPending(key, area, Sighting{nullptr, number, get.Integer(0), get.Integer(1), get.Integer(2) != 0, true});
  get.Reset();
}

bool SqliteStateStore::SeenElsewhere(const std::string& key, const std::string& area, std::int32_t number,
                                     std::int64_t since) {
  std::vector<KeySighting> sightings;
  auto [first, end] = sightings_.equal_range(key);
  for (auto it = first; it != end; ++it) {
    const Sighting& s = it->second;
    sightings.push_back(KeySighting{*s.area, s.number, s.time, s.kept ? s.order : kPendingOrder + s.order, s.ownCopy});
  }
  for (const StoredSighting& s : FileSightings(key))
    sightings.push_back(KeySighting{s.area, s.number, s.time, s.order, s.ownCopy});
  return EarlierSightingElsewhere(sightings, area, number, since);
}

bool SqliteStateStore::KeepMovedCopies(const std::string& area, const std::vector<SourceCopies>& sources) {
  if (!writable_) return true;
  if (!Begin()) return false;
  bool ok = true;
  for (const SourceCopies& source : sources)
    for (const MovedCopy& copy : source.copies) {
      if (!ok) break;
      Statement& put = Prepared(putCopy_,
                                "INSERT OR REPLACE INTO moved(area, source, target, number, msgid)"
                                " VALUES (?1, ?2, ?3, ?4, ?5)");
      ok = put.Bind(1, area)
               .Bind(2, source.source)
               .Bind(3, copy.target)
               .Bind(4, std::int64_t{copy.number})
               .Bind(5, copy.msgId)
               .Run();
    }
  return Finish(ok);
}

bool SqliteStateStore::HoldsMovedCopies(const std::string& area) {
  if (db_ == nullptr) return false;
  Statement& any = Prepared(anyCopy_, "SELECT 1 FROM moved WHERE area = ?1 LIMIT 1");
  any.Bind(1, area);
  const bool held = any.Row();
  any.Reset();
  return held;
}

std::vector<MovedCopy> SqliteStateStore::MovedCopies(const std::string& area, const std::string& source) {
  std::vector<MovedCopy> copies;
  if (db_ == nullptr || forgotten_.contains({area, source})) return copies;
  Statement& get =
      Prepared(getCopies_, "SELECT target, number, msgid FROM moved WHERE area = ?1 AND source = ?2");
  get.Bind(1, area).Bind(2, source);
  while (get.Row())
    copies.push_back(MovedCopy{get.TextAt(0), static_cast<std::int32_t>(get.Integer(1)), get.TextAt(2)});
  get.Reset();
  return copies;
}

void SqliteStateStore::ForgetMovedCopies(const std::string& area, const std::string& source) {
  forgotten_.emplace(area, source);
}

std::int64_t SqliteStateStore::UnconfirmedBefore() {
  if (!unconfirmedBefore_) {
    Statement last(db_, "SELECT coalesce(max(id), 0) FROM unconfirmed");
    unconfirmedBefore_ = last.Row() ? last.Integer(0) : 0;
  }
  return *unconfirmedBefore_;
}

bool SqliteStateStore::KeepUnconfirmedSaves(const std::string& target, const std::function<std::int32_t()>& start) {
  if (!writable_ || ownUnconfirmed_.contains(target)) return true;
  UnconfirmedBefore();  // this run's records come after those it may find
  if (!Begin()) return false;
  const bool ok = Prepared(putUnconfirmed_, "INSERT INTO unconfirmed(target, start) VALUES (?1, ?2)")
                      .Bind(1, target)
                      .Bind(2, std::int64_t{start()})
                      .Run();
  const std::int64_t id = sqlite3_last_insert_rowid(db_);
  if (!Finish(ok)) return false;
  ownUnconfirmed_.emplace(target, id);
  return true;
}

std::vector<std::int32_t> SqliteStateStore::UnconfirmedSaveStarts(const std::string& target) {
  std::vector<std::int32_t> starts;
  if (db_ == nullptr) return starts;
  Statement& get = Prepared(getUnconfirmed_, "SELECT start FROM unconfirmed WHERE target = ?1 AND id <= ?2");
  get.Bind(1, target).Bind(2, UnconfirmedBefore());
  while (get.Row()) starts.push_back(static_cast<std::int32_t>(get.Integer(0)));
  get.Reset();
  return starts;
}

void SqliteStateStore::EndUnconfirmedSaves() {
  if (!writable_ || db_ == nullptr || (ownUnconfirmed_.empty() && unconfirmedBefore_.value_or(0) == 0)) return;
  if (!Begin()) return;
  bool ok = Prepared(dropUnconfirmed_, "DELETE FROM unconfirmed WHERE id <= ?1").Bind(1, UnconfirmedBefore()).Run();
  for (const auto& [target, id] : ownUnconfirmed_)
    ok = ok && Prepared(dropUnconfirmedOne_, "DELETE FROM unconfirmed WHERE id = ?1").Bind(1, id).Run();
  if (Finish(ok)) {
    ownUnconfirmed_.clear();
    unconfirmedBefore_ = 0;
  }
}

// The sightings held, in the order of the table's key, so that the inserts
// walk its pages once; they follow those the file holds, in the order they
// were recorded. Within the caller's transaction.
bool SqliteStateStore::WriteSightings() {
  if (sightings_.empty()) return true;
  std::vector<const std::pair<const std::string, Sighting>*> ordered;
  ordered.reserve(sightings_.size());
  for (const auto& entry : sightings_) ordered.push_back(&entry);
  std::sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) {
    return std::tie(a->first, *a->second.area, a->second.number) <
           std::tie(b->first, *b->second.area, b->second.number);
  });
  const std::int64_t orderBase = StoredSeenOrder();
  bool ok = true;
  for (const auto* entry : ordered) {
    if (!ok) break;
    const Sighting& sighting = entry->second;
    // A sighting the file holds keeps its time and order; that it is our copy is added.
    Statement& put = Prepared(putSeen_,
                              "INSERT INTO seen(key, area, number, first_seen, seq, own) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"
                              " ON CONFLICT(key, area, number) DO UPDATE SET own = max(own, excluded.own)");
    ok = put.Bind(1, entry->first)
             .Bind(2, *sighting.area)
             .Bind(3, std::int64_t{sighting.number})
             .Bind(4, sighting.time)
             .Bind(5, sighting.kept ? sighting.order : orderBase + sighting.order)
             .Bind(6, std::int64_t{sighting.ownCopy ? 1 : 0})
             .Run();
  }
  return ok && (recorded_ == 0 || PutMeta(kSeenOrderName, orderBase + recorded_));
}

void SqliteStateStore::DropSightings() {
  sightings_.clear();
  areas_.clear();
  recorded_ = 0;
  lookedUp_.reset();
  writeAheadAt_ = kWriteAheadSightings;
}

// A long scan's sightings go ahead in groups, each in a transaction of its
// own that is not synced (a crash may lose them, at the cost of recording
// them again): the memory a scan holds stays the same however many messages
// it walks. A group that cannot be written waits for the next.
void SqliteStateStore::WriteAheadWhenMany() {
  if (!writable_ || sightings_.size() < writeAheadAt_) return;
  StopReading();  // the safety level is not changed within a transaction
  const bool ok = Execute("PRAGMA synchronous=NORMAL") && Begin() && Finish(WriteSightings());
  Execute("PRAGMA synchronous=FULL");
  if (ok) DropSightings();
  else writeAheadAt_ = sightings_.size() + kWriteAheadSightings;
}

bool SqliteStateStore::Commit(std::int64_t since) {
  failure_.clear();
  // A trial run keeps its records for its own later scans, and writes nothing.
  if (!writable_) {
    StopReading();
    handled_.clear();
    handledGoneBelow_.clear();
    return true;
  }
  if (!Begin()) {
    failure_ = ErrorOf(db_);
    return false;
  }
  bool ok = true;
  for (const auto& [area, mark] : marks_) {
    Statement& put = Prepared(putMark_, "INSERT OR REPLACE INTO marks(area, number, key) VALUES (?1, ?2, ?3)");
    ok = ok && put.Bind(1, area).Bind(2, std::int64_t{mark.number}).Bind(3, mark.key).Run();
  }
  for (const auto& [area, number] : handledGoneBelow_) {
    if (!ok) break;
    ok = Prepared(dropHandled_, "DELETE FROM handled WHERE area = ?1 AND number < ?2")
             .Bind(1, area)
             .Bind(2, std::int64_t{number})
             .Run();
  }
  for (const auto& [area, message] : handled_) {
    if (!ok) break;
    Statement& put = Prepared(putHandled_, "INSERT OR REPLACE INTO handled(area, number, key) VALUES (?1, ?2, ?3)");
    ok = put.Bind(1, area).Bind(2, std::int64_t{message.number}).Bind(3, message.key).Run();
  }
  ok = ok && WriteSightings();
  if (ok) ok = Prepared(ageSeen_, "DELETE FROM seen WHERE first_seen < ?1").Bind(1, since).Run();
  for (const auto& [area, source] : forgotten_) {
    if (!ok) break;
    ok = Prepared(dropCopies_, "DELETE FROM moved WHERE area = ?1 AND source = ?2").Bind(1, area).Bind(2, source).Run();
  }
  for (const auto& [target, id] : ownUnconfirmed_)
    ok = ok && Prepared(dropUnconfirmedOne_, "DELETE FROM unconfirmed WHERE id = ?1").Bind(1, id).Run();
  // The earlier keys are forgotten once their last record has aged out.
  const bool earlierGone = ok && earlierKeys_ && !StillHoldsEarlierKeys();
  if (earlierGone) ok = Statement(db_, "DELETE FROM meta WHERE name = ?1").Bind(1, std::string(kEarlierKeysName)).Run();
  if (!ok) failure_ = ErrorOf(db_);
  if (!Finish(ok)) return false;
  if (earlierGone) earlierKeys_ = false;
  ownUnconfirmed_.clear();
  forgotten_.clear();
  handled_.clear();
  handledGoneBelow_.clear();
  marks_.clear();
  DropSightings();
  return true;
}

}  // namespace ossmek
