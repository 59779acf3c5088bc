// The run's state in one SQLite database (WAL mode): what a scan records is
// held in memory and written in one transaction when the scan ends, so a
// killed run leaves the file as it was before or after that scan. Several
// runs may share the file; SQLite's locking keeps them apart. Its files are
// read and written through the platform (state/platform_vfs.h).
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "area/state_store.h"

struct sqlite3;
struct sqlite3_stmt;

namespace ossmek {

class SqliteStateStore final : public StateStore {
 public:
  // Opens the database, creating it when `writable`. A store that is not
  // writable reads the file (an empty state when there is none) and keeps
  // what the run records in memory only. Null, with `error` set, when the
  // file cannot be used.
  static std::unique_ptr<SqliteStateStore> Open(const std::string& fileName, bool writable, std::string& error);
  ~SqliteStateStore() override;
  SqliteStateStore(const SqliteStateStore&) = delete;
  SqliteStateStore& operator=(const SqliteStateStore&) = delete;

  const std::string& FileName() const override { return fileName_; }
  std::optional<std::uint32_t> NextMsgIdSerial(std::uint32_t clockSerial) override;
  std::optional<AreaMark> Mark(const std::string& area) override;
  void SetMark(const std::string& area, const AreaMark& mark) override;
  void Record(const std::string& key, const std::string& area, std::int32_t number, std::int64_t now) override;
  void RecordOwnCopy(const std::string& key, const std::string& area, std::int32_t number, std::int64_t now) override;
  bool SeenElsewhere(const std::string& key, const std::string& area, std::int32_t number, std::int64_t since) override;
  bool KeepMovedCopies(const std::string& area, const std::vector<SourceCopies>& sources) override;
  bool HoldsMovedCopies(const std::string& area) override;
  std::vector<MovedCopy> MovedCopies(const std::string& area, const std::string& source) override;
  void ForgetMovedCopies(const std::string& area, const std::string& source) override;
  bool Commit(std::int64_t since) override;

  // Takes over, once per file, the last serial that runs before the state
  // kept in `serialFile`.
  void TakeOverSerialFile(const std::string& serialFile, std::optional<std::uint32_t> serial);

 private:
  // One try of Open; `busy` tells a failure because another run held the
  // database at a moment that SQLite's own waiting does not cover.
  static std::unique_ptr<SqliteStateStore> OpenOnce(const std::string& fileName, bool writable, std::string& error,
                                                    bool& busy);
  class Statement;
  struct Sighting {
    const std::string* area;  // one of areas_
    std::int32_t number;
    std::int64_t time;
    std::int64_t order;  // this scan's count of sightings when it was recorded
    bool ownCopy;
  };

  SqliteStateStore(sqlite3* db, std::string fileName, bool writable);
  bool Execute(const char* sql);
  bool Begin();
  bool Finish(bool ok);  // COMMIT when ok, else ROLLBACK; true when committed
  std::optional<std::uint32_t> StoredSerial();
  bool StoreSerial(std::uint32_t serial);
  std::int64_t StoredSeenOrder();
  Statement& Prepared(std::unique_ptr<Statement>& slot, const char* sql);

  sqlite3* db_;  // null: no file yet (a store that is not writable)
  std::string fileName_;
  bool writable_;
  bool seenOrdered_ = true;  // false: a file from before sightings kept their order, only read
  std::unique_ptr<Statement> getMeta_, putMeta_, getMark_, putMark_, findSeen_, putSeen_, ageSeen_, putCopy_,
      anyCopy_, getCopies_, dropCopies_;

  // Serials given out up to `last_`, reserved in the file up to `reserved_`.
  std::optional<std::uint32_t> last_;
  std::uint32_t reserved_ = 0;

  // What this scan recorded, until Commit writes it.
  std::unordered_map<std::string, AreaMark> marks_;
  std::unordered_multimap<std::string, Sighting> sightings_;
  std::int64_t recorded_ = 0;
  std::unordered_set<std::string> areas_;  // a scan's sightings share their area
  std::set<std::pair<std::string, std::string>> forgotten_;  // moved copies to drop: area, source
};

}  // namespace ossmek
